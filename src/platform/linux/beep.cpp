#include "system.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform::real {

// The X server's bell at its base volume, on a connection of its own: the beep needs no window
// and no toolkit. Without a display there is nothing to ring.
void beep() {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) {
        xcb_bell(c, 0);
        // A round trip, so that the server has handled the bell before the connection closes.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
}

} // namespace platform::real
