/*
 * Builds a private world under one temporary folder, runs MajKRV in it and reads back what
 * happened. SetUp lays out the drive, the program folder and the installed Korvane; a test then
 * prepares the archive, the published version and the settings, and starts the programs. The
 * server must be started before the launch settings are written, because their addresses contain
 * its port. Results come back through files: MajKRV's run log gives notices, journal lines and
 * pauses, and Korvane's own notes give its starts and ends. TearDown stops the programs, including
 * a Korvane that MajKRV started itself.
 */
#include "scene.h"

#include "run_lock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <csignal>
#include <cstdio>

namespace e2e {

namespace {

// Call it after the last write to the file, since writing sets a new modification time. ReadWrite
// opens the file without emptying it. A failure aborts the run, as later date checks would mean
// nothing.
void setDate(const QString& path, const QDateTime& date) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(date, QFileDevice::FileModificationTime))
        qFatal("cannot date %s", qPrintable(path));
}

void copyFile(const QString& from, const QString& to) {
    // QFile::copy refuses to overwrite, so an existing target has to go first.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        qFatal("cannot copy %s to %s", qPrintable(from), qPrintable(to));
}

// The archive password of the normal mode, as the program's settings file holds it: the bytes
// of the "Normal=" line of MajKRV.ini (Windows-1252).
QByteArray normalPassword(const QString& settingsFile) {
    for (QByteArray line : readFile(settingsFile).split('\n')) {
        // Splitting at the line feed leaves the carriage return of a CRLF file at the end of the
        // line; trimmed() takes it off, or it would become part of the password.
        line = line.trimmed();
        // "Normal=" is 7 bytes long. The rest is returned undecoded, because zip must receive the
        // same Windows-1252 bytes.
        if (line.startsWith("Normal="))
            return line.mid(7);
    }
    return {};
}

} // namespace

Tree treeOf(const QString& folder) {
    Tree tree;
    tree.files = snapshot(folder);
    // The run locks' files stay in the folders they lock.
    tree.files.removeIf([](const auto& entry) {
        return QFileInfo(entry.key()).fileName() == platform::RunLock::fileName();
    });
    // Folders are listed apart from the files so that an empty one left behind is noticed too.
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        tree.folders.append(QDir(folder).relativeFilePath(it.next()));
    // The iterator promises no order, and two trees are compared list against list.
    tree.folders.sort();
    return tree;
}

void Scene::SetUp() {
    if (!desktop::available())
        GTEST_SKIP() << "needs an X display ($DISPLAY) and xdotool; scripts/test provides both";
    ASSERT_TRUE(tmp_.isValid());
    if (qEnvironmentVariableIsSet("MAJKRV_E2E_KEEP")) { // to look at a failed run afterwards
        tmp_.setAutoRemove(false);
        std::fprintf(stderr, "scene kept in %s\n", qPrintable(tmp_.path()));
    }
    // /proc/<pid>/exe gives a path with its links resolved; the prefix tests on root would fail if
    // the temporary folder were reached through a link.
    root = QFileInfo(tmp_.path()).canonicalFilePath();
    driveC = root + QStringLiteral("/c");
    korvaneDir = driveC + QStringLiteral("/Program Files/ORBA");
    programDir = root + QStringLiteral("/majkrv");
    tempDir = root + QStringLiteral("/tmp");
    wwwDir = root + QStringLiteral("/www");
    launchFile = root + QStringLiteral("/Lancement.ini");
    for (const QString& folder : {root + QStringLiteral("/wine/dosdevices"), korvaneDir, programDir,
                                  tempDir, wwwDir + QStringLiteral("/krv/maj/fichiers"),
                                  root + QStringLiteral("/home"), root + QStringLiteral("/run")})
        ASSERT_TRUE(QDir().mkpath(folder));
    // This folder becomes XDG_RUNTIME_DIR, which must be open to its owner alone.
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The relative target is resolved from the link's own folder: wine/dosdevices/../../c is
    // root/c, that is driveC.
    ASSERT_TRUE(
        QFile::link(QStringLiteral("../../c"), root + QStringLiteral("/wine/dosdevices/c:")));

    // The installed program: the built binary and its settings file, copied as an installer would.
    for (const QString& name : {QStringLiteral("MajKRV"), QStringLiteral("MajKRV.ini")}) {
        const QString built = hostTool(QStringLiteral("app/") + name);
        ASSERT_TRUE(QFileInfo::exists(built))
            << qPrintable(built) << " is missing: build MajKRV first";
        // Working on a copy keeps vz.ini and MajKRV.log, which lie beside the binary, out of the
        // build folder.
        copyFile(built, programDir + QLatin1Char('/') + name);
    }
    ASSERT_TRUE(QFileInfo::exists(hostTool(QStringLiteral("demo/korvane/korvane-demo"))));
    installKorvane(korvaneDir);
}

