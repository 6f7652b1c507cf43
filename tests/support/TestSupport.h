#pragma once

#include <QByteArray>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace test {

// The private home folder of this test binary.
QString testHome();
void setTestHome(const QString& path);

// Processes Qt events until `condition` holds or `timeout` passes; true when it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
// Processes Qt events for `duration`.
void spin(std::chrono::milliseconds duration);

// A file under the source tree, e.g. "tests/fakes/cloud.py".
QString sourcePath(const QString& relative);
// The built kestrova program.
QString kestrovaBinary();
// Writes `bytes` to `path`, making its folder first; true when all of it was written.
bool writeFile(const QString& path, const QByteArray& bytes);

struct ProcessResult {
    int exitCode = -1;
    bool finished = false; // false: timed out and killed
    QByteArray output;     // stdout and stderr merged
};
// Runs a program to completion with a time limit.
ProcessResult run(const QString& program, const QStringList& arguments,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30),
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                  const QByteArray& input = {});

// True when an X server is reachable on $DISPLAY.
bool haveDisplay();
// Runs xdotool while the event loop keeps running (our windows must answer meanwhile); true when
// it finished within 10 s and succeeded. `output` receives what it printed; what it reported on a
// failure goes to standard error.
bool xdotool(const QStringList& arguments, QByteArray* output = nullptr);
// The same with the event loop standing still: what xdotool sent is queued, not yet handled, when it
// returns, and a press and its release reach the application together.
bool xdotoolBlocking(const QStringList& arguments);
// xdotool steps for a left-button drag from `from` to `to` in four moves with short pauses, so the
// window under the pointer sees the motion between the press and the release.
QStringList xdotoolDrag(QPoint from, QPoint to);
// A window shown on the X server: mapped, and every window it lies in too.
struct VisibleWindow {
    quint32 id = 0;
    QString name; // its title as xdotool matches it: "" where it has no WM_NAME
    qint64 pid = 0; // _NET_WM_PID, 0 when it is not set
    QSize size;
};
// The windows shown, in the order xdotool's search finds them. A window that goes while they are
// looked at is left out: xdotool's search fails as a whole then, and a test would take a window
// that stays for gone.
std::vector<VisibleWindow> visibleWindows();
// The X id of the last shown window whose name matches the pattern `name`, as xdotool's search
// --onlyvisible --name finds it (a regular expression, case-insensitive).
std::optional<quint32> visibleWindowNamed(const QString& name);
// Whether the keyboard's focus is in `window`, or in a window within it: where typed keys go.
bool keyboardIn(quint32 window);
// The window of the process `pid` that covers the whole screen (a capture overlay, a recording's
// selection) once the keyboard is in it: where Escape, or a drag, goes.
std::optional<quint32> fullScreenWindowWithTheKeyboard(qint64 pid, QSize screen = QSize(1920, 1080));
// The geometry of that window as xdotool reports it.
std::optional<QRect> visibleWindowGeometry(const QString& name);
// Turns CapsLock and NumLock off on the X server (xdotool can leave NumLock on after typing a
// keypad key); passive grabs of exact modifiers only match with both off. True when both are off.
bool releaseLockKeys();

} // namespace test
