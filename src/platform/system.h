#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// Small operating-system services. Each one goes through a replaceable hook so that tests can
// set the clock, the connection state, and observe programs started, windows asked to close,
// beeps and the end of the program without the test process dying.
class QFont;
class QWindow;

namespace platform {

enum class Pointer { Arrow, Hourglass };
enum class WindowStyle { NormalFocus, MinimizedFocus };

struct Hooks {
    std::function<QDateTime()> now;
    std::function<bool()> connected;
    // Starts a program without waiting. Returns false when it cannot be started.
    std::function<bool(const QString& hostPath, WindowStyle style)> startProgram;
    // Asks the top-level window with exactly this title to close; no-op without a display.
    std::function<void(const QString& title)> closeWindow;
    // Whether a top-level window with exactly this title is on the screen (mapped).
    std::function<bool(const QString& title)> windowShown;
    // The process of the top-level window with exactly this title; nullopt when none tells.
    std::function<std::optional<int64_t>(const QString& title)> windowProcess;
    // The system's bell; no-op without a display.
    std::function<void()> beep;
    // Ends the process at once. Tests replace it to record the end instead.
    std::function<void(const QString& reason)> endProgram;
    // The host folder of the running executable, without a trailing separator.
    std::function<QString()> programFolder;
    // Whether this process may create files in the host folder now.
    std::function<bool(const QString& hostFolder)> folderWritable;
    // The bytes this process may still write on the volume of the host folder; nullopt when
    // the system cannot tell.
    std::function<std::optional<uint64_t>(const QString& hostFolder)> freeSpace;
    // Starts this program again with administrator rights and the given argument text, without
    // waiting; false when it was not started (the user declined). Empty where the system has no
    // such thing (Linux).
    std::function<bool(const QString& arguments)> startElevated;
};

// The hooks in force; real implementations unless a test replaced them.
Hooks& hooks();
// Puts every hook back to its base implementation and clears programEnded(). The base is the
// real one unless setBaseHooks changed it (a test binary makes ending the program harmless).
void resetHooks();
void setBaseHooks(const Hooks& base);

QDateTime now();
bool internetConnected();
// Starts the program named by a program path text (Windows or host path). Raises error 53 when
// the file does not exist and 75 when it cannot be started.
void startProgram(const QString& path, WindowStyle style);
void closeTopLevelWindow(const QString& title);
// Lets events run until a top-level window with exactly this title is on the screen, for at
// most timeoutMs, and a moment more when it has just come up; false when none came (or there
// is no display).
bool waitForWindow(const QString& title, int timeoutMs);
void beep();
// A window with a caption bar and a thin border only, before it is mapped: on Linux the window
// manager is asked for no buttons and no window menu (the toolkit leaves the decorations to the
// window manager for a caption without buttons); on Windows the window's own flags say it all.
void captionOnlyFrame(QWindow* window);
// Whether files can be created in the folder (a program path text) by this process now.
bool folderWritable(const QString& folder);
// The room left for this process on the volume of a host folder; nullopt when unknown.
std::optional<uint64_t> freeSpace(const QString& hostFolder);
// Whether this system can start a program again with administrator rights.
bool canStartElevated();
// Starts this program again with administrator rights and the same argument text; false when
// it was not started, or cannot be on this system.
bool startElevated(const QString& arguments);
// Logs the end with its reason, then ends the program through the hook. With a test hook the
// call returns, and programEnded() tells the caller to unwind without doing anything more.
void endProgram(const QString& reason);
bool programEnded();

// Work that must be done when the program ends, however it ends, while the object lives: a
// half-made folder to remove before the process goes. endProgram runs it (newest first) just
// before the end itself. GUI thread only.
class AtEnd {
public:
    explicit AtEnd(std::function<void()> work);
    ~AtEnd();
    AtEnd(const AtEnd&) = delete;
    AtEnd& operator=(const AtEnd&) = delete;

private:
    friend void endProgram(const QString& reason);
    std::function<void()> m_work;
};

// The application-wide mouse pointer, a state rather than a stack.
void setPointer(Pointer pointer);
Pointer pointer();

// Lets pending window events run once.
void processEvents();

// "1.0.11": major, minor and revision of this program.
QString programVersion();

// The rendering of the application's text on this system, once its application object exists:
// on Windows drawn by DirectWrite (the font asks for no hinting), since the toolkit's GDI
// engine drops glyphs under wine (the capital I of Arial's substitute); nothing on Linux.
void setUpApplicationFont();
// The font of the program's forms in this family and size, drawn as the application's text is
// (setUpApplicationFont).
QFont formFont(const QString& family, qreal pointSize);

// What the process settles before its application object exists (on Linux, the time zone read
// once rather than at each date conversion).
void beforeApplication();

// The whole argument text of the command line, as the program was given it: on Windows the
// command line after the program's name, unsplit; on Linux the arguments joined by single
// spaces.
QString commandLineText();

// The last step of a main that returns a status (the test binaries'): on Windows the process
// ends here with that status once its standard streams are flushed, without the libraries'
// detach routines, for the reason endProcess gives; elsewhere the status comes back for main to
// return, so that the sanitizers' checks at exit still run.
int endOfMain(int status);

// Real implementations, used by the default hooks.
namespace real {
bool connected();
bool startProgram(const QString& hostPath, WindowStyle style);
void closeWindow(const QString& title);
bool windowShown(const QString& title);
void beep();
QString programFolder();
// Windows only: the elevation prompt (ShellExecuteExW with "runas").
bool startElevated(const QString& arguments);
// Ends this process at once with status 0, running nothing more of it: on Windows no library's
// detach routine either (TerminateProcess), since those of the loaded libraries may wait for
// threads the end has already stopped, and the process then never goes.
[[noreturn]] void endProcess();
} // namespace real

} // namespace platform
