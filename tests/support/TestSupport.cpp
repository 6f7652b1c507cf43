#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace test {
namespace {
QString homePath;
}

QString testHome()
{
    return homePath;
}

void setTestHome(const QString& path)
{
    homePath = path;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() >= timeout.count()) {
            // A thread held up past the deadline still handles what came due meanwhile.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void spin(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    } while (timer.elapsed() < duration.count());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString sourcePath(const QString& relative)
{
    return QStringLiteral(KESTROVA_SOURCE_DIR "/") + relative;
}

QString kestrovaBinary()
{
    return QStringLiteral(KESTROVA_BINARY_DIR "/kestrova");
}

ProcessResult run(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout,
                  const QProcessEnvironment& environment, const QByteArray& input)
{
    ProcessResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished(2000);
        result.output = process.readAll();
        return result;
    }
    result.finished = true;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAll();
    return result;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

bool haveDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    return run(QStringLiteral("/usr/bin/xdpyinfo"), {}, std::chrono::seconds(5)).exitCode == 0;
}

bool xdotool(const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/xdotool"), arguments);
    if (!process.waitForStarted(5000))
        return false;
    const bool done = waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(10));
    if (!done)
        process.kill();
    process.waitForFinished(1000);
    if (output)
        *output = process.readAllStandardOutput();
    const bool succeeded = done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // The caller's assertion names the call; what xdotool said about it goes to the test's log.
    if (const QByteArray errors = process.readAllStandardError(); !succeeded && !errors.isEmpty())
        std::fprintf(stderr, "xdotool %s: %s\n", qUtf8Printable(arguments.join(' ')), errors.trimmed().constData());
    return succeeded;
}

bool xdotoolBlocking(const QStringList& arguments)
{
    const ProcessResult result = run(QStringLiteral("/usr/bin/xdotool"), arguments, std::chrono::seconds(10));
    const bool succeeded = result.finished && result.exitCode == 0;
    if (!succeeded && !result.output.isEmpty())
        std::fprintf(stderr, "xdotool %s: %s\n", qUtf8Printable(arguments.join(' ')), result.output.trimmed().constData());
    return succeeded;
}

QStringList xdotoolDrag(QPoint from, QPoint to)
{
    QStringList steps{"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"};
    for (int i = 1; i <= 4; ++i) {
        const QPoint p = from + (to - from) * i / 4;
        steps << "mousemove" << QString::number(p.x()) << QString::number(p.y()) << "sleep" << "0.05";
    }
    steps << "mouseup" << "1";
    return steps;
}

namespace {

template <typename T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    XReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr),
                                          &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

std::vector<VisibleWindow> visibleWindows()
{
    std::vector<VisibleWindow> found;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return found;
    }
    const xcb_atom_t netName = internAtom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = internAtom(c, "UTF8_STRING");
    const xcb_atom_t netPid = internAtom(c, "_NET_WM_PID");
    // As xdotool's search walks the tree: a window's children, bottom to top, before their children.
    // Each request's answer is asked for all children at once; one that has gone answers with an
    // error, and is left out.
    std::function<void(xcb_window_t)> walk = [&](xcb_window_t parent) {
        XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr), &std::free);
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        struct Asked {
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_property_cookie_t netName, name, pid;
            xcb_get_geometry_cookie_t geometry;
        };
        std::vector<Asked> asked;
        for (int i = 0; i < count; ++i)
            asked.push_back({xcb_get_window_attributes(c, children[i]), xcb_get_property(c, 0, children[i], netName, utf8, 0, 1024),
                             xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                             xcb_get_property(c, 0, children[i], netPid, XCB_ATOM_CARDINAL, 0, 1),
                             xcb_get_geometry(c, children[i])});
        std::vector<xcb_window_t> shown;
        for (int i = 0; i < count; ++i) {
            XReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, asked[i].attributes, nullptr), &std::free);
            XReply<xcb_get_property_reply_t> utf8Name(xcb_get_property_reply(c, asked[i].netName, nullptr), &std::free);
            XReply<xcb_get_property_reply_t> wmName(xcb_get_property_reply(c, asked[i].name, nullptr), &std::free);
            XReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, asked[i].pid, nullptr), &std::free);
            XReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, asked[i].geometry, nullptr), &std::free);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            VisibleWindow window{children[i], {}, 0, geometry ? QSize(geometry->width, geometry->height) : QSize()};
            const auto text = [](const XReply<xcb_get_property_reply_t>& reply) {
                return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
            };
            // xdotool matches WM_NAME, which Qt sets as compound text where Latin-1 will not do, and
            // a window without one as named "" (Qt's tray icon has only _NET_WM_NAME); the same text
            // is read from _NET_WM_NAME where both are set.
            if (wmName && wmName->type != XCB_NONE && xcb_get_property_value_length(wmName.get()) > 0) {
                if (utf8Name && utf8Name->type == utf8)
                    window.name = QString::fromUtf8(text(utf8Name));
                else if (wmName->type == utf8)
                    window.name = QString::fromUtf8(text(wmName));
                else
                    window.name = QString::fromLatin1(text(wmName));
            }
            if (pid && pid->type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(pid.get()) >= 4)
                window.pid = *static_cast<const quint32*>(xcb_get_property_value(pid.get()));
            found.push_back(window);
            shown.push_back(children[i]);
        }
        for (const xcb_window_t child : shown)
            walk(child);
    };
    walk(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root);
    xcb_disconnect(c);
    return found;
}