void Scene::TearDown() {
    // MajKRV goes first: while it ran it could still start a Korvane after the notes below had
    // been read.
    majkrv_.stop();
    oldKorvane_.stop();
    stopStartedKorvanes();
}

void Scene::stopStartedKorvanes() {
    // Korvane as MajKRV restarted it is no child of ours: its pid comes from its notes, and it is
    // stopped only while that pid still runs a program of this scene.
    for (const QString& note : korvaneNotes()) {
        // A note reads "started <pid> <version>", so parts[1] is the pid.
        const QStringList parts = note.split(QLatin1Char(' '));
        if (parts.size() < 2 || parts[0] != QLatin1String("started"))
            continue;
        const pid_t pid = parts[1].toInt();
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        // toInt() gives 0 for text that is no number, and kill(0) would signal the whole process
        // group of the tests. For a process that has ended the link target is empty and the prefix
        // does not match.
        if (pid > 0 && exe.startsWith(root + QLatin1Char('/')))
            ::kill(pid, SIGTERM);
    }
}

QByteArray Scene::oldKorvane() const {
    return readFile(hostTool(QStringLiteral("demo/korvane/korvane-demo")));
}

// Bytes added after the end of an executable do not stop it from running, so the new Korvane still
// starts while its content differs from the old one.
QByteArray Scene::newKorvane() const {
    return oldKorvane() + "\nKorvane " + kPublished.toLatin1() + '\n';
}

