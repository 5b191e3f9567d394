/*
 * Starts helper processes, handles files and drives X windows for the end-to-end tests, with
 * waitUntil as the shared way to wait for a state within a limit. Server and Proxy both wrap a
 * Child: start() launches the program, waits for a sign that it is ready and keeps the port, so it
 * has to succeed before the port or the address is used. Both programs log to files, which
 * requests() and log() read again on every call. The desktop functions work by running xdotool as
 * a separate process and pass window ids around as the text it prints.
 */
#include "harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

QString buildDir() {
    // Unset and empty count alike: both fall back to the folder compiled in.
    const QString fromScript = qEnvironmentVariable("MAJKRV_BUILD_DIR");
    return fromScript.isEmpty() ? QStringLiteral(MAJKRV_BINARY_DIR) : fromScript;
}

QString hostTool(const QString& relativePath) {
    return buildDir() + QLatin1Char('/') + relativePath;
}

// The predicate is tested before the clock, so a state already reached succeeds even with a zero
// time-out. The limit is looked at only between two calls: a slow predicate can overrun it.
bool waitUntil(const std::function<bool()>& done, Millis timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count())
            return false;
        // QProcess learns that its process has ended through events, so a predicate that reads its
        // state needs them handled here. The sleep after it keeps the loop from spinning when no
        // event is pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    return true;
}

// QProcess would encode its QString arguments itself; posix_spawnp hands the bytes on unchanged.
// argv must hold at least the program's name, since args[0] is what gets started.
int runRaw(const std::vector<QByteArray>& argv, const QString& workingFolder, QByteArray* output) {
    std::vector<char*> args;
    // The pointers lead into argv's own arrays, which outlive the spawn. An argument is cut at its
    // first zero byte, as in any C string.
    for (const QByteArray& a : argv)
        args.push_back(const_cast<char*>(a.constData()));
    args.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(workingFolder).constData());
    // Both streams share one pipe, so the caller gets them mixed in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The read below meets its end only when every write end is closed, so keeping this one open
    // would hang the loop. It also ends the loop at once when nothing was spawned.
    close(pipeFds[1]);
    QByteArray out;
    char buffer[4096];
    // Read before waitpid: a child with more output than the pipe holds would block on writing and
    // never exit.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    close(pipeFds[0]);
    if (output)
        *output = out;
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

QByteArray iniText(const QStringList& lines) {
    // The texts of these tests only use characters where Windows-1252 and Latin-1 agree.
    QByteArray bytes;
    // Every line gets its CRLF, the last one too; an empty list gives an empty text.
    for (const QString& line : lines)
        bytes += line.toLatin1() + "\r\n";
    return bytes;
}

// Creates the missing parent folders and replaces earlier content. A failure aborts the whole test
// program rather than failing one test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A file that is missing or cannot be opened reads as empty, so a log not yet created simply has
// no lines.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QMap<QString, FileState> snapshot(const QString& folder) {
    QMap<QString, FileState> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative keys let snapshots of two different folders be compared. Folders get no entry
        // of their own, so an empty one does not show.
        files.insert(QDir(folder).relativeFilePath(path),
                     {readFile(path), QFileInfo(path).lastModified()});
    }
    return files;
}

// A folder that does not exist gives the same empty list as an empty one.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// ---------------------------------------------------------------------------------------------

Child::~Child() {
    // Gives the process SIGTERM and time to finish before QProcess's own destructor, which would
    // kill it at once.
    stop();
}

bool Child::start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                  const QString& workingFolder, const QString& outputFile) {
    process_ = std::make_unique<QProcess>();
    process_->setProgram(program);
    process_->setArguments(args);
    process_->setProcessEnvironment(env);
    process_->setWorkingDirectory(workingFolder);
    if (outputFile.isEmpty()) {
        // With no file to write to, the output is discarded: nobody reads it here, and a full pipe
        // could block the process.
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->setStandardErrorFile(QProcess::nullDevice());
    } else {
        // The two streams open the file separately; appending keeps one from overwriting the
        // other, and keeps what earlier runs wrote.
        process_->setStandardOutputFile(outputFile, QIODevice::Append);
        process_->setStandardErrorFile(outputFile, QIODevice::Append);
    }
    process_->start();
    if (!process_->waitForStarted(10000))
        return false;
    pid_ = process_->processId();
    return true;
}

bool Child::running() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

bool Child::waitEnd(Millis timeout) {
    if (!process_)
        return true;
    return waitUntil(
        [this] {
            // The state is tested first because waitForFinished() returns false for a process that
            // has already ended.
            return process_->state() == QProcess::NotRunning || process_->waitForFinished(50);
        },
        timeout);
}

// The code means something only once the process has ended and crashed() is false; -1 stands for a
// Child that was never started.
int Child::exitCode() const {
    return process_ ? process_->exitCode() : -1;
}

// An end by signal counts as a crash, including the SIGTERM of stop() when the program does not
// handle it.
bool Child::crashed() const {
    return process_ && process_->exitStatus() == QProcess::CrashExit;
}

