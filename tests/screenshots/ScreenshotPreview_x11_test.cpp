// The built program end to end on the test X server: hot key, area overlay, drag, the preview,
// marks drawn in the editor, copy and done; then the PNG in the history folder and the picture on
// the clipboard, read back by a second process.
#include "support/AreaCaptureByHotKey.h"
#include "support/ProcessConsole.h"
#include "support/OpenboxSession.h"
#include "support/ProcessSession.h"
#include "support/PatternWindow.h"
#include "support/TrayHost.h"
#include "support/WindowPing.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The picture on the clipboard, served by the running program to another client.
std::optional<QImage> clipboardPicture()
{
    const auto clip = test::run("/usr/bin/xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}, 10s);
    if (!clip.finished || clip.exitCode != 0)
        return std::nullopt;
    return QImage::fromData(clip.output, "png").convertToFormat(QImage::Format_RGB32);
}

// Where the X server puts the named window's contents on the screen. xdotool's geometry of a
// window that a manager framed is off by the frame; the server's own translation is not.
std::optional<QRect> contentsOnScreen(const QString& name)
{
    const std::optional<quint32> id = test::visibleWindowNamed(name);
    if (!id)
        return std::nullopt;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::optional<QRect> rect;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, *id), nullptr), &std::free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
            xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, *id, root, 0, 0), nullptr),
            &std::free);
        if (geometry && origin)
            rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }
    xcb_disconnect(connection);
    return rect;
}

// Whether the window manager has handled what the X server sent it before now.
bool windowManagerCaughtUp()
{
    test::XDisplayFacts x;
    return x.isValid() && x.windowManagerCaughtUp(10s);
}

// What the screen shows in `box`, as the X server has it.
QImage screenPixels(const QRect& box)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, box.x(), box.y(), box.width(), box.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            changed += a.pixel(x, y) != b.pixel(x, y);
    return changed;
}

// The program over a patterned screen, with a tray, its area hot key ctrl+alt+k, and the preview of
// a 400 x 300 capture at (300, 200).
class ScreenshotPreviewX11 : public ::testing::Test {
protected:
    const QRect area{300, 200, 400, 300};

    void openPreview(int pattern, bool withWindowManager = false)
    {
        if (!test::haveDisplay())
            GTEST_SKIP() << "needs the X server";
        if (withWindowManager) {
            wm.emplace();
            if (!wm->isRunning())
                GTEST_SKIP() << "needs openbox";
        }
        if (!QFile::exists("/usr/bin/xclip"))
            GTEST_SKIP() << "needs xclip";
        background = std::make_unique<test::PatternWindow>(QRect(0, 0, 1920, 1080), pattern);
        background->show();
        // With a tray present the program opens no fallback window over the screen.
        tray = std::make_unique<test::TrayHost>();
        test::spin(300ms);

        ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf", "[General]\nscreenshotHotkey=ctrl+alt+k\n"));
        process = session.start();
        console = std::make_unique<test::ProcessConsole>(*process);
        ASSERT_TRUE(console->waitForStart("Successfully registered area hotkey: ctrl+alt+k")) << console->text().toStdString();
        ASSERT_TRUE(session.waitForLog("Application finished launching"));
        ASSERT_TRUE(test::captureAreaByHotKey(*console, "ctrl+alt+k", area));
        std::optional<quint32> id;
        ASSERT_TRUE(test::waitUntil([&] { return (id = test::visibleWindowNamed("400×300")).has_value(); }, 20s))
            << console->text().toStdString();
        preview = *id;
        // The backdrop is outside the manager's stacking: under a manager it would stay above the
        // preview once the capture is taken.
        if (wm)
            background->lower();
        ASSERT_TRUE(test::waitUntil([&] { return previewHasTheKeyboard(); }, 10s)) << "the preview has not the keyboard";
        // Where it is, once it holds still there (a window manager places it after it is shown).
        std::optional<QRect> shown;
        ASSERT_TRUE(test::waitUntil([&] {
            const std::optional<QRect> before = contentsOnScreen("400×300");
            test::spin(200ms);
            return before && before == (shown = contentsOnScreen("400×300"));
        }, 10s));
        window = *shown;
    }

    // The keys typed now go to the preview: the window manager has made it the active window where
    // one runs, and the X server's keyboard focus is in it.
    bool previewHasTheKeyboard()
    {
        return test::keyboardIn(preview) && (!wm || test::XDisplayFacts().activeWindow() == preview);
    }

    // Clicks "Done" at the right end of the tool bar row; the picture it filed in the history folder.
    void done(std::optional<QImage>& filed)
    {
        ASSERT_TRUE(test::xdotool({"mousemove", QString::number(window.right() - 12 - 16), QString::number(window.top() + 20),
                                   "click", "1"}));
        ASSERT_TRUE(console->waitForStart("ScreenshotPreviewWindow: Screenshot saved and copied to clipboard"))
            << console->text().toStdString();
        const QDir historyDir(session.home() + "/Pictures/Kestrova");
        const QStringList files = historyDir.entryList({"screenshot_*.png"}, QDir::Files);
        ASSERT_EQ(files.size(), 1) << historyDir.path().toStdString();
        filed = QImage(historyDir.filePath(files.first())).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(filed->size(), area.size());
    }