void Scene::installKorvane(const QString& folder, const QString& version) {
    writeFile(folder + QStringLiteral("/orba.exe"), oldKorvane());
    // orba.exe is really executed, by startOldKorvane and by MajKRV when it restarts it, so it
    // needs its execute bits.
    QFile::setPermissions(folder + QStringLiteral("/orba.exe"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                              QFile::ReadGroup | QFile::ExeGroup);
    writeFile(folder + QStringLiteral("/version.txt"), version.toLatin1());
    setDate(folder + QStringLiteral("/orba.exe"), kInstalledDate);
    setDate(folder + QStringLiteral("/version.txt"), kInstalledDate);
}

void Scene::withUsbKey(const QString& keyVersion) {
    keyRoot = root + QStringLiteral("/usb");
    QDir().mkpath(keyRoot + QStringLiteral("/ORBA"));
    QFile::link(QStringLiteral("../../usb"), root + QStringLiteral("/wine/dosdevices/e:"));
    installKorvane(keyRoot + QStringLiteral("/ORBA"));
    writeFile(keyRoot + QStringLiteral("/ORBA/VersionClé.txt"),
              iniText({QStringLiteral("[Version]"), QStringLiteral("CléUSB=") + keyVersion}));
}

QString Scene::archivePath() const {
    // Must stay the file that archiveUrl() points to under the server's root.
    return wwwDir + QStringLiteral("/krv/maj/fichiers/majkrv.zip");
}

QString Scene::stageUpdate(const QString& prefix, const QByteArray& extra,
                           std::optional<QByteArray> exe) {
    const QString stage = root + QStringLiteral("/archive");
    // Files of an earlier staging would otherwise be packed into the next archive.
    QDir(stage).removeRecursively();
    const QString folder = stage + QLatin1Char('/') + prefix;
    QDir().mkpath(folder);
    // A given exe is taken as it is and extra is then ignored; extra only lengthens the default
    // new Korvane.
    writeFile(folder + QStringLiteral("/orba.exe"), exe.value_or(newKorvane() + extra));
    QFile::setPermissions(folder + QStringLiteral("/orba.exe"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                              QFile::ReadGroup | QFile::ExeGroup);
    writeFile(folder + QStringLiteral("/version.txt"), kPublished.toLatin1());
    // Dated after the writes; zip records these times, and tests expect to find them on the
    // installed files.
    setDate(folder + QStringLiteral("/orba.exe"), kPublishedDate);
    setDate(folder + QStringLiteral("/version.txt"), kPublishedDate);
    return stage;
}

void Scene::makeArchive(const QString& prefix, std::optional<QByteArray> password,
                        const QByteArray& extra, std::optional<QByteArray> exe) {
    const QString stage = stageUpdate(prefix, extra, exe);
    // nullopt means the password of MajKRV.ini, whereas an explicitly empty one is refused by the
    // check below.
    if (!password)
        password = normalPassword(programDir + QStringLiteral("/MajKRV.ini"));
    ASSERT_FALSE(password->isEmpty()) << "no archive password in MajKRV.ini";
    // zip adds to an archive that already exists, so a fresh one needs the old file gone.
    QFile::remove(archivePath());
    QByteArray output;
    // zip runs inside the staging folder on ".", so entry names start at the prefix, for example
    // "Program Files/ORBA/orba.exe".
    const int rc =
        runRaw({"zip", "-q", "-r", "-X", "-P", *password, QFile::encodeName(archivePath()), "."},
               stage, &output);
    ASSERT_EQ(rc, 0) << output.constData();
}

// Puts the same files in the archive and in the installation, so that an update has nothing to
// change in them. Call it after makeArchive with the same prefix: the archive is kept and zip adds
// the donnees entries to it.
void Scene::addUnchangedFiles(const QString& prefix, const QString& installed, int count,
                              int size) {
    const QString stage = root + QStringLiteral("/archive");
    QDir().mkpath(stage + QLatin1Char('/') + prefix + QStringLiteral("/donnees"));
    QDir().mkpath(installed + QStringLiteral("/donnees"));
    for (int i = 0; i < count; ++i) {
        QByteArray bytes(size, Qt::Uninitialized);
        // The seed depends on the index, so no two files start from the same value: 1 for d00,
        // 2654435762 for d01.
        quint32 x = quint32(i) * 2654435761u + 1;
        for (char& c : bytes) {
            // Unsigned arithmetic wraps at 32 bits. From the seed 1, x becomes 1015568748 and its
            // top byte, 60, is the first byte of d00.bin. The top byte is used because the low
            // ones repeat after at most 256 steps, which would let zip shrink the files.
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        const QString name = QStringLiteral("/donnees/d%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        for (const QString& folder : {stage + QLatin1Char('/') + prefix, installed}) {
            writeFile(folder + name, bytes);
            // Both copies get the same old date, so neither bytes nor time set them apart.
            setDate(folder + name, kInstalledDate);
        }
    }
    const QByteArray password = normalPassword(programDir + QStringLiteral("/MajKRV.ini"));
    QByteArray output;
    const int rc = runRaw({"zip", "-q", "-r", "-X", "-P", password,
                           QFile::encodeName(archivePath()), QFile::encodeName(prefix)},
                          stage, &output);
    ASSERT_EQ(rc, 0) << output.constData();
}

void Scene::publish(const QString& version) {
    // Written without a line end; versionUrl() serves this file.
    writeFile(wwwDir + QStringLiteral("/krv/maj/version.txt"), version.toLatin1());
}

void Scene::startServer(const QStringList& extraArgs) {
    ASSERT_TRUE(server.start(wwwDir, root + QStringLiteral("/server.log"), extraArgs));
}

QString Scene::versionUrl() const {
    return server.url(QStringLiteral("/krv/maj/version.txt"));
}

QString Scene::archiveUrl() const {
    return server.url(QStringLiteral("/krv/maj/fichiers/majkrv.zip"));
}

void Scene::writeLaunchSettings(const Changes& changes) {
    // The optional tells an absent key from an empty one: nullopt drops the line, an empty string
    // writes "Key=".
    QList<QPair<QString, std::optional<QString>>> keys{
        {QStringLiteral("CléUSB"), QStringLiteral("Non")},
        {QStringLiteral("Titre"), QStringLiteral("Korvane")},
        {QStringLiteral("FenêtreAFermer"), QStringLiteral("Korvane")},
        {QStringLiteral("Version"), kInstalled},
        {QStringLiteral("CheminKRV"), QStringLiteral("C:\\Program Files\\ORBA\\orba.exe")},
        {QStringLiteral("PageHTMLVersion"), versionUrl()},
        {QStringLiteral("FichierDeMiseAJour"), archiveUrl()},
    };
    for (const auto& [key, value] : changes) {
        auto it =
            std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
        // A known key is changed where it stands and keeps its place; another is appended at the
        // end. Names are compared exactly, accents and case included.
        if (it != keys.end())
            it->second = value;
        else
            keys.append({key, value});
    }
    QStringList lines{QStringLiteral("[MajKRV]")};
    for (const auto& [key, value] : keys)
        if (value)
            lines.append(key + QLatin1Char('=') + *value);
    writeFile(launchFile, iniText(lines));
}

void Scene::writeOptions(const QStringList& lines) {
    writeFile(programDir + QStringLiteral("/vz.ini"), iniText(lines));
}

void Scene::writeUnattendedOptions(const QStringList& more) {
    // The extra lines follow the [Paramétrage] keys, so they belong to that section unless they
    // open another.
    writeOptions(QStringList{QStringLiteral("[Paramétrage]"), QStringLiteral("MajAuto=1"),
                             QStringLiteral("TélécharAuto=1")} +
                 more);
}

QProcessEnvironment Scene::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Proxy settings of the machine running the tests could lead requests away from the local
    // server. A test that wants a proxy passes it through extraEnv.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // xdotool sees X windows only, so the programs must use X even in a Wayland session.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("WINEPREFIX"), root + QStringLiteral("/wine"));
    // Leftovers of a run land here, where tests check that nothing remains.
    env.insert(QStringLiteral("TMPDIR"), tempDir);
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/home/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    // MajKRV receives this variable too, so that a Korvane it starts can inherit it and write to
    // the same notes.
    env.insert(QStringLiteral("KORVANE_JOURNAL"), root + QStringLiteral("/korvane.log"));
    return env;
}

void Scene::startOldKorvane(const QStringList& args) {
    ASSERT_TRUE(
        oldKorvane_.start(korvaneDir + QStringLiteral("/orba.exe"), args, environment(), root));
    // The window must be up before MajKRV starts, or there would be nothing open for it to close.
    ASSERT_FALSE(desktop::waitWindow(oldKorvane_.pid(), QStringLiteral("Korvane"), 20s).isEmpty())
        << "the demo Korvane shows no window";
}

void Scene::startMajKRV(const std::optional<QStringList>& args,
                        const QMap<QString, QString>& extraEnv) {
    QProcessEnvironment env = environment();
    // Inserted last, so a test can override a variable set by environment().
    for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it)
        env.insert(it.key(), it.value());
    // Without args the launch file is passed; an empty list starts MajKRV with no argument at all.
    ASSERT_TRUE(majkrv_.start(programDir + QStringLiteral("/MajKRV"),
                              args.value_or(QStringList{launchFile}), env, root,
                              root + QStringLiteral("/majkrv.out")));
}

// The caller owns the second process, which has its own output file; TearDown does not stop it.
void Scene::startSecondMajKRV(Child& second, const QString& programFolder) {
    const QString folder = programFolder.isEmpty() ? programDir : programFolder;
    ASSERT_TRUE(second.start(folder + QStringLiteral("/MajKRV"), {launchFile}, environment(), root,
                             root + QStringLiteral("/majkrv2.out")));
}

::testing::AssertionResult Scene::pausedAt(const QString& point, Millis timeout) {
    const QString stat = QStringLiteral("/proc/%1/stat").arg(majkrv_.pid());
    const bool paused = waitUntil(
        [&] {
            // The log is read again at each poll. Comparing the pid keeps a pause noted by an
            // earlier run from counting for this one.
            bool told = false;
            for (const QJsonObject& entry : runLog())
                told = told ||
                       (entry.value(QStringLiteral("kind")).toString() == QLatin1String("pause") &&
                        entry.value(QStringLiteral("point")).toString() == point &&
                        entry.value(QStringLiteral("pid")).toInteger() == majkrv_.pid());
            // The note alone is not enough, as the process may not have stopped yet. In "4242
            // (MajKRV) T ..." the third field is the state, and T means stopped by a signal. A
            // process that has ended also stops the wait, and the check below turns that into a
            // failure.
            return (told && readFile(stat).split(' ').value(2) == "T") || !majkrv_.running();
        },
        timeout);
    if (paused && majkrv_.running())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "MajKRV did not stop at " << point.toStdString() << ":\n"
           << readFile(root + QStringLiteral("/majkrv.out")).constData();
}

// SIGKILL also ends a process that is stopped, so no resume is needed after pausedAt. Waiting for
// its end lets the next start find it gone.
void Scene::killMajKRV() {
    ::kill(pid_t(majkrv_.pid()), SIGKILL);
    majkrv_.waitEnd(10s);
}

void Scene::resumeMajKRV() {
    ::kill(pid_t(majkrv_.pid()), SIGCONT);
}

::testing::AssertionResult Scene::endedCleanly(Millis timeout) {
    if (!majkrv_.waitEnd(timeout))
        return ::testing::AssertionFailure() << "MajKRV still runs";
    // The crash test comes first because an exit code has no meaning after a signal.
    if (majkrv_.crashed() || majkrv_.exitCode() != 0)
        return ::testing::AssertionFailure()
               << "MajKRV ended " << (majkrv_.crashed() ? "by a signal" : "with status ")
               << majkrv_.exitCode() << ":\n"
               << readFile(root + QStringLiteral("/majkrv.out")).constData();
    return ::testing::AssertionSuccess();
}

QString Scene::waitMainWindow(const QString& caption, Millis timeout) {
    return desktop::waitWindow(majkrv_.pid(), caption, timeout);
}

bool Scene::answer(const QString& title, const QString& key, Millis timeout) {
    const QString window = desktop::waitWindow(majkrv_.pid(), title, timeout);
    if (window.isEmpty())
        return false;
    // A key can reach the window before it has the focus; press again until the notice goes.
    for (int attempt = 0; attempt < 5; ++attempt) {
        desktop::pressKey(window, key);
        // Gone window or ended process both count as answered, since the last notice may close the
        // program. Five tries of 2 s add about 10 s at most to the timeout.
        if (waitUntil(
                [&] {
                    return !majkrv_.running() || desktop::windows(majkrv_.pid(), title).isEmpty();
                },
                2s))
            return true;
    }
    return false;
}

QList<QJsonObject> Scene::runLog() const {
    return readRunLog(programDir + QStringLiteral("/MajKRV.log"));
}

QStringList Scene::noticeTitles() const {
    // Titles keep their order and repeats, so comparing with a list of one title also proves that
    // no other notice was shown.
    QStringList titles;
    for (const QJsonObject& entry : runLog())
        if (entry.value(QStringLiteral("kind")).toString() == QLatin1String("notice"))
            titles.append(entry.value(QStringLiteral("title")).toString());
    return titles;
}

QJsonObject Scene::notice(const QString& title) const {
    // The first notice with this title wins; with none, the empty object makes the text that
    // callers read from it empty.
    for (const QJsonObject& entry : runLog())
        if (entry.value(QStringLiteral("kind")).toString() == QLatin1String("notice") &&
            entry.value(QStringLiteral("title")).toString() == title)
            return entry;
    return {};
}

QStringList Scene::journal() const {
    QStringList lines;
    for (const QJsonObject& entry : runLog())
        if (entry.value(QStringLiteral("kind")).toString() == QLatin1String("journal"))
            lines.append(entry.value(QStringLiteral("ligne")).toString());
    return lines;
}

QStringList Scene::korvaneNotes() const {
    return QString::fromUtf8(readFile(root + QStringLiteral("/korvane.log")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList Scene::korvaneStarts(const QString& version) const {
    QStringList pids;
    for (const QString& note : korvaneNotes()) {
        const QStringList parts = note.split(QLatin1Char(' '));
        if (parts.size() >= 3 && parts[0] == QLatin1String("started") &&
            parts.mid(2).join(QLatin1Char(' ')) == version)
            pids.append(parts[1]);
    }
    return pids;
}

bool Scene::korvaneStartsOnce(const QString& version) const {
    // The outcome of the wait is not needed: after 10 s without a start the count is 0 and the
    // result false.
    waitUntil([&] { return !korvaneStarts(version).isEmpty(); }, 10s);
    return korvaneStarts(version).size() == 1;
}

int Scene::runningKorvanes() const {
    int running = 0;
    for (const QString& note : korvaneNotes()) {
        const QStringList parts = note.split(QLatin1Char(' '));
        if (parts.size() < 2 || parts[0] != QLatin1String("started"))
            continue;
        // An ended process gives an empty target and a reused pid leads outside root, so neither
        // is counted.
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(parts[1])).symLinkTarget();
        if (exe.startsWith(root + QLatin1Char('/')))
            ++running;
    }
    return running;
}

bool Scene::nothingStarted() const {
    // Returning true takes the full 1.5 s. A note of any kind makes it false, so it does not suit
    // a scene where startOldKorvane has run.
    return !waitUntil([&] { return !korvaneNotes().isEmpty(); }, 1500ms);
}

} // namespace e2e
