#pragma once

// Asks windows whether their program answers, as a window manager asks one it suspects of hanging
// (_NET_WM_PING, which Qt answers on the GUI thread), over an X connection of its own.

#include <QList>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace test {

class WindowPing {
public:
    // On `display` (none: $DISPLAY).
    explicit WindowPing(const char* display = nullptr)
        : m_connection(xcb_connect(display, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        // A client sends its answer to the root window, for the clients that watch its structure.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        m_protocols = atom("WM_PROTOCOLS");
        m_ping = atom("_NET_WM_PING");
        xcb_flush(m_connection);
    }
    ~WindowPing() { xcb_disconnect(m_connection); }
    WindowPing(const WindowPing&) = delete;
    WindowPing& operator=(const WindowPing&) = delete;

    bool isValid() const { return m_root != 0; }
    xcb_connection_t* connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    // One ping to each of `windows`; the milliseconds until the first answer, none within `timeout`.
    std::optional<double> ping(const QList<quint32>& windows, std::chrono::milliseconds timeout)
    {
        using Clock = std::chrono::steady_clock;
        const uint32_t serial = ++m_serial;
        for (const quint32 window : windows) {
            xcb_client_message_event_t event {};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = m_protocols;
            event.data.data32[0] = m_ping;
            event.data.data32[1] = serial;
            event.data.data32[2] = window;
            xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        }
        const auto sent = Clock::now();
        xcb_flush(m_connection);
        const auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - sent); };
        while (since() < timeout) {
            while (xcb_generic_event_t* any = xcb_poll_for_event(m_connection)) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(any);
                const bool answer = (any->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == m_protocols
                    && message->data.data32[0] == m_ping && message->data.data32[1] == serial;
                std::free(any);
                if (answer)
                    return since().count();
            }
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&fd, 1, 1);
        }
        return std::nullopt;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_ping = XCB_ATOM_NONE;
    uint32_t m_serial = 0;
};

// Whether the program that owns `window` has handled what the X server sent it before now: two
// _NET_WM_PING round trips. Qt answers a ping as it reads it, and delivers the input it read with
// it only afterwards; the second ping is read in a later turn of its event loop, after that.
inline bool handledSoFar(quint32 window, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    WindowPing ping;
    return ping.isValid() && ping.ping({window}, timeout) && ping.ping({window}, timeout);
}

} // namespace test
