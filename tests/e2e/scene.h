#pragma once

// One end-to-end run: a private folder holding a Wine-style drive C: with the demo Korvane
// installed, optionally a USB key E:, MajKRV's program folder, a private temporary folder, and
// the update server's files. Everything started here is stopped when the scene goes.

#include "harness.h"

#include <gtest/gtest.h>

namespace e2e {

inline const QString kInstalled = QStringLiteral("1 du 01/03/2024");
inline const QString kPublished = QStringLiteral("2 du 01/06/2024");
inline const QDateTime kInstalledDate{QDate(2024, 3, 1), QTime(9, 0)};
inline const QDateTime kPublishedDate{QDate(2024, 6, 1), QTime(9, 0)};

inline const QString kNormalCaption =
    QStringLiteral("Recherche de la dernière version de 'Korvane'");
inline const QString kUsbCaption = QStringLiteral("Mise à jour de votre clé USB mode ");

// Client positions in twips of the main window's buttons, from its layout.
struct Point {
    int x, y;
};
inline constexpr Point kCheckButtonNormal{3120 + 2535 / 2, 3480 + 375 / 2};
inline constexpr Point kCheckButtonUsb{3120 + 1815 / 2, 3480 + 375 / 2};
inline constexpr Point kCloseButton{4200 + 1455 / 2, 4080 + 375 / 2};

class Scene : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Paths on the host.
    QString root;       // the scene's folder
    QString driveC;     // what C:\ maps to
    QString korvaneDir; // C:\Program Files\ORBA\ .
    QString keyRoot;    // what E:\ maps to (after withUsbKey)
    QString programDir; // MajKRV's folder
    QString tempDir;    // $TMPDIR of MajKRV
    QString wwwDir;     // what the server serves
    QString launchFile; // the launch settings file

    // The demo Korvane's bytes as installed, and as the update brings them (told apart by a tag
    // after the executable's end, which the loader ignores).
    QByteArray oldKorvane() const;
    QByteArray newKorvane() const;

    // Puts Korvane (orba.exe and version.txt) into a folder, dated kInstalledDate.
    void installKorvane(const QString& folder, const QString& version = kInstalled);
    // Maps E: to a key folder holding a portable Korvane and the key's version file.
    void withUsbKey(const QString& keyVersion = kInstalled);

    // The update archive, www/krv/maj/fichiers/majkrv.zip: orba.exe and version.txt under the
    // folder prefix ("Program Files/ORBA" or "ORBA"), dated kPublishedDate, made by zip -P with
    // the password (default: the normal mode's one from the program's MajKRV.ini).
    // The bytes of "extra" are added to the end of orba.exe; "exe", when given, is the whole of
    // orba.exe instead.
    void makeArchive(const QString& prefix, std::optional<QByteArray> password = std::nullopt,
                     const QByteArray& extra = {}, std::optional<QByteArray> exe = std::nullopt);
    // The same files in a folder of the scene, laid out from the drive root; returns the folder.
    QString stageUpdate(const QString& prefix, const QByteArray& extra = {},
                        std::optional<QByteArray> exe = std::nullopt);
    QString archivePath() const;
    // After makeArchive: `count` files of `size` bytes under prefix/donnees/ that the update
    // brings unchanged, added to the archive and installed in `installed` (the folder of the
    // prefix) with the same bytes, date and mode.
    void addUnchangedFiles(const QString& prefix, const QString& installed, int count, int size);
    void publish(const QString& version);

    // The server, and the addresses of what it publishes.
    void startServer(const QStringList& extraArgs = {});
    QString versionUrl() const;
    QString archiveUrl() const;

    // The launch settings file: normal mode with the server's addresses; each change replaces
    // the value of its key (nullopt: the key is left out), or adds the key at the end.
    using Changes = QList<QPair<QString, std::optional<QString>>>;
    void writeLaunchSettings(const Changes& changes = {});
    void writeOptions(const QStringList& lines); // vz.ini in the program folder
    // vz.ini with both options ticked, so that nobody need answer until the end; then `more`.
    void writeUnattendedOptions(const QStringList& more = {});

    // The running old Korvane, whose window MajKRV is to close; `args` choose how it closes
    // (demo/korvane/main.cpp).
    void startOldKorvane(const QStringList& args = {});
    qint64 oldKorvanePid() const { return oldKorvane_.pid(); }
    bool waitOldKorvaneEnd(Millis timeout) { return oldKorvane_.waitEnd(timeout); }

    // Extra environment variables are added to the scene's (MAJKRV_PAUSE_AT, for one).
    void startMajKRV(const std::optional<QStringList>& args = std::nullopt,
                     const QMap<QString, QString>& extraEnv = {});
    qint64 majkrvPid() const { return majkrv_.pid(); }
    // Another MajKRV beside the first, from a program folder (default: the scene's).
    void startSecondMajKRV(Child& second, const QString& programFolder = {});
    // MajKRV stopped itself at this pause point (the run log says so, the process is stopped).
    ::testing::AssertionResult pausedAt(const QString& point, Millis timeout = 30s);
    // A signal to the running MajKRV, as `kill` sends it; killing waits for its end.
    void killMajKRV();
    void resumeMajKRV();
    // The program ended within the time, by itself and with status 0 (a sanitizer's report
    // gives another status); its output is shown otherwise.
    ::testing::AssertionResult endedCleanly(Millis timeout);
    bool majkrvRunning() const { return majkrv_.running(); }

    // MajKRV's windows, answered through the desktop.
    QString waitMainWindow(const QString& caption, Millis timeout = 20s);
    void click(const QString& window, Point twips) {
        desktop::clickTwips(window, twips.x, twips.y);
    }
    // Waits for the notice with this title and presses the key until it goes away.
    bool answer(const QString& title, const QString& key, Millis timeout = 20s);

    // What MajKRV logged, and what the demo Korvanes noted.
    QList<QJsonObject> runLog() const;
    QStringList noticeTitles() const;
    QJsonObject notice(const QString& title) const;
    QStringList journal() const;
    QStringList korvaneNotes() const; // "started <pid> <version>", "closed <pid>"
    QStringList korvaneStarts(const QString& version) const; // pids started showing that version
    // Korvane, started without waiting for it, notes its start within a few seconds: once.
    bool korvaneStartsOnce(const QString& version) const;
    // No Korvane noted a start, a little while after the end (it would have by then).
    bool nothingStarted() const;
    // The Korvanes that noted a start and still run, whoever started them.
    int runningKorvanes() const;
    Server server;

private:
    QTemporaryDir tmp_;
    Child oldKorvane_;
    Child majkrv_;
    QProcessEnvironment environment() const;
    void stopStartedKorvanes();
};

// The state of a folder tree: files with bytes and dates, and folders.
struct Tree {
    QMap<QString, FileState> files;
    QStringList folders;
    bool operator==(const Tree&) const = default;
};
Tree treeOf(const QString& folder);

} // namespace e2e
