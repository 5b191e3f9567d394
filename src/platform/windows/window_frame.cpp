#include "system.h"

namespace platform {

// A tool window without close, minimise or maximise box: its flags give exactly that frame.
void captionOnlyFrame(QWindow*) {}

} // namespace platform
