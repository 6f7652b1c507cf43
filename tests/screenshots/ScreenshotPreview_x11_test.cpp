// The built program end to end on the test X server: hot key, area overlay, drag, the preview,
// marks drawn in the editor, copy and done; then the PNG in the history folder and the picture on
// the clipboard, read back by a second process.
#include "support/AreaCaptureByHotKey.h"
#include "support/ProcessConsole.h"
#include "support/ProcessSession.h"
#include "support/PatternWindow.h"
#include "support/TrayHost.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <optional>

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

    void openPreview(int pattern)
    {
        if (!test::haveDisplay())
            GTEST_SKIP() << "needs the X server";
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
        std::optional<QRect> shown;
        ASSERT_TRUE(test::waitUntil([&] { return (shown = test::visibleWindowGeometry("400×300")).has_value(); }, 10s))
            << console->text().toStdString();
        test::spin(500ms);
        shown = test::visibleWindowGeometry("400×300");
        ASSERT_TRUE(shown);
        window = *shown;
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

    std::unique_ptr<test::PatternWindow> background;
    std::unique_ptr<test::TrayHost> tray;
    test::Session session;
    std::unique_ptr<QProcess> process;
    std::unique_ptr<test::ProcessConsole> console;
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