    void TearDown() override
    {
        if (process) {
            test::stop(*process);
            EXPECT_EQ(process->exitCode(), 0);
        }
    }

    std::optional<test::OpenboxSession> wm;
    std::unique_ptr<test::PatternWindow> background;
    std::unique_ptr<test::TrayHost> tray;
    test::Session session;
    std::unique_ptr<QProcess> process;
    std::unique_ptr<test::ProcessConsole> console;
    quint32 preview = 0;
    QRect window;
};

} // namespace

TEST_F(ScreenshotPreviewX11, HotKeyAreaDragAnnotateDoneFilesThePngAndFillsTheClipboard)
{
    ASSERT_NO_FATAL_FAILURE(openPreview(3));
    if (IsSkipped())
        return;
    // Centred on the screen, as wide as its tool bars need, the picture at its own size between
    // them and centred across.
    EXPECT_GE(window.width(), 400);
    EXPECT_GT(window.height(), 300 + 40);
    EXPECT_EQ(window.topLeft(), QPoint((1920 - window.width()) / 2, (1080 - window.height()) / 2));

    // An arrow across the middle of the picture (the editor's first tool).
    const int middle = window.top() + 40 + 100;
    const int pictureLeft = window.left() + (window.width() - 400) / 2;
    ASSERT_TRUE(test::xdotool(test::xdotoolDrag({pictureLeft + 100, middle}, {pictureLeft + 300, middle})));
    test::spin(300ms);

    std::optional<QImage> filed;
    ASSERT_NO_FATAL_FAILURE(done(filed));
    EXPECT_TRUE(test::waitUntil([&] { return !test::visibleWindowGeometry("400×300"); }, 5s));

    // The PNG in the history folder: the captured pixels with the arrow over them.
    const QImage captured = background->pattern().copy(area);
    EXPECT_EQ(filed->pixel(5, 5), captured.pixel(5, 5));
    EXPECT_EQ(filed->pixel(390, 290), captured.pixel(390, 290));
    const int changed = differingPixels(*filed, captured);
    EXPECT_GT(changed, 200) << "no arrow in the output";
    EXPECT_LT(changed, filed->width() * filed->height() / 4);

    // The same picture on the clipboard.
    const std::optional<QImage> copied = clipboardPicture();
    ASSERT_TRUE(copied);
    EXPECT_TRUE(*copied == *filed);
}

// Copy (Ctrl+C) puts the annotated picture on the clipboard: the one Done files.
TEST_F(ScreenshotPreviewX11, CopyAfterAnArrowAndARectangleCopiesWhatDoneFiles)
{
    ASSERT_NO_FATAL_FAILURE(openPreview(5));
    if (IsSkipped())
        return;
    // An arrow (the first tool), then a rectangle (the third tool of the bar under the picture:
    // 36-point buttons 4 apart, 12 in from the left, the bar 52 high at the bottom).
    const int pictureTop = window.top() + 40;
    const int pictureLeft = window.left() + (window.width() - 400) / 2;
    ASSERT_TRUE(test::xdotool(test::xdotoolDrag({pictureLeft + 80, pictureTop + 60}, {pictureLeft + 300, pictureTop + 60})));
    test::spin(300ms);
    const QPoint rectangleTool(window.left() + 12 + 2 * (36 + 4) + 18, window.bottom() - 26);
    ASSERT_TRUE(test::xdotool({"mousemove", QString::number(rectangleTool.x()), QString::number(rectangleTool.y()), "click", "1"}));
    test::spin(300ms);
    ASSERT_TRUE(test::xdotool(test::xdotoolDrag({pictureLeft + 120, pictureTop + 150}, {pictureLeft + 260, pictureTop + 240})));
    test::spin(300ms);

    ASSERT_TRUE(test::waitUntil([&] { return previewHasTheKeyboard(); }, 10s)) << "the preview has not the keyboard";
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+c"}));
    ASSERT_TRUE(console->waitForStart("ScreenshotPreviewWindow: Screenshot copied to clipboard")) << console->text().toStdString();
    const std::optional<QImage> copied = clipboardPicture();
    ASSERT_TRUE(copied);

    std::optional<QImage> filed;
    ASSERT_NO_FATAL_FAILURE(done(filed));

    // Both marks are in what Done filed (the arrow alone would leave the rectangle's corner alone).
    const QImage captured = background->pattern().copy(area);
    EXPECT_GT(differingPixels(*filed, captured), 400) << "no marks in the output";
    EXPECT_NE(filed->pixel(120, 150), captured.pixel(120, 150)) << "no rectangle in the output";
    EXPECT_EQ(differingPixels(*copied, *filed), 0) << differingPixels(*copied, captured) << " pixels differ from the bare capture";
}

