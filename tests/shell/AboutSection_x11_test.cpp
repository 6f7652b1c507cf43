// The about section of the built program's settings window, as the screen shows it: the header
// carries the program's own icon, the logo its windows carry.
#include "shell/SettingsWindowLayout.h"
#include "support/ProcessSession.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace std::chrono_literals;

namespace {

struct Likeness {
    int compared = 0;
    int alike = 0;
};

// How many pixels inside the rounded frame of `shown` are the colour of `expected` (per channel
// within 40: the screen scales the header's image itself, the edges of the strokes differ).
Likeness likeness(const QImage& shown, const QImage& expected)
{
    QPainterPath inside;
    inside.addRoundedRect(QRectF(3, 3, shown.width() - 6, shown.height() - 6), 8, 8);
    Likeness result;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (!inside.contains(QPointF(x + 0.5, y + 0.5)))
                continue;
            const QRgb a = shown.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            ++result.compared;
            result.alike += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) <= 40;
        }
    }
    return result;
}

} // namespace

TEST(AboutSectionX11, TheHeaderShowsTheProgramsIcon)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    const test::SettingsWindowLayout layout;
    const QRect icon = layout.aboutIcon();
    ASSERT_EQ(icon.size(), QSize(48, 48));
    // The window icon (every window of the program carries it) at the size the header shows.
    const QImage logo = QIcon(QStringLiteral(":/icons/KestrovaLogo.svg")).pixmap(icon.size()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(logo.size(), icon.size());

    test::Session session;
    auto process = session.start();
    const std::shared_ptr<void> stopAtEnd(nullptr, [&process](void*) { test::stop(*process, SIGKILL); });
    // No tray here: the settings window opens by itself.
    ASSERT_TRUE(session.waitForLog("No system tray available; opening the settings window so that Kestrova stays reachable", 1, 10s))
        << session.logText().toStdString();
    std::optional<QRect> window;
    ASSERT_TRUE(test::waitUntil([&] { return (window = test::visibleWindowGeometry("^Настройки$")).has_value(); }, 5s));
    test::spin(500ms);
    const QPoint row = window->topLeft() + layout.row(SettingsSection::about);
    // Qt drops a press on a window the pointer has not been seen entering yet.
    ASSERT_TRUE(test::xdotoolBlocking({"mousemove", QString::number(row.x()), QString::number(row.y()), "sleep", "0.3", "click", "1"}));

    const QRect onScreen = icon.translated(window->topLeft());
    Likeness seen;
    const bool alike = test::waitUntil([&] {
        const QImage shown = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        seen = likeness(shown, logo);
        return seen.compared > 0 && seen.alike >= seen.compared * 9 / 10;
    }, 5s);
    EXPECT_TRUE(alike) << seen.alike << " of " << seen.compared << " pixels are the logo's";
    test::stop(*process);
    EXPECT_EQ(process->exitCode(), 0);
}
