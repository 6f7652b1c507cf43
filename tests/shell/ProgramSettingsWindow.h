#pragma once
// The running program's windows as a user meets them: found by name on the X server, asked to
// close as a window manager asks, and its settings window driven by clicks and typing.
#include "shell/SettingsWindowLayout.h"
#include "support/TestSupport.h"
#include "support/TrayHost.h"

#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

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

// A click on the program's tray icon opens its menu; the keys then choose an item in it.
inline ::testing::AssertionResult chooseFromTrayMenu(const QProcess& process, const QStringList& keys)
{
    using namespace std::chrono_literals;
    const QString panel = test::TrayHost::panel();
    if (panel.isEmpty())
        return ::testing::AssertionFailure() << "no tray panel";
    const int before = visibleWindows(process).size();
    if (!test::xdotoolBlocking({"mousemove", "--window", panel, "12", "12"}))
        return ::testing::AssertionFailure() << "xdotool failed";
    test::spin(300ms); // Qt drops a press on a window the pointer has not been seen entering yet
    if (!test::xdotoolBlocking({"click", "1"}))
        return ::testing::AssertionFailure() << "xdotool failed";
    if (!test::waitUntil([&] { return visibleWindows(process).size() > before; }, 5s))
        return ::testing::AssertionFailure() << "the tray menu did not open";
    test::spin(200ms);
    for (const QString& key : keys) {
        if (!test::xdotoolBlocking({"key", key}))
            return ::testing::AssertionFailure() << "xdotool failed";
        test::spin(150ms);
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
    bool click(QPoint inWindow)
    {
        const QPoint at = m_topLeft + inWindow;
        // Qt drops a press on a window the pointer has not been seen entering yet.
        return test::xdotoolBlocking({"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.3", "click", "1"});
    }
    bool openSection(SettingsSection section)
    {
        const bool clicked = click(m_layout.row(section));
        test::spin(std::chrono::milliseconds(300));
        return clicked;
    }
    bool typeInto(const QString& field, const QString& text)
    {
        const auto at = m_layout.field(field);
        if (!at || !click(*at))
            return false;
        test::spin(std::chrono::milliseconds(200));
        return test::xdotoolBlocking({"type", "--delay", "15", text});
    }
    bool clickRecorder(int index)
    {
        const bool clicked = click(m_layout.recorder(index));
        test::spin(std::chrono::milliseconds(300));
        return clicked;
    }

private:
    const QProcess& m_process;
    const test::SettingsWindowLayout& m_layout;
    QPoint m_topLeft;
    quint32 m_window = 0;
};

} // namespace test
