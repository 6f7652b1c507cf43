#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>

namespace test {

// A frameless window outside any window manager's control that paints a picture whose every pixel
// encodes its position, so a shift, a flip, a channel swap or a veil shows in a byte-for-byte
// comparison.
class PatternWindow : public QWidget {
public:
    explicit PatternWindow(const QRect& geometry, int seed = 0)
        : m_pattern(image(geometry.size(), seed))
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
                       | Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(geometry);
        useAsServerBackground();
    }
    const QImage& pattern() const { return m_pattern; }

    // The picture of a window of `size`; another `seed` gives another picture.
    static QImage image(const QSize& size, int seed = 0)
    {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                line[x] = qRgb((x + seed) & 0xff, y & 0xff, (((x >> 8) << 4) | (y >> 8) | (seed << 7)) & 0xff);
        }
        return image;
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, m_pattern); }

private:
    // On X11 the pattern is also the window's background pixmap: the X server itself paints what
    // another process's window uncovers, at once, and a grab right after never sees what that
    // window left until this process has repainted.
    void useAsServerBackground()
    {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (!connection || m_pattern.isNull())
            return;
        const xcb_window_t window = static_cast<xcb_window_t>(winId());
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, screen->root_depth, pixmap, window, m_pattern.width(), m_pattern.height());
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, pixmap, 0, nullptr);
        constexpr int band = 64; // rows a request: well under the server's request size
        for (int y = 0; y < m_pattern.height(); y += band) {
            const int rows = std::min(band, m_pattern.height() - y);
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, m_pattern.width(), rows, 0, y, 0,
                          screen->root_depth, uint32_t(m_pattern.bytesPerLine() * rows), m_pattern.constScanLine(y));
        }
        xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_free_gc(connection, gc);
        xcb_free_pixmap(connection, pixmap); // the window keeps it as long as it needs it
        xcb_flush(connection);
    }

    QImage m_pattern;
};

} // namespace test
