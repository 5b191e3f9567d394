#include "system.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The Motif window manager hints: flags, functions, decorations, input mode, status.
constexpr uint32_t kHintsFunctions = 1u << 0;
constexpr uint32_t kHintsDecorations = 1u << 1;
constexpr uint32_t kDecorBorder = 1u << 1;
constexpr uint32_t kDecorTitle = 1u << 3;
constexpr uint32_t kFuncMove = 1u << 2;

xcb_atom_t atome(xcb_connection_t* c, const char* nom) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(nom)), nom), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

} // namespace

void captionOnlyFrame(QWindow* window) {
    // Only on an X server (the offscreen platform of the tests has none).
    if (!qGuiApp || !window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    const xcb_window_t id = xcb_window_t(window->winId());
    const xcb_atom_t hints = atome(c, "_MOTIF_WM_HINTS");
    if (hints == XCB_ATOM_NONE)
        return;
    // The functions the toolkit chose stay; the decorations are said, not left to the manager.
    uint32_t valeurs[5] = {kHintsFunctions, kFuncMove, 0, 0, 0};
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, hints, hints, 0, 5), nullptr);
    if (r && r->format == 32 && xcb_get_property_value_length(r) == 5 * 4)
        std::memcpy(valeurs, xcb_get_property_value(r), sizeof valeurs);
    std::free(r);
    valeurs[0] |= kHintsDecorations;
    valeurs[2] = kDecorBorder | kDecorTitle;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, hints, hints, 32, 5, valeurs);
    xcb_flush(c);
}

void setUpApplicationFont() {}

} // namespace platform
