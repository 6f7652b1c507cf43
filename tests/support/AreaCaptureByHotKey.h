#pragma once
// An area capture in a running program, as the user makes one: its hot key with the pointer out of
// the way, then a drag over the area in the overlay, until the capture hands its picture on.
#include "support/ProcessConsole.h"
#include "support/TestSupport.h"

#include <QRect>

#include <gtest/gtest.h>

namespace test {

inline ::testing::AssertionResult captureAreaByHotKey(ProcessConsole& console, const QString& hotKey, QRect area)
{
    using namespace std::chrono_literals;
    // The overlay writes this once it is shown and has asked for keyboard and pointer, answered by
    // the X server; the line of its set-up comes before the screen is read for its backdrop.
    const QString overlay = QStringLiteral("ScreenCaptureWindow: Created new capture window");
    const QString captured = QStringLiteral("ScreenCaptureWindow: Calling completion with image: true");
    // Lines so far that begin with `start`: a console that saw earlier captures counts this one's.
    const auto lines = [&console](const QString& start) {
        console.waitForStart(QString(), 0ms); // reads what has arrived
        int n = 0;
        for (const QString& line : console.text().split('\n'))
            n += line.startsWith(start);
        return n;
    };
    const int overlays = lines(overlay);
    const int pictures = lines(captured);
    if (!xdotool({"mousemove", "960", "900"}) || !xdotool({"key", hotKey}))
        return ::testing::AssertionFailure() << "xdotool failed";
    if (!waitUntil([&] { return lines(overlay) > overlays; }, 20s))
        return ::testing::AssertionFailure() << "no overlay: " << console.text().toStdString();
    if (!xdotool(xdotoolDrag(area.topLeft(), area.topLeft() + QPoint(area.width(), area.height()))))
        return ::testing::AssertionFailure() << "xdotool failed";
    if (!waitUntil([&] { return lines(captured) > pictures; }, 20s))
        return ::testing::AssertionFailure() << "no picture: " << console.text().toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace test
