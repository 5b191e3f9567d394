#include "system.h"

#include <QFont>
#include <QGuiApplication>

namespace platform {

// A tool window without close, minimise or maximise box: its flags give exactly that frame.
void captionOnlyFrame(QWindow*) {}

void setUpApplicationFont() {
    // A font without a hinting preference of its own (every window's) takes this one.
    QFont font = QGuiApplication::font();
    font.setHintingPreference(QFont::PreferNoHinting);
    QGuiApplication::setFont(font);
}

} // namespace platform