std::optional<quint32> visibleWindowNamed(const QString& name)
{
    const QRegularExpression pattern(name, QRegularExpression::CaseInsensitiveOption);
    std::optional<quint32> last;
    for (const VisibleWindow& window : visibleWindows())
        if (pattern.match(window.name).hasMatch())
            last = window.id;
    return last;
}

bool keyboardIn(quint32 window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool inside = false;
    if (!xcb_connection_has_error(c)) {
        XReply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
        xcb_window_t at = focus ? focus->focus : xcb_window_t(XCB_NONE);
        // The focus may be on a window within it; up to the root.
        for (int depth = 0; depth < 32 && at != XCB_NONE && at != XCB_INPUT_FOCUS_POINTER_ROOT && !inside; ++depth) {
            inside = at == window;
            XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr), &std::free);
            at = tree && tree->parent != tree->root ? tree->parent : xcb_window_t(XCB_NONE);
        }
    }
    xcb_disconnect(c);
    return inside;
}

std::optional<quint32> fullScreenWindowWithTheKeyboard(qint64 pid, QSize screen)
{
    for (const VisibleWindow& window : visibleWindows())
        if (window.pid == pid && window.size == screen && keyboardIn(window.id))
            return window.id;
    return std::nullopt;
}

std::optional<QRect> visibleWindowGeometry(const QString& name)
{
    const std::optional<quint32> id = visibleWindowNamed(name);
    if (!id)
        return std::nullopt;
    QByteArray shell;
    if (!xdotool({"getwindowgeometry", "--shell", QString::number(*id)}, &shell))
        return std::nullopt;
    QMap<QString, int> values;
    for (const QByteArray& line : shell.split('\n'))
        if (const qsizetype eq = line.indexOf('='); eq > 0)
            values.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).toInt());
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

namespace {
// The modifier state of the core keyboard, from the pointer query on the root window.
std::optional<uint16_t> modifierState()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::optional<uint16_t> mask;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        if (xcb_query_pointer_reply_t* reply =
                xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr)) {
            mask = reply->mask;
            std::free(reply);
        }
    }
    xcb_disconnect(connection);
    return mask;
}
} // namespace

bool releaseLockKeys()
{
    const std::optional<uint16_t> mask = modifierState();
    if (!mask)
        return false;
    if ((*mask & XCB_MOD_MASK_LOCK) && !xdotoolBlocking({QStringLiteral("key"), QStringLiteral("Caps_Lock")}))
        return false;
    if ((*mask & XCB_MOD_MASK_2) && !xdotoolBlocking({QStringLiteral("key"), QStringLiteral("Num_Lock")}))
        return false;
    const std::optional<uint16_t> after = modifierState();
    return after && !(*after & (XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2));
}

} // namespace test
