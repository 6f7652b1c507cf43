// What a capture waits for before it reads the screen, on the test X server: a menu of ours that
// goes is off the screen, and the window of ours it covered has painted itself again.
#include "platform/Application.h"
#include "platform/OnScreenTracker.h"

#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;

namespace {

class SolidWindow : public QWidget {
public:
    SolidWindow(const QRect& geometry, const QColor& colour)
        : m_colour(colour)
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setGeometry(geometry);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

// Pixels of the screen in `box` that are not `colour`.
int otherThan(const QRect& box, const QColor& colour)
{
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, box.x(), box.y(), box.width(), box.height()).toImage();
    int other = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            other += (image.pixel(x, y) & 0xffffff) != (colour.rgb() & 0xffffff);
    return other;
}

} // namespace

// Asked right as the menu hides (a capture chosen in it), and again a moment later from the event
// loop: either way the answer comes once what the menu covered shows our window again.
TEST(OnScreenTrackerX11, AMenuThatGoesLeavesTheWindowItCoveredPaintedBeforeTheAnswer)
{
    if (!test::haveDisplay() || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs the X server";
    platform::Application::shared(); // watches our windows
    const QColor colour(20, 160, 90);
    SolidWindow window(QRect(200, 200, 300, 200), colour);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (const bool fromTheEventLoop : {false, true}) {
        SCOPED_TRACE(fromTheEventLoop ? "asked from the event loop" : "asked as the menu hides");
        QMenu menu;
        for (const char* title : {"Первый", "Второй", "Третий", "Четвёртый", "Пятый"})
            menu.addAction(QString::fromUtf8(title));
        menu.popup(QPoint(260, 240));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        const QRect covered = menu.geometry() & window.geometry();
        ASSERT_FALSE(covered.isEmpty());
        ASSERT_TRUE(test::waitUntil([&] { return otherThan(covered, colour) > 0; }, 5s)) << "the menu shows over the window";

        QObject context;
        std::optional<bool> answer;
        int otherPixels = -1;
        auto ask = [&] {
            platform::OnScreenTracker::shared().whenOffScreen(&context, 2s, [&](bool inTime) {
                answer = inTime;
                otherPixels = otherThan(covered, colour);
            });
        };
        menu.hide();
        if (fromTheEventLoop)
            QTimer::singleShot(0, &context, ask);
        else
            ask();
        ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 5s));
        EXPECT_TRUE(*answer);
        EXPECT_EQ(otherPixels, 0) << "of " << covered.width() * covered.height() << " pixels the menu covered";
        test::spin(100ms);
    }
}
