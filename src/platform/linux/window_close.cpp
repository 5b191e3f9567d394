#include "process_watch.h"
#include "system.h"

#include <QByteArray>
#include <QList>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace platform::real {

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> owned(T* reply) {
    return Reply<T>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name, bool onlyIfExists) {
    auto reply = owned(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<QByteArray> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                                   xcb_atom_t type) {
    if (prop == XCB_ATOM_NONE)
        return std::nullopt;
    auto reply = owned(
        xcb_get_property_reply(c, xcb_get_property(c, false, w, prop, type, 0, 1 << 16), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

QList<xcb_window_t> windowList(xcb_connection_t* c, xcb_window_t root, xcb_atom_t prop) {
    QList<xcb_window_t> out;
    if (const auto bytes = property(c, root, prop, XCB_ATOM_WINDOW)) {
        const auto* ids = reinterpret_cast<const xcb_window_t*>(bytes->constData());
        for (qsizetype i = bytes->size() / qsizetype(sizeof(xcb_window_t));
             i-- > 0;) // topmost first
            out.append(ids[i]);
    }
    return out;
}

QList<xcb_window_t> rootChildren(xcb_connection_t* c, xcb_window_t root) {
    QList<xcb_window_t> out;
    auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return out;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get());
         i-- > 0;) // stacking order, topmost first
        out.append(kids[i]);
    return out;
}

} // namespace

namespace {

// A connection to the X server of $DISPLAY with its root window; nothing without a display.
struct Display {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;

    Display() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        int screenNumber = 0;
        c = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (screens.rem)
            root = screens.data->root;
    }
    ~Display() {
        if (c)
            xcb_disconnect(c);
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool usable() const { return c && root; }

    // The top-level window whose title is exactly the text, topmost first; with `viewable`,
    // only one that is mapped on the screen (a window hidden while its program ends, or made
    // but not shown yet, is not).
    std::optional<xcb_window_t> find(const QString& title, bool viewable = false) {
        const xcb_atom_t utf8 = atom(c, "UTF8_STRING", false);
        const xcb_atom_t netName = atom(c, "_NET_WM_NAME", false);
        QList<xcb_window_t> candidates =
            windowList(c, root, atom(c, "_NET_CLIENT_LIST_STACKING", true));
        if (candidates.isEmpty())
            candidates = windowList(c, root, atom(c, "_NET_CLIENT_LIST", true));
        candidates += rootChildren(c, root);
        for (xcb_window_t w : candidates) {
            bool match = false;
            if (const auto name = property(c, w, netName, utf8))
                match = QString::fromUtf8(*name) == title;
            else if (const auto plain = property(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY))
                // WM_NAME is Latin-1 (STRING); toolkits that know better put UTF-8 there too.
                match = QString::fromLatin1(*plain) == title || QString::fromUtf8(*plain) == title;
            if (match && viewable) {
                auto attributes = owned(
                    xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
                match = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            }
            if (match)
                return w;
        }
        return std::nullopt;
    }
};

} // namespace

void closeWindow(const QString& title) {
    Display display;
    if (!display.usable())
        return;
    xcb_connection_t* c = display.c;
    if (const auto w = display.find(title)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = *w;
        event.type = atom(c, "WM_PROTOCOLS", false);
        event.data.data32[0] = atom(c, "WM_DELETE_WINDOW", false);
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, false, *w, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
    }
    // A round trip, so that the server has handled the request before the connection closes:
    // requests still unread when a client hangs up can be dropped.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool windowShown(const QString& title) {
    Display display;
    return display.usable() && display.find(title, true).has_value();
}

std::optional<int64_t> windowProcess(const QString& title) {
    Display display;
    if (!display.usable())
        return std::nullopt;
    const auto w = display.find(title);
    if (!w)
        return std::nullopt;
    const auto pid =
        property(display.c, *w, atom(display.c, "_NET_WM_PID", true), XCB_ATOM_CARDINAL);
    if (!pid || pid->size() < qsizetype(sizeof(uint32_t)))
        return std::nullopt;
    uint32_t value = 0;
    std::memcpy(&value, pid->constData(), sizeof value);
    return value > 0 ? std::optional<int64_t>(value) : std::nullopt;
}

} // namespace platform::real
