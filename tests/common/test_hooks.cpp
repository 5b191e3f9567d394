#include "test_hooks.h"

Recorded& recorded() {
    static Recorded r;
    return r;
}

void resetRecorded() {
    recorded() = Recorded{};
    platform::resetHooks();
}

void installTestHooks() {
    platform::Hooks h = platform::hooks();
    h.endProgram = [](const QString& reason) { recorded().endReasons << reason; };
    h.startProgram = [](const QString& hostPath, platform::WindowStyle style) {
        recorded().started.append({hostPath, style});
        return true;
    };
    h.closeWindow = [](const QString& title) {
        recorded().closedWindows << title;
        platform::real::closeWindow(title);
    };
    // The windows of other tests' programs are never waited for.
    h.windowProcess = [](const QString&) { return std::optional<int64_t>(); };
    // Programs are not really started: their windows count as shown at once.
    h.windowShown = [](const QString&) { return true; };
    h.beep = [] { ++recorded().beeps; };
    h.connected = [] { return true; };
    platform::setBaseHooks(h);
}
