#pragma once

// The world around the installed MajKRV for the end-to-end tests: a Wine-style drive with a demo
// Korvane on it, a program folder holding a copy of the built binary, our update server, a real
// tinyproxy, and the desktop (xdotool) through which the tests answer like a person would.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Where the build put MajKRV, the demo server and the demo Korvane.
QString buildDir();
QString hostTool(const QString& relativePath); // buildDir() + "/" + relativePath

// Polls until the predicate holds, letting events run; false on time-out.
bool waitUntil(const std::function<bool()>& done, Millis timeout);

// Runs a program to its end with arguments passed as raw bytes (the archive password is
// Windows-1252). Returns its exit code, or -1 when it could not run or was killed.
int runRaw(const std::vector<QByteArray>& argv, const QString& workingFolder,
           QByteArray* output = nullptr);

// Text of a launch settings or options file as Korvane writes it: Windows-1252, CRLF.
QByteArray iniText(const QStringList& lines);
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// Every file under a folder with its bytes and modification time, by relative path.
struct FileState {
    QByteArray bytes;
    QDateTime modified;
    bool operator==(const FileState&) const = default;
};
QMap<QString, FileState> snapshot(const QString& folder);
QStringList entriesOf(const QString& folder); // names in a folder, hidden ones included

// A process started by a test and stopped by its process id when the test ends.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
               const QString& workingFolder, const QString& outputFile = {});
    qint64 pid() const { return pid_; }
    bool running() const;
    bool waitEnd(Millis timeout);
    int exitCode() const;
    bool crashed() const;
    void stop();

private:
    std::unique_ptr<QProcess> process_;
    qint64 pid_ = 0; // kept after the end, when QProcess no longer tells it
};

// Our update server (majkrv-demo-server) on a free port of 127.0.0.1.
class Server {
public:
    bool start(const QString& root, const QString& logFile, const QStringList& extraArgs = {});
    int port() const { return port_; }
    QString url(const QString& path) const;
    QStringList requests() const; // "GET /path status bytes" lines, in order
private:
    Child child_;
    QString log_;
    int port_ = 0;
};

// A real tinyproxy on a free port of 127.0.0.1, logging every request it relays.
class Proxy {
public:
    bool start(const QString& folder);
    int port() const { return port_; }
    QString log() const;

private:
    Child child_;
    QString logFile_;
    int port_ = 0;
};

// The X desktop, driven through xdotool as a person would with the keyboard and the mouse.
namespace desktop {
bool available(); // $DISPLAY set and xdotool usable
// Visible top-level windows of a process whose title is exactly the text.
QStringList windows(qint64 pid, const QString& title);
QString waitWindow(qint64 pid, const QString& title, Millis timeout);
bool visible(const QString& window);
// Brings the window to the front, gives it the focus and presses the key (xdotool key names).
void pressKey(const QString& window, const QString& key);
// The window that has the focus, and a key pressed wherever the focus is, as a person types.
QString activeWindow();
void typeKey(const QString& key);
// Clicks at a position of the window's inside, given in twips (15 twips to the pixel).
void clickTwips(const QString& window, int x, int y);
} // namespace desktop

// One JSON object per line of MajKRV.log.
QList<QJsonObject> readRunLog(const QString& path);

} // namespace e2e