// Asks with SIGTERM, then kills after three seconds, so a call lasts about six seconds at worst.
// Calling it again, or before start(), does nothing.
void Child::stop() {
    if (!running())
        return;
    ::kill(pid_t(process_->processId()), SIGTERM);
    if (!process_->waitForFinished(3000)) {
        process_->kill();
        process_->waitForFinished(3000);
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

// Proxy settings of the machine running the tests must not change how the started programs
// connect. Both spellings go, as variable names are case-sensitive here.
QProcessEnvironment plainEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// Port 0 lets the system choose. The probe closes on return, so another process can take the port
// before it is used; Proxy::start tries again for that reason. 0 means that none was found.
int freePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Tells that something accepts connections on the port, not which process does.
bool listening(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(200);
}

} // namespace

bool Server::start(const QString& root, const QString& logFile, const QStringList& extraArgs) {
    log_ = logFile;
    const QString portFile = logFile + QStringLiteral(".port");
    // The server picks its port and reports it in this file; a leftover from an earlier run would
    // end the wait below with the wrong number.
    QFile::remove(portFile);
    QStringList args{QStringLiteral("--root"), root,   QStringLiteral("--port-file"), portFile,
                     QStringLiteral("--log"),  logFile};
    args += extraArgs;
    if (!child_.start(hostTool(QStringLiteral("demo/server/majkrv-demo-server")), args,
                      plainEnvironment(), root))
        return false;
    // Watching the process too ends the wait early when the server dies. The port file then reads
    // as empty, the port becomes 0 and start() fails.
    if (!waitUntil([&] { return QFileInfo(portFile).size() > 0 || !child_.running(); }, 10s))
        return false;
    port_ = readFile(portFile).trimmed().toInt();
    return port_ > 0;
}

QString Server::url(const QString& path) const {
    // The path brings its own leading slash. It is filled in last, so a sequence such as %20 in it
    // is not taken for a placeholder.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

QStringList Server::requests() const {
    return QString::fromUtf8(readFile(log_)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool Proxy::start(const QString& folder) {
    logFile_ = folder + QStringLiteral("/tinyproxy.log");
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freePort();
        const QString conf = folder + QStringLiteral("/tinyproxy.conf");
        writeFile(conf, QStringLiteral(
                            "Port %1\nListen 127.0.0.1\nTimeout 30\nLogFile \"%2\"\nLogLevel Info\n"
                            "MaxClients 10\nAllow 127.0.0.1\n")
                            .arg(port_)
                            .arg(logFile_)
                            .toUtf8());
        // The -d option keeps tinyproxy in the foreground, so Child holds the proxy itself. A
        // program that cannot be started fails at once, as another port would not help.
        if (!child_.start(QStringLiteral("tinyproxy"),
                          {QStringLiteral("-d"), QStringLiteral("-c"), conf}, plainEnvironment(),
                          folder))
            return false;
        // If another process took the port, listening() can succeed while tinyproxy has already
        // quit, so running() is asked once more.
        if (waitUntil([&] { return !child_.running() || listening(port_); }, 10s) &&
            child_.running())
            return true;
        child_.stop(); // the port was taken in between: another one
    }
    return false;
}

QString Proxy::log() const {
    return QString::fromUtf8(readFile(logFile_));
}

// ---------------------------------------------------------------------------------------------

namespace desktop {

namespace {

// The exit code is not passed on: no match, a time-out or a missing xdotool all end in empty or
// partial output.
QByteArray xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return p.readAllStandardOutput();
}

// The anchors refuse titles that merely contain the text: "Setup (1.0)" becomes "^Setup
// \(1\.0\)$".
QString exactPattern(const QString& title) {
    // xdotool matches the UTF-8 bytes of the title with a POSIX extended regular expression.
    QString pattern;
    for (const QChar c : title) {
        if (QStringLiteral(".[]()*+?{}|^$\\").contains(c))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    return QLatin1Char('^') + pattern + QLatin1Char('$');
}

} // namespace

bool available() {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    QProcess p;
    // Reading the geometry needs a working connection to the display, so this tests more than
    // whether xdotool is installed.
    p.start(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")});
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QStringList windows(qint64 pid, const QString& title) {
    // Without --all, xdotool accepts a window that meets any one of the conditions, such as
    // another program's window with the same title.
    const QByteArray out =
        xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                 exactPattern(title)});
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Returns the first id when several windows match, and an empty string on time-out.
QString waitWindow(qint64 pid, const QString& title, Millis timeout) {
    QString found;
    waitUntil(
        [&] {
            const QStringList ids = windows(pid, title);
            if (!ids.isEmpty())
                found = ids.first();
            return !found.isEmpty();
        },
        timeout);
    return found;
}

bool visible(const QString& window) {
    const QByteArray out = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--name"), QStringLiteral(".*")});
    // Whole lines are compared, so id 123 is not found in 1234.
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).contains(window);
}

void pressKey(const QString& window, const QString& key) {
    // The key goes to whatever has the focus, so the window must be active and focused first;
    // --sync waits for each change.
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
}

QString activeWindow() {
    return QString::fromUtf8(xdotool({QStringLiteral("getactivewindow")})).trimmed();
}

void typeKey(const QString& key) {
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
}

void clickTwips(const QString& window, int x, int y) {
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    // The division drops the remainder: 100 twips give pixel 6.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
             QString::number(x / 15), QString::number(y / 15)});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace desktop

QList<QJsonObject> readRunLog(const QString& path) {
    QList<QJsonObject> entries;
    for (const QByteArray& line : readFile(path).split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        // The empty piece after the last newline, or a line still being written, is not an object
        // and is skipped.
        if (doc.isObject())
            entries.append(doc.object());
    }
    return entries;
}

} // namespace e2e
