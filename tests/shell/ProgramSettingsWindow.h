#pragma once
// The running program's windows as a user meets them: found by name on the X server, asked to
// close as a window manager asks, and its settings window driven by clicks and typing.
#include "shell/SettingsWindowLayout.h"
#include "support/TestSupport.h"
#include "support/OpenboxSession.h"
#include "support/TrayHost.h"
#include "support/WindowPing.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QStyleHints>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace test {

// The visible windows of a process, as the X server lists them; only those named `name` when it is
// given.
inline QStringList visibleWindows(const QProcess& process, const QString& name = {})
{
    QStringList windows;
    for (const test::VisibleWindow& window : test::visibleWindows())
        if (window.pid == process.processId() && (name.isEmpty() || window.name == name))
            windows.append(QString::number(window.id));
    return windows;
}

// What a window manager does when the user closes a window: WM_DELETE_WINDOW to its client. The
// send is checked, a round trip: a request flushed just before disconnecting can go unread.
inline bool askToClose(quint32 window)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply
            = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    bool sent = false;
    if (!xcb_connection_has_error(connection) && event.type != XCB_ATOM_NONE && event.data.data32[0] != XCB_ATOM_NONE) {
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event)));
        sent = error == nullptr;
        free(error);
    }
    xcb_disconnect(connection);
    return sent;
}

// Whether a client holds the keyboard grab (a menu that is open), asked by trying to take it: a
// grab taken here is let go of in the same breath.
inline bool keyboardGrabbed()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool grabbed = false;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_grab_keyboard_cookie_t asked = xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
        if (xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(c, asked, nullptr)) {
            grabbed = reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
            free(reply);
        }
    }
    xcb_disconnect(c);
    return grabbed;
}

// The window of the process's icon in the tray, once it is there.
inline std::optional<test::VisibleWindow> trayIconOf(const QProcess& process, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    std::optional<test::VisibleWindow> icon;
    test::waitUntil([&] {
        const QString panel = test::TrayHost::panel();
        if (panel.isEmpty())
            return false;
        XDisplayFacts x;
        const xcb_window_t host = x.topLevelOf(panel.toUInt());
        for (const test::VisibleWindow& window : test::visibleWindows())
            if (window.pid == process.processId() && x.topLevelOf(window.id) == host)
                icon = window;
        return icon.has_value();
    }, timeout);
    return icon;
}

// When the tray icon was last clicked.
inline std::optional<std::chrono::steady_clock::time_point>& lastTrayIconClick()
{
    static std::optional<std::chrono::steady_clock::time_point> last;
    return last;
}

// A click on the program's tray icon opens its menu; the keys then choose an item in it, each one
// once the menu has handled the one before.
inline ::testing::AssertionResult chooseFromTrayMenu(const QProcess& process, const QStringList& keys)
{
    using namespace std::chrono_literals;
    // A click on the icon within the double-click time of the one before is a double click, which
    // closes the menu its press has opened. Measured here from after the server had the last one
    // to before it has this one: the server's own times lie at least as far apart.
    if (const auto& last = lastTrayIconClick()) {
        const auto apart = std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()) + 100ms;
        test::waitUntil([&] { return std::chrono::steady_clock::now() - *last >= apart; }, apart);
    }
    const std::optional<test::VisibleWindow> icon = trayIconOf(process);
    if (!icon)
        return ::testing::AssertionFailure() << "the program has no icon in the tray";
    const QStringList before = visibleWindows(process);
    if (!test::xdotoolBlocking({"mousemove", "--window", QString::number(icon->id), QString::number(icon->size.width() / 2),
                                QString::number(icon->size.height() / 2)}))
        return ::testing::AssertionFailure() << "xdotool failed";
    // Qt drops a press on a window the pointer has not been seen entering yet.
    if (!handledSoFar(icon->id))
        return ::testing::AssertionFailure() << "the program does not answer";
    if (!test::xdotoolBlocking({"click", "1"}))
        return ::testing::AssertionFailure() << "xdotool failed";
    lastTrayIconClick() = std::chrono::steady_clock::now();
    QString menu;
    if (!test::waitUntil([&] {
            for (const QString& window : visibleWindows(process))
                if (!before.contains(window))
                    menu = window;
            return !menu.isEmpty();
        }, 10s))
        return ::testing::AssertionFailure() << "the tray menu did not open";
    // The menu takes the keyboard as it opens; a key before then goes elsewhere, and the count of
    // Downs would choose another item.
    if (!test::waitUntil([] { return keyboardGrabbed(); }, 10s))
        return ::testing::AssertionFailure() << "the tray menu has not the keyboard";
    for (const QString& key : keys) {
        if (!test::xdotoolBlocking({"key", key}))
            return ::testing::AssertionFailure() << "xdotool failed";
        // The menu (or the submenu the key opened) has moved on; gone after the last key.
        if (&key != &keys.last() && !handledSoFar(menu.toUInt()))
            return ::testing::AssertionFailure() << "the tray menu does not answer after " << key.toStdString();
    }
    return ::testing::AssertionSuccess();
}

// The program's settings window as the user drives it: pointer clicks at the places the window
// puts its controls, text typed through XTest.
class SettingsWindowOfTheProgram {
public:
    SettingsWindowOfTheProgram(const QProcess& process, const test::SettingsWindowLayout& layout)
        : m_process(process)
        , m_layout(layout)
    {
    }
    // Waits for the window to be on the screen.
    bool shown(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        QStringList found;
        if (!test::waitUntil([&] { return !(found = visibleWindows(m_process, "Настройки")).isEmpty(); }, timeout))
            return false;
        m_window = found.first().toUInt();
        QByteArray shell;
        if (!test::xdotool({"getwindowgeometry", "--shell", found.first()}, &shell))
            return false;
        for (const QByteArray& line : shell.split('\n')) {
            if (line.startsWith("X="))
                m_topLeft.setX(line.mid(2).toInt());
            if (line.startsWith("Y="))
                m_topLeft.setY(line.mid(2).toInt());
        }
        return true;
    }
    bool hidden(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return test::waitUntil([&] { return visibleWindows(m_process, "Настройки").isEmpty(); }, timeout);
    }
    quint32 window() const { return m_window; }
    // A click in the window once the program has seen the pointer come to the place, handled
    // before this returns.
    bool click(QPoint inWindow)
    {
        const QPoint at = m_topLeft + inWindow;
        // Qt drops a press on a window the pointer has not been seen entering yet.
        return test::xdotoolBlocking({"mousemove", QString::number(at.x()), QString::number(at.y())}) && handledSoFar(m_window)
            && test::xdotoolBlocking({"click", "1"}) && handledSoFar(m_window);
    }
    bool openSection(SettingsSection section) { return click(m_layout.row(section)); }
    // The text goes where the keyboard is: the field clicked in, with the window holding the
    // keyboard; typed, and handled, before this returns.
    bool typeInto(const QString& field, const QString& text)
    {
        const auto at = m_layout.field(field);
        if (!at || !click(*at))
            return false;
        if (!test::waitUntil([&] { return test::keyboardIn(m_window); }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "the settings window has not the keyboard\n");
            return false;
        }
        return test::xdotoolBlocking({"type", "--delay", "15", text}) && handledSoFar(m_window);
    }
    bool clickRecorder(int index) { return click(m_layout.recorder(index)); }

private:
    const QProcess& m_process;
    const test::SettingsWindowLayout& m_layout;
    QPoint m_topLeft;
    quint32 m_window = 0;
};

} // namespace test