// Text typed with the text tool and never ended with Return is in what Copy and Done give, as the
// editor shows it: each output stores it first. Also under a window manager, where the window's
// focus is the manager's business too.
struct TypedTextCase {
    const char* name;
    bool withWindowManager;
    bool copyFirst;
};

class TypedTextX11 : public ScreenshotPreviewX11, public ::testing::WithParamInterface<TypedTextCase> {};

INSTANTIATE_TEST_SUITE_P(Outputs, TypedTextX11,
                         ::testing::Values(TypedTextCase{"Done", false, false}, TypedTextCase{"CopyThenDone", false, true},
                                           TypedTextCase{"DoneUnderOpenbox", true, false},
                                           TypedTextCase{"CopyThenDoneUnderOpenbox", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TypedTextX11, TextTypedWithoutReturnIsInWhatCopyAndDoneGive)
{
    const TypedTextCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(openPreview(6, c.withWindowManager));
    if (IsSkipped())
        return;
    // The text tool (the fifth of the bar under the picture), then a click on the picture and
    // "Lost" typed into the field that opens there.
    const int pictureTop = window.top() + 40;
    const int pictureLeft = window.left() + (window.width() - 400) / 2;
    const QPoint textTool(window.left() + 12 + 4 * (36 + 4) + 18, window.bottom() - 26);
    // A click comes once the pointer's arrival is known: openbox drops a click that comes with the
    // pointer's entry into its frame, and Qt a press on a window it has not seen the pointer enter.
    // Each click is handled before the next step.
    const auto click = [&](QPoint at) {
        if (!test::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}))
            return false;
        if (wm && !windowManagerCaughtUp())
            return false;
        return test::handledSoFar(preview) && test::xdotool({"click", "1"}) && test::handledSoFar(preview);
    };
    const QImage captured = background->pattern().copy(area);
    // Where the text is: right of and below the click, within a line of text.
    const QRect textBox(100 - 4, 120 - 8, 160, 60);
    // The place of the text on the screen, as it shows before the field opens there.
    const QRect textBoxOnScreen = textBox.translated(pictureLeft, pictureTop);
    QImage beforeTheField = screenPixels(textBoxOnScreen);
    ASSERT_TRUE(test::waitUntil([&] {
        test::spin(200ms);
        return std::exchange(beforeTheField, screenPixels(textBoxOnScreen)) == beforeTheField;
    }, 10s)) << "the preview is not painted";

    ASSERT_TRUE(click(textTool));
    ASSERT_TRUE(click({pictureLeft + 100, pictureTop + 120}));
    // The field is open with its insertion point shown, which it shows only with the keyboard, and
    // the window has the keyboard: only then do typed keys reach it.
    ASSERT_TRUE(test::waitUntil([&] { return differingPixels(screenPixels(textBoxOnScreen), beforeTheField) > 0; }, 10s))
        << "no text field at the click";
    ASSERT_TRUE(test::waitUntil([&] { return previewHasTheKeyboard(); }, 10s)) << "the preview has not the keyboard";
    ASSERT_TRUE(test::xdotool({"type", "--delay", "60", "Lost"}));
    ASSERT_TRUE(test::handledSoFar(preview));
    const auto holdsTheText = [&](const QImage& picture) -> testing::AssertionResult {
        if (picture.size() != captured.size())
            return testing::AssertionFailure() << "size " << picture.width() << "x" << picture.height();
        int inside = 0, outside = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixel(x, y) != captured.pixel(x, y))
                    ++(textBox.contains(x, y) ? inside : outside);
        if (inside > 40 && outside == 0)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << inside << " px differ from the capture where the text is, " << outside
                                           << " elsewhere";
    };

    std::optional<QImage> copied;
    if (c.copyFirst) {
        const QPoint copy(window.left() + 12 + 32 + 6 + 16, window.top() + 20);
        ASSERT_TRUE(click(copy));
        ASSERT_TRUE(console->waitForStart("ScreenshotPreviewWindow: Screenshot copied to clipboard"))
            << console->text().toStdString();
        copied = clipboardPicture();
        ASSERT_TRUE(copied);
        EXPECT_TRUE(holdsTheText(*copied)) << "the clipboard";
    }
    std::optional<QImage> filed;
    ASSERT_NO_FATAL_FAILURE(done(filed));
    EXPECT_TRUE(holdsTheText(*filed)) << "the filed PNG";
    if (copied) {
        EXPECT_EQ(differingPixels(*copied, *filed), 0);
    }
    const std::optional<QImage> onClipboard = clipboardPicture();
    ASSERT_TRUE(onClipboard);
    EXPECT_TRUE(holdsTheText(*onClipboard)) << "the clipboard after Done";
}
