// Screenshot capture figures on the X display: the full-screen grab, the time from the area hot
// key (pressed through XTest) to the overlay on screen, and from mouse-up to the image in the
// completion (the two deliberate 50 ms pauses taken out). Run under scripts/headless (Xvfb 1920x1080).
#include "app/HotKeyManager.h"
#include "app/PermissionsManager.h"
#include "platform/NotificationCenter.h"
#include "platform/PixelGrabber.h"
#include "screenshots/ScreenCapture.h"
#include "screenshots/ScreenCaptureWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kDeliberatePauseMs = 50.0;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
    double median = 0, p95 = 0, max = 0;
};

Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)], values.back()};
}

void spinUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// A white root window: the backdrop belongs to no window of ours, so the capture, which takes our
// windows off the screen first, leaves it alone and the first change seen is the overlay's.
class WhiteRoot {
public:
    WhiteRoot()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        paint(XCB_CW_BACK_PIXEL, screen->white_pixel);
    }
    ~WhiteRoot()
    {
        paint(XCB_CW_BACK_PIXMAP, XCB_BACK_PIXMAP_NONE);
        xcb_disconnect(m_connection);
    }

private:
    void paint(uint32_t mask, uint32_t value)
    {
        xcb_change_window_attributes(m_connection, m_root, mask, &value);
        xcb_clear_area(m_connection, 0, m_root, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
};

// The X server's own copy into shared memory, without our conversion: the floor for a grab.
std::vector<double> rawShmGrabs(int count)
{
    std::vector<double> out;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const size_t bytes = static_cast<size_t>(screen->width_in_pixels) * screen->height_in_pixels * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* memory = shmat(id, nullptr, 0);
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_shm_attach(c, seg, id, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    shmctl(id, IPC_RMID, nullptr);
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        std::free(xcb_shm_get_image_reply(c,
                                          xcb_shm_get_image(c, screen->root, 0, 0, screen->width_in_pixels,
                                                            screen->height_in_pixels, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                                          nullptr));
        out.push_back(ms(Clock::now() - start));
    }
    xcb_shm_detach(c, seg);
    shmdt(memory);
    xcb_disconnect(c);
    return out;
}

// Watches one screen pixel from its own connection and notes when it stops being white.
class PixelWatcher {
public:
    void start(QPoint at)
    {
        m_changedAt.store(Clock::time_point::min().time_since_epoch().count());
        m_stop = false;
        m_thread = std::thread([this, at] {
            auto grabber = platform::PixelGrabber::create();
            while (!m_stop) {
                const QImage pixel = grabber->grab(QRect(at, QSize(1, 1)));
                if (!pixel.isNull() && pixel.pixel(0, 0) != qRgb(255, 255, 255)) {
                    m_changedAt.store(Clock::now().time_since_epoch().count());
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    std::optional<Clock::time_point> changedAt() const
    {
        const auto value = m_changedAt.load();
        if (value == Clock::time_point::min().time_since_epoch().count())
            return std::nullopt;
        return Clock::time_point(Clock::duration(value));
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    ~PixelWatcher() { stop(); }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<Clock::rep> m_changedAt{0};
};

ScreenCaptureWindow* openOverlay()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<ScreenCaptureWindow*>(widget); window && window->isVisible() && !window->isCompleted())
            return window;
    return nullptr;
}

void fake(xcb_connection_t* c, xcb_window_t root, uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0)
{
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, root, x, y, 0);
    xcb_flush(c);
}

xcb_keycode_t keycode(xcb_key_symbols_t* symbols, xcb_keysym_t keysym)
{
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The capture's console lines would drown the figures.
    std::FILE* console = std::fopen("/dev/null", "w");
    const int figures = dup(fileno(stdout));
    std::FILE* out = fdopen(figures, "w");
    auto quietConsole = [&] { dup2(fileno(console), fileno(stdout)); };
    auto print = [&](const char* format, auto... args) {
        std::fprintf(out, format, args...);
        std::fflush(out);
    };

    QString error;
    auto grabber = platform::PixelGrabber::create(&error);
    if (!grabber) {
        std::fprintf(stderr, "capture_bench: %s\n", qPrintable(error));
        return 1;
    }
    const QRect root = grabber->rootGeometry();
    print("capture_bench on a %dx%d X screen (%s)\n", root.width(), root.height(),
          grabber->usesShm() ? "MIT-SHM available" : "no MIT-SHM");

    WhiteRoot background;
    spinUntil([&] { return grabber->grab(QRect(5, 5, 1, 1)).pixel(0, 0) == qRgb(255, 255, 255); });

    // 1. Full-screen grabs.
    std::vector<double> shm, plain;
    QImage frame(root.size(), QImage::Format_RGB32);
    for (int i = 0; i < 120; ++i) {
        const auto start = Clock::now();
        grabber->grabInto(root, frame);
        if (i >= 20) // warm-up: segment allocation, page faults
            shm.push_back(ms(Clock::now() - start));
    }
    grabber->setUseShm(false);
    for (int i = 0; i < 30; ++i) {
        const auto start = Clock::now();
        grabber->grabInto(root, frame);
        plain.push_back(ms(Clock::now() - start));
    }
    grabber->setUseShm(true);
    std::vector<double> fresh;
    for (int i = 0; i < 30; ++i) {
        const auto start = Clock::now();
        const QImage image = grabber->grab(root);
        fresh.push_back(ms(Clock::now() - start));
    }
    auto show = [&](const char* what, const std::vector<double>& values, const char* target) {
        const Stats s = stats(values);
        print("%-60s median %6.2f ms  p95 %6.2f ms  max %6.2f ms  (n=%zu)  %s\n", what, s.median, s.p95, s.max,
              values.size(), target);
    };
    show("PixelGrabber full screen, MIT-SHM, into a reused image", shm, "[target median <= 5 ms]");
    show("PixelGrabber full screen, MIT-SHM, new image each time", fresh, "");
    show("PixelGrabber full screen, plain GetImage", plain, "");
    const std::vector<double> raw = rawShmGrabs(100);
    show("X server's own SHM copy (xcb_shm_get_image round trip)", raw, "");
    print("%-60s %.2f (medians, %.2f ms / %.2f ms)\n", "PixelGrabber full screen / X server's own copy", stats(shm).median / stats(raw).median,
          stats(shm).median, stats(raw).median);

    // 2. Hot key to overlay and 3. mouse-up to image, through the real hot keys and ScreenCapture.
    quietConsole();
    PermissionsManager permissions;
    ScreenCapture capture;
    capture.permissionsManager = &permissions;
    xcb_connection_t* input = xcb_connect(nullptr, nullptr);
    const xcb_window_t rootWindow = xcb_setup_roots_iterator(xcb_get_setup(input)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(input);
    const xcb_keycode_t control = keycode(symbols, 0xffe3 /* Control_L */);
    const xcb_keycode_t alt = keycode(symbols, 0xffe9 /* Alt_L */);
    const xcb_keycode_t key = keycode(symbols, 'k');
    xcb_key_symbols_free(symbols);
    HotKeyManager& hotKeys = HotKeyManager::shared();
    hotKeys.updateHotkeys(QStringLiteral("ctrl+alt+k"), QString(), QString());
    if (!hotKeys.registeredIDs().contains(HotKeyManager::areaHotKeyID.id) || !control || !alt || !key) {
        print("capture_bench: the area hot key ctrl+alt+k could not be registered\n");
        return 1;
    }
    // Routed as the application delegate routes it: the notification starts an area capture.
    bool done = false;
    std::optional<Clock::time_point> notifiedAt;
    Clock::time_point completedAt;
    std::optional<QImage> image;
    QObject routing;
    platform::NotificationCenter::defaultCenter().addObserver(NotificationName::captureScreenHotKey, &routing,
                                                              [&](const platform::Notification&) {
                                                                  notifiedAt = Clock::now();
                                                                  capture.captureScreen([&](std::optional<QImage> result) {
                                                                      completedAt = Clock::now();
                                                                      image = std::move(result);
                                                                      done = true;
                                                                  });
                                                              });
    fake(input, rootWindow, XCB_MOTION_NOTIFY, 0, 960, 540);

    std::vector<double> toNotification, toOverlay, toImage, chainOnly;
    const int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        PixelWatcher watcher;
        watcher.start(QPoint(5, 5));
        done = false;
        notifiedAt.reset();
        image.reset();
        fake(input, rootWindow, XCB_KEY_PRESS, control);
        fake(input, rootWindow, XCB_KEY_PRESS, alt);
        const auto pressed = Clock::now();
        fake(input, rootWindow, XCB_KEY_PRESS, key);
        fake(input, rootWindow, XCB_KEY_RELEASE, key);
        fake(input, rootWindow, XCB_KEY_RELEASE, alt);
        fake(input, rootWindow, XCB_KEY_RELEASE, control);
        spinUntil([&] { return watcher.changedAt().has_value(); });
        watcher.stop();
        if (notifiedAt)
            toNotification.push_back(ms(*notifiedAt - pressed));
        if (const auto seen = watcher.changedAt())
            toOverlay.push_back(ms(*seen - pressed) - kDeliberatePauseMs);
        ScreenCaptureWindow* window = nullptr;
        spinUntil([&] { return (window = openOverlay()) && window->hasInputGrabs(); });
        if (!window)
            break;

        fake(input, rootWindow, XCB_MOTION_NOTIFY, 0, 100, 100);
        fake(input, rootWindow, XCB_BUTTON_PRESS, 1);
        fake(input, rootWindow, XCB_MOTION_NOTIFY, 0, 1900, 1060);
        spinUntil([&] { return window->currentRect().width() >= 1800; });
        const auto released = Clock::now();
        fake(input, rootWindow, XCB_BUTTON_RELEASE, 1);
        spinUntil([&] { return done; });
        if (done && image)
            toImage.push_back(ms(completedAt - released) - kDeliberatePauseMs);
        fake(input, rootWindow, XCB_MOTION_NOTIFY, 0, 960, 540);
        spinUntil([] { return openOverlay() == nullptr; }, 1000);
        // Let the white background repaint before the next round.
        spinUntil([&] { return grabber->grab(QRect(5, 5, 1, 1)).pixel(0, 0) == qRgb(255, 255, 255); }, 2000);
    }
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        ScreenCaptureWindow::captureScreenRectStatic(QRect(100, 100, 1800, 960), std::nullopt);
        chainOnly.push_back(ms(Clock::now() - start));
    }
    xcb_disconnect(input);
    hotKeys.updateHotkeys(QString(), QString(), QString());

    show("Area hot key -> capture notification", toNotification, "");
    show("Area hot key -> overlay on screen (minus the 50 ms pause)", toOverlay, "[target <= 100 ms]");
    show("Mouse-up -> image in the completion (minus the 50 ms pause)", toImage, "[target <= 100 ms]");
    show("Capture chain alone, 1800x960 area (method 1)", chainOnly, "");
    const bool ok = stats(shm).median <= 5.0 && toOverlay.size() == rounds && stats(toOverlay).max <= 100.0
        && toImage.size() == rounds && stats(toImage).max <= 100.0;
    print("%s\n", ok ? "capture_bench: all targets met" : "capture_bench: TARGET MISSED");
    std::fclose(console);
    return ok ? 0 : 1;
}
