// The built program at device pixel ratios of 1, 1.25, 1.5 and 2 on the test X server: an area
// dragged with the pointer (xdotool, in device pixels) is filed as exactly the device pixels between
// the press and the release, compared with a picture whose every pixel encodes its position.
#include "screenshots/CaptureTestSupport.h"
#include "support/PatternWindow.h"
#include "support/ProcessConsole.h"
#include "support/ProcessSession.h"
#include "support/TestSupport.h"
#include "support/TrayHost.h"

#include <QDirIterator>
#include <QImage>
#include <QSet>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QRect kScreen(0, 0, 1920, 1080);

QSet<QString> pngFilesUnder(const QString& folder)
{
    QSet<QString> files;
    QDirIterator it(folder, {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next());
    return files;
}

int linesStartingWith(const QString& text, const QString& start)
{
    int n = 0;
    for (const QString& line : text.split('\n'))
        n += line.startsWith(start);
    return n;
}

// Where a picture of the pattern starts, read from the pattern's encoding of its first pixel.
QString origin(const QImage& image)
{
    if (image.isNull())
        return QStringLiteral("nothing");
    const QRgb p = image.pixel(0, 0);
    return QStringLiteral("%1,%2").arg(qRed(p) + ((qBlue(p) >> 4) << 8)).arg(qGreen(p) + ((qBlue(p) & 0xf) << 8));
}

} // namespace

TEST(ScaledAreaCaptureX11, TheFiledPictureIsTheDevicePixelsBetweenPressAndRelease)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    // A tray, so that the program does not open its settings window over the screen.
    test::TrayHost tray;
    ASSERT_TRUE(tray.running());
    // The screen the user captures, shown by this process at a ratio of 1.
    test::PatternWindow backdrop(kScreen);
    backdrop.show();
    // Mapped on the server, which paints the pattern itself as the window's background.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto shown = test::visibleWindows();
        return std::any_of(shown.begin(), shown.end(), [&](const test::VisibleWindow& w) { return w.id == backdrop.winId(); });
    }, 10s));

    const struct {
        QPoint press, release;
    } drags[] = {
        {{601, 401}, {1201, 801}},
        {{100, 101}, {1000, 702}},
        {{1001, 601}, {1600, 1000}},
        {{1200, 800}, {600, 400}},
        {{333, 222}, {778, 555}},
    };
    for (const char* ratio : {"1", "1.25", "1.5", "2"}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        test::Session session;
        ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf", "[General]\nscreenshotHotkey=ctrl+alt+k\n"));
        auto process = session.start({{"QT_SCALE_FACTOR", ratio}});
        test::ProcessConsole console(*process);
        ASSERT_TRUE(console.waitForStart("Successfully registered area hotkey: ctrl+alt+k")) << console.text().toStdString();
        ASSERT_TRUE(session.waitForLog("Application finished launching"));
        auto readConsole = [&] { console.waitForStart(QString(), 0ms); return console.text(); };

        int captures = 0;
        for (const auto& drag : drags) {
            SCOPED_TRACE(testing::Message() << drag.press.x() << "," << drag.press.y() << " -> " << drag.release.x() << ","
                                            << drag.release.y());
            ++captures;
            const QSet<QString> before = pngFilesUnder(session.home());
            ASSERT_TRUE(test::xdotool({"mousemove", "960", "1060"}));
            ASSERT_TRUE(test::xdotool({"key", "ctrl+alt+k"}));
            // Written once the overlay is shown and has asked for keyboard and pointer, answered by the
            // X server: the press of the drag is the overlay's.
            ASSERT_TRUE(test::waitUntil(
                [&] { return linesStartingWith(readConsole(), "ScreenCaptureWindow: Created new capture window") >= captures; }, 20s))
                << console.text().toStdString();
            ASSERT_TRUE(test::xdotool(test::xdotoolDrag(drag.press, drag.release)));
            ASSERT_TRUE(test::waitUntil(
                [&] { return linesStartingWith(readConsole(), "ScreenCaptureWindow: Calling completion with image: true") >= captures; },
                20s))
                << console.text().toStdString();
            // Return is Done, once the preview has the keyboard: the picture is filed and the preview
            // closes.
            std::optional<quint32> preview;
            ASSERT_TRUE(test::waitUntil([&] { return (preview = test::visibleWindowNamed("Скриншот")) && test::keyboardIn(*preview); }, 20s))
                << (preview ? "the preview has not the keyboard" : "no preview");
            ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "Return"}));
            QSet<QString> filed;
            ASSERT_TRUE(test::waitUntil([&] { return !(filed = pngFilesUnder(session.home()) - before).isEmpty(); }, 10s))
                << console.text().toStdString();
            ASSERT_EQ(filed.size(), 1);
            ASSERT_TRUE(test::waitUntil([] { return !test::visibleWindowNamed("Скриншот").has_value(); }, 5s));

            const QRect between(QPoint(std::min(drag.press.x(), drag.release.x()), std::min(drag.press.y(), drag.release.y())),
                                QSize(std::abs(drag.press.x() - drag.release.x()), std::abs(drag.press.y() - drag.release.y())));
            QImage picture;
            ASSERT_TRUE(test::waitUntil([&] { return !(picture = QImage(*filed.begin())).isNull(); }, 5s));
            picture = picture.convertToFormat(QImage::Format_RGB32);
            const QImage want = backdrop.pattern().copy(between);
            EXPECT_EQ(picture.size(), want.size()) << "taken from " << origin(picture).toStdString();
            int differing = 0;
            for (int y = 0; y < std::min(picture.height(), want.height()); ++y)
                for (int x = 0; x < std::min(picture.width(), want.width()); ++x)
                    differing += picture.pixel(x, y) != want.pixel(x, y);
            EXPECT_EQ(differing, 0) << "taken from " << origin(picture).toStdString();
        }
        test::stop(*process);
        EXPECT_EQ(process->exitCode(), 0);
    }
}
