/*
 * Asks Windows for its default sound; MessageBeep returns without waiting for it.
 */
#include "system.h"

#include <windows.h>

namespace platform::real {

void beep() {
    MessageBeep(MB_OK);
}

} // namespace platform::real
