/*
 * Sends the program's calls to the operating system through a replaceable table of functions, and
 * carries out the end of the program. The table exists twice: a base, first filled with the real
 * implementations, and the one in force, which the services read at each call, so a replaced entry
 * takes effect at once. Beside it are kept an ended flag, the pointer shape and a list of pending
 * works. endProgram sets the flag, logs the reason, runs the works, then calls the hook.
 */
#include "system.h"

#include "files.h"
#include "paths.h"
#include "process_watch.h"
#include "runlog.h"
#include "runtime_error.h"

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QStorageInfo>
#include <QThread>

#include <algorithm>
#include <utility>
#include <vector>

namespace platform {

namespace {

bool g_ended = false;
Pointer g_pointer = Pointer::Arrow;

Hooks realHooks() {
    Hooks h;
    h.now = [] { return QDateTime::currentDateTime(); };
    h.connected = [] { return real::connected(); };
    h.startProgram = [](const QString& p, WindowStyle s) { return real::startProgram(p, s); };
    h.closeWindow = [](const QString& t) { real::closeWindow(t); };
    h.windowShown = [](const QString& t) { return real::windowShown(t); };
    h.windowProcess = [](const QString& t) { return real::windowProcess(t); };
    h.beep = [] { real::beep(); };
    h.endProgram = [](const QString&) {
        runlog::flush();
        real::endProcess();
    };
    h.programFolder = [] { return real::programFolder(); };
    h.folderWritable = [](const QString& folder) { return files::canCreateIn(folder); };
    h.freeSpace = [](const QString& folder) -> std::optional<uint64_t> {
        const QStorageInfo volume(folder);
        // Tested before the cast: -1 would become 18446744073709551615 as a uint64_t, an almost
        // endless room.
        if (!volume.isValid() || volume.bytesAvailable() < 0)
            return std::nullopt;
        return uint64_t(volume.bytesAvailable());
    };
#ifdef _WIN32
    // Elsewhere the entry stays empty: canStartElevated reads that as a no, and startElevated
    // tests it first, since calling an empty std::function throws.
    h.startElevated = [](const QString& arguments) { return real::startElevated(arguments); };
#endif
    return h;
}

Hooks& baseHooks() {
    static Hooks h = realHooks();
    return h;
}

} // namespace

Hooks& hooks() {
    static Hooks h = baseHooks();
    return h;
}

// Unlike resetHooks, leaves the ended flag and the pointer as they are.
void setBaseHooks(const Hooks& base) {
    baseHooks() = base;
    hooks() = base;
}

void resetHooks() {
    hooks() = baseHooks();
    g_ended = false;
    setPointer(Pointer::Arrow);
}

QDateTime now() {
    return hooks().now();
}
bool internetConnected() {
    return hooks().connected();
}
void closeTopLevelWindow(const QString& title) {
    hooks().closeWindow(title);
}
bool waitForWindow(const QString& title, int timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    // Rounds of events and a 20 ms sleep until the time is exceeded: with no events, pump(50)
    // takes three rounds, about 60 ms.
    auto pump = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (!t.hasExpired(ms)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
    };
    for (bool waited = false;; waited = true) {
        if (hooks().windowShown(title)) {
            // A window that has just come up: the window manager gives it the focus first.
            if (waited)
                pump(300);
            return true;
        }
        // Checked after the look at the window, so a timeout of 0 still looks once. An event run
        // by pump may have ended the program under a hook that returns.
        if (elapsed.hasExpired(timeoutMs) || programEnded())
            return false;
        pump(50);
    }
}

void beep() {
    hooks().beep();
}

std::optional<uint64_t> freeSpace(const QString& hostFolder) {
    return hooks().freeSpace(hostFolder);
}

bool folderWritable(const QString& folder) {
    return hooks().folderWritable(paths::toHost(folder));
}

bool canStartElevated() {
    return bool(hooks().startElevated);
}

bool startElevated(const QString& arguments) {
    runlog::write(QStringLiteral("relance-administrateur"), {{"arguments", arguments}});
    return hooks().startElevated && hooks().startElevated(arguments);
}

namespace {
std::vector<AtEnd*>& atEnd() {
    static std::vector<AtEnd*> pending;
    return pending;
}
} // namespace

AtEnd::AtEnd(std::function<void()> work) : m_work(std::move(work)) {
    atEnd().push_back(this);
}

AtEnd::~AtEnd() {
    std::erase(atEnd(), this);
}

void endProgram(const QString& reason) {
    // Set first, so that the works run below already see the end.
    g_ended = true;
    runlog::write(QStringLiteral("fin"), {{"raison", reason}});
    // A copy: a work may end the life of another.
    const std::vector<AtEnd*> pending = atEnd();
    // The pointer is looked up again before use: with A, B and C registered, C runs first, and if
    // it destroys A, A is skipped. Emptying m_work beforehand keeps a work that calls endProgram
    // itself from running twice.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
        if (std::find(atEnd().begin(), atEnd().end(), *it) != atEnd().end())
            if (auto work = std::exchange((*it)->m_work, nullptr))
                work();
    hooks().endProgram(reason);
}

bool programEnded() {
    return g_ended;
}

void setPointer(Pointer pointer) {
    // Repeated requests stop here, so Hourglass twice pushes one override cursor.
    if (pointer == g_pointer)
        return;
    g_pointer = pointer;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (pointer == Pointer::Hourglass)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
}

Pointer pointer() {
    return g_pointer;
}

void processEvents() {
    QCoreApplication::processEvents();
}

QString programVersion() {
    return QStringLiteral("%1.%2.%3").arg(1).arg(0).arg(11);
}

} // namespace platform

namespace platform {

void startProgram(const QString& path, WindowStyle style) {
    const QString host = paths::toHost(path);
    runlog::write(QStringLiteral("lancement"), {{"programme", path}});
    // A folder fails this test too, and gives error 53.
    if (!QFileInfo(host).isFile())
        raise(err::FileNotFound);
    if (!hooks().startProgram(host, style))
        raise(err::PathFileAccess);
}

QFont formFont(const QString& family, qreal pointSize) {
    // Starts from the application's font to keep its other settings, such as hinting.
    QFont font = QGuiApplication::font();
    font.setFamily(family);
    font.setPointSizeF(pointSize);
    return font;
}

} // namespace platform
