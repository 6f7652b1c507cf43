// The overlay's drawing at device pixel ratios above 1: the clear hole is exactly the selected
// device pixels and the outline straddles their edge evenly, as the capture reads them.
#include "screenshots/CaptureOverlayView.h"
#include "screenshots/CaptureTestSupport.h"
#include "screenshots/ScreenCaptureWindow.h"
#include "support/PatternWindow.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QSize kPixels(480, 320);

// The view over `backdrop` (a picture of the screen in device pixels) with `selected` framed,
// rendered at `ratio` into device pixels.
QImage render(const QImage& backdrop, double ratio, const QRect& selected)
{
    QImage frozen = backdrop;
    frozen.setDevicePixelRatio(ratio);
    CaptureOverlayView view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(qRound(kPixels.width() / ratio), qRound(kPixels.height() / ratio));
    view.setFrozenBackground(frozen);
    view.setSelectionRect(ScreenCaptureWindow::windowPixelsToSelection(selected, ratio));
    QImage out(kPixels, QImage::Format_RGB32);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::magenta);
    view.render(&out);
    out.setDevicePixelRatio(1.0);
    return out;
}

int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

const struct {
    double ratio;
    QRect selected;
} kCases[] = {
    {1.0, {101, 51, 200, 150}},  {1.25, {101, 51, 199, 151}}, {1.25, {100, 50, 200, 150}}, {1.5, {101, 51, 200, 150}},
    {1.5, {100, 50, 201, 151}}, {1.5, {99, 101, 301, 99}},    {2.0, {101, 51, 199, 149}},  {2.0, {100, 50, 200, 150}},
};

} // namespace

TEST(CaptureOverlayView, TheOutlineIsCentredOnTheEdgeOfTheSelectedPixels)
{
    // Over black the veil and the hole are black too: only the outline shows, its coverage as its
    // brightness. Across each edge it is the same on both sides of the line between the last pixel
    // outside and the first inside, and it is 2 points wide.
    const QImage black = [] {
        QImage image(kPixels, QImage::Format_RGB32);
        image.fill(Qt::black);
        return image;
    }();
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.ratio << ": " << c.selected.x() << "," << c.selected.y() << " "
                                        << c.selected.width() << "x" << c.selected.height());
        const QImage shown = render(black, c.ratio, c.selected);
        const int reach = static_cast<int>(std::ceil(c.ratio)); // pixels the pen's half touches
        const int midX = c.selected.x() + c.selected.width() / 2, midY = c.selected.y() + c.selected.height() / 2;
        // Each edge as the line's position and the step that leads outward.
        const struct {
            QPoint firstOutside;
            QPoint outward;
        } edges[] = {
            {{c.selected.x() - 1, midY}, {-1, 0}},
            {{c.selected.x() + c.selected.width(), midY}, {1, 0}},
            {{midX, c.selected.y() - 1}, {0, -1}},
            {{midX, c.selected.y() + c.selected.height()}, {0, 1}},
        };
        for (const auto& e : edges) {
            const QPoint firstInside = e.firstOutside - e.outward;
            EXPECT_GT(qBlue(shown.pixel(e.firstOutside)), 200) << "no outline outside at " << e.firstOutside.x() << "," << e.firstOutside.y();
            EXPECT_GT(qBlue(shown.pixel(firstInside)), 200) << "no outline inside at " << firstInside.x() << "," << firstInside.y();
            for (int k = 0; k <= reach; ++k) {
                const QPoint out = e.firstOutside + e.outward * k, in = firstInside - e.outward * k;
                EXPECT_LE(channelDistance(shown.pixel(out), shown.pixel(in)), 3)
                    << "uneven at " << out.x() << "," << out.y() << " and " << in.x() << "," << in.y();
            }
            EXPECT_EQ(shown.pixel(e.firstOutside + e.outward * reach), qRgb(0, 0, 0));
            EXPECT_EQ(shown.pixel(firstInside - e.outward * reach), qRgb(0, 0, 0));
        }
    }
}

TEST(CaptureOverlayView, TheHoleShowsTheScreenUnveiledExactlyOverTheSelectedPixels)
{
    const QImage pattern = test::PatternWindow::image(kPixels);
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.ratio << ": " << c.selected.x() << "," << c.selected.y() << " "
                                        << c.selected.width() << "x" << c.selected.height());
        const QImage shown = render(pattern, c.ratio, c.selected);
        const int reach = static_cast<int>(std::ceil(c.ratio));
        // Inside the outline: the screen as it is, pixel for pixel.
        const QRect inner = c.selected.adjusted(reach, reach, -reach, -reach);
        EXPECT_TRUE(shown.copy(inner) == pattern.copy(inner));
        // Beyond it: veiled (where the veil can be told from the screen: not on near-black pixels).
        const QRect outer = c.selected.adjusted(-reach, -reach, reach, reach);
        int unveiled = 0;
        for (int y = 0; y < kPixels.height(); ++y)
            for (int x = 0; x < kPixels.width(); ++x)
                if (!outer.contains(x, y) && channelDistance(pattern.pixel(x, y), qRgb(0, 0, 0)) >= 8
                    && shown.pixel(x, y) == pattern.pixel(x, y))
                    ++unveiled;
        EXPECT_EQ(unveiled, 0);
    }
}
