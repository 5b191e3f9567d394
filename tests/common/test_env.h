#pragma once

// Small fixtures shared by the tests of every area.

#include "qt_print.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace platform::files {
class ReadFile;
}

// A private program folder: while it lives, platform::hooks().programFolder returns it, so
// "vz.ini" and MajKRV.log land there. Its destruction puts every hook back (resetHooks).
struct TestProgramFolder {
    TestProgramFolder();
    ~TestProgramFolder();
    TestProgramFolder(const TestProgramFolder&) = delete;
    TestProgramFolder& operator=(const TestProgramFolder&) = delete;

    // Host folder, without a trailing "/".
    QString path() const { return dir.path(); }
    // Host path of a file in it.
    QString file(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

// A private Wine prefix whose drive (C: unless told) is a fresh temporary folder, so that
// Windows path texts such as "C:\ORBA\orba.exe" name files of the test. Restores $WINEPREFIX.
struct WineDrive {
    explicit WineDrive(QChar letter = u'c');
    ~WineDrive();
    WineDrive(const WineDrive&) = delete;
    WineDrive& operator=(const WineDrive&) = delete;

    // Host folder of the drive, without a trailing "/".
    QString root() const { return drive.path(); }
    // "C:\" followed by the relative path, with backslashes.
    QString windowsPath(const QString& relative = {}) const;
    // Maps one more drive letter to a fresh folder inside the prefix and returns that folder.
    QString mapDrive(QChar letter);

    QTemporaryDir prefix;
    QTemporaryDir drive;
    QChar letter;

private:
    bool m_hadPrefix;
    QByteArray m_oldPrefix;
};

// Writes text as Windows-1252 with CRLF line endings ("\n" in the text becomes "\r\n"),
// creating the parent folders. Returns false when the file cannot be written.
bool writeCp1252File(const QString& hostPath, const QString& text);
// Writes bytes exactly as given, creating the parent folders.
bool writeBytesFile(const QString& hostPath, const QByteArray& bytes);
// The whole file as bytes (empty when it cannot be read).
QByteArray readFileBytes(const QString& hostPath);
// Bytes that no compression shrinks, different at each call.
QByteArray randomBytes(qsizetype size);
// What an open file reads back, whole, at offset 0 (empty when a read falls short).
QByteArray readAll(const platform::files::ReadFile& file);
// The permission bits of a file or folder (07777 of its mode), -1 when it does not exist.
int permissionsOf(const QString& hostPath);
// The host path of a program path text (a Windows path or a host path).
QString hostPath(const QString& programPath);

// Lets window events run until the condition holds; false when it still does not after the
// timeout. Use it instead of QTRY_*: those report to QTest, which GoogleTest never hears from.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

// Sets (or, with nullopt, removes) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// The number of the platform::RuntimeError that f raises, 0 when it raises none.
int runtimeErrorOf(const std::function<void()>& f);
