// The recording's floating windows on the test X server, with the settings window open, without a
// window manager and under a real one (openbox): the controls window and the frame stay above the
// settings window, also after it is brought forward again, and the stop button takes the click;
// the selection veil stays above it too.
#include "shell/AppDelegate.h"
#include "shell/RecordingFlowFakes.h"
#include "shell/SettingsWindowController.h"
#include "cloud/APIClient.h"
#include "recording/RecordingControlsView.h"
#include "recording/RecordingControlsWindow.h"
#include "recording/RecordingFrameWindow.h"
#include "recording/ScreenRecordingSelectionWindow.h"
#include "support/OpenboxSession.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

template <typename Window>
Window* shown()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

// Counts the mouse releases in `window`, whichever of its widgets they reach.
class ReleasesIn : public QObject {
public:
    explicit ReleasesIn(QWidget* window)
        : m_window(window)
    {
        qApp->installEventFilter(this);
    }
    ~ReleasesIn() override { qApp->removeEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == m_window)
            ++m_count;
        return false;
    }

private:
    QWidget* m_window;
    int m_count = 0;
};

// The stacking is read once what brought the settings window forward has been carried out: once
// it has the keyboard (the window manager's word where one runs, else the server's, and Qt's),
// the window manager has raised it and the program has heard of it, and the floating windows are
// to be raised again. It was read after fixed pauses, which a loaded machine outlasts.
void controlsAndFrameStayAboveTheSettingsWindow(bool withWindowManager)
{
    test::XDisplayFacts x;
    ASSERT_TRUE(x.isValid());
    const auto active = [&](QWidget* window) {
        const bool focused = withWindowManager ? x.activeWindow() == xcb_window_t(window->winId()) : test::keyboardIn(quint32(window->winId()));
        return focused && QApplication::activeWindow() == window;
    };

    APIClient::setSharedServiceRootForTesting(QStringLiteral("http://127.0.0.1:1"));
    flowtest::FakeFlow fake;
    // The recorder stands in; the windows are the real ones. Its file never comes.
    fake.configureRecorder = [](flowtest::RecorderRecord& record) { record.holdFinish = true; };
    RecordingFlowFactories factories;
    factories.recorder = fake.factories().recorder;
    factories.alerts = fake.alerts;
    AppDelegate delegate;
    delegate.setRecordingFlowFactories(factories);

    SettingsWindowController settings(&delegate.appState());
    settings.showSettings();
    QWidget* settingsWindow = settings.window();
    ASSERT_TRUE(settingsWindow);
    ASSERT_TRUE(test::waitUntil([&] { return settingsWindow->windowHandle() && settingsWindow->windowHandle()->isExposed(); }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return active(settingsWindow); }, 10s));

    // Brings the settings window forward as the tray menu does, and waits until that is carried out.
    const auto bringSettingsForward = [&] {
        ASSERT_FALSE(active(settingsWindow)) << "the settings window is to come forward from behind";
        settings.showSettings();
        QGuiApplication::sync();
        ASSERT_TRUE(test::waitUntil([&] { return active(settingsWindow); }, 10s)) << "the settings window did not come forward";
    };

    // The selection veil over the whole screen stays above the settings window brought forward.
    {
        auto selection = std::make_unique<ScreenRecordingSelectionWindow>();
        const auto selectionAbove = [&] { return x.stackingIndex(selection.get()) > x.stackingIndex(settingsWindow); };
        // Shown, and with the keyboard, which it takes.
        ASSERT_TRUE(test::waitUntil([&] { return selectionAbove() && QApplication::activeWindow() == selection.get(); }, 10s));
        ASSERT_NO_FATAL_FAILURE(bringSettingsForward());
        test::waitUntil(selectionAbove, 10s);
        EXPECT_GT(x.stackingIndex(selection.get()), x.stackingIndex(settingsWindow)) << "the selection is under the settings window";
        const xcb_window_t gone = x.topLevelOf(selection.get());
        selection.reset();
        ASSERT_TRUE(test::waitUntil([&] { return !x.shownRootChildren().contains(gone); }, 10s)) << "the selection stays on the screen";
    }

    // Beside the settings window, which openbox centres: the two overlap only a little.
    delegate.startRecordingInRect(QRectF(100, 100, 600, 400), RecordingSettings{});
    RecordingControlsWindow* controls = nullptr;
    RecordingFrameWindow* frame = nullptr;
    const auto floatingAbove = [&] {
        const int under = x.stackingIndex(settingsWindow);
        return under >= 0 && x.stackingIndex(controls) > under && x.stackingIndex(frame) > under;
    };
    auto above = [&](const char* when) {
        test::waitUntil(floatingAbove, 10s);
        const int under = x.stackingIndex(settingsWindow);
        EXPECT_GE(under, 0) << when;
        EXPECT_GT(x.stackingIndex(controls), under) << when << ": the controls window is under the settings window";
        EXPECT_GT(x.stackingIndex(frame), under) << when << ": the frame is under the settings window";
    };
    // Shown, and the controls window has the keyboard.
    ASSERT_TRUE(test::waitUntil([&] { return (controls = shown<RecordingControlsWindow>()) && (frame = shown<RecordingFrameWindow>()); }, 5s));
    ASSERT_TRUE(test::waitUntil([&] { return !active(settingsWindow) && x.stackingIndex(controls) >= 0 && x.stackingIndex(frame) >= 0; }, 10s));
    above("after the start");

    // The user brings the settings window forward: by the tray menu, and by a click into it, which
    // a window manager has carried out before the window hears of it.
    ASSERT_NO_FATAL_FAILURE(bringSettingsForward());
    above("after showSettings");
    const ReleasesIn releases(settingsWindow);
    const QPoint inside = settingsWindow->mapToGlobal(QPoint(settingsWindow->width() - 20, settingsWindow->height() - 20));
    ASSERT_TRUE(test::xdotool({"mousemove", QString::number(inside.x()), QString::number(inside.y()), "click", "1"}));
    ASSERT_TRUE(test::waitUntil([&] { return releases.count() > 0; }, 10s)) << "the click did not reach the settings window";
    QGuiApplication::sync();
    above("after a click into the settings window");

    // The stop button takes the click where it is seen.
    QToolButton* stop = controls->controlsView()->stopButton();
    const QPoint button = stop->mapToGlobal(stop->rect().center());
    ASSERT_TRUE(test::xdotool({"mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1"}));
    ASSERT_FALSE(fake.recorders.empty());
    EXPECT_TRUE(test::waitUntil([&] { return fake.recorders.back()->stops == 1; }, 5s));
}

} // namespace

TEST(RecordingWindowsStackingX11, WithoutAWindowManager)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    controlsAndFrameStayAboveTheSettingsWindow(false);
    // The recording's windows go with the next turn of the event loop: not into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(RecordingWindowsStackingX11, UnderOpenbox)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::OpenboxSession wm;
    if (!wm.isRunning())
        GTEST_SKIP() << "needs openbox";
    controlsAndFrameStayAboveTheSettingsWindow(true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
