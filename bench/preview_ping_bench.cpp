// The built program on an X server of its own with a 3840x2160 screen: an area capture of the
// whole screen, then its upload (the tool bar's upload item) over FTP to a local server (pyftpdlib on 127.0.0.1), five
// times. During each upload, until the preview closes after it, the preview window is asked
// _NET_WM_PING again and again, as a window manager asks a window it suspects of hanging; the
// program's GUI thread answers each one. The longest answer time is the longest the user would
// have waited on the window.
//
// Target: median and max <= 16 ms (one frame at 60 Hz).
#include "PlainThreadProbe.h"
#include "../tests/support/WindowPing.h"
#include "app/KeychainService.h"
#include "app/SecureCredentials.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// The program's console, read as it comes.
class Console {
public:
    explicit Console(QProcess& process)
        : m_process(process)
    {
    }
    // True once a line starting with `prefix` came after the ones already seen by earlier calls.
    bool waitFor(const QString& prefix, int timeoutMs = 20000)
    {
        return waitUntil([&] {
            m_text += QString::fromUtf8(m_process.readAllStandardOutput());
            const qsizetype at = m_text.indexOf(prefix, m_from);
            if (at < 0)
                return false;
            m_from = at + prefix.size();
            return true;
        }, timeoutMs);
    }
    const QString& text() const { return m_text; }

private:
    QProcess& m_process;
    QString m_text;
    qsizetype m_from = 0;
};

// The X side: pings to a window (test::WindowPing), and what the bench paints and reads there.
class PingProbe : public test::WindowPing {
public:
    explicit PingProbe(const QByteArray& display)
        : WindowPing(display.constData())
    {
    }

    // A screenshot-like picture on the root window, where nothing else covers it: flat areas,
    // gradients and noise, so PNG has real work to do with its capture.
    void paintRoot()
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection())).data;
        const xcb_pixmap_t pixmap = xcb_generate_id(connection());
        xcb_create_pixmap(connection(), screen->root_depth, pixmap, root(), kWidth, kHeight);
        const xcb_gcontext_t gc = xcb_generate_id(connection());
        xcb_create_gc(connection(), gc, pixmap, 0, nullptr);
        std::mt19937 rng(7);
        constexpr int strip = 64;
        std::vector<uint32_t> pixels(size_t(kWidth) * strip);
        for (int top = 0; top < kHeight; top += strip) {
            const int rows = std::min(strip, kHeight - top);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const int row = top + y;
                    const bool noisy = (x / 240 + row / 270) % 3 == 0;
                    const uint32_t r = noisy ? rng() & 0xff : uint32_t(x * 255 / kWidth);
                    const uint32_t g = noisy ? rng() & 0xff : uint32_t(row * 255 / kHeight);
                    pixels[size_t(y) * kWidth + x] = (r << 16) | (g << 8) | 0x60;
                }
            xcb_put_image(connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, kWidth, uint16_t(rows), 0, int16_t(top), 0,
                          screen->root_depth, uint32_t(rows * kWidth * 4), reinterpret_cast<const uint8_t*>(pixels.data()));
        }
        xcb_change_window_attributes(connection(), root(), XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_clear_area(connection(), 0, root(), 0, 0, 0, 0);
        xcb_free_gc(connection(), gc);
        xcb_free_pixmap(connection(), pixmap);
        std::free(xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr));
    }

    // Where the window's contents begin on the screen.
    QPoint origin(xcb_window_t window)
    {
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> reply(
            xcb_translate_coordinates_reply(connection(), xcb_translate_coordinates(connection(), window, root(), 0, 0), nullptr),
            &std::free);
        return reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint();
    }

    bool isViewable(xcb_window_t window)
    {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(connection(), xcb_get_window_attributes(connection(), window), nullptr), &std::free);
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }
};

bool xdotool(const QByteArray& display, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(display));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("/usr/bin/xdotool"), arguments);
    if (!process.waitForFinished(20000))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

int fail(const char* what, const QString& detail = {})
{
    std::printf("preview_ping_bench: %s\n%s", what, qPrintable(detail.right(3000)));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    // The X server, with a screen of 4K.
    QProcess xvfb;
    xvfb.setStandardErrorFile(QProcess::nullDevice());
    xvfb.start(QStringLiteral("/usr/bin/Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                 QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                                                 QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray number;
    if (!waitUntil([&] {
            number += xvfb.readAllStandardOutput();
            return number.contains('\n') || xvfb.state() == QProcess::NotRunning;
        }, 10000)
        || !number.contains('\n'))
        return fail("Xvfb did not start");
    const QByteArray display = ':' + number.trimmed();
    PingProbe probe(display);
    if (!probe.isValid())
        return fail("no connection to the X server");
    probe.paintRoot();

    // The FTP server and the program's settings and password, in a home of its own.
    QTemporaryDir home;
    QTemporaryDir root;
    QFile passwordFile(home.path() + QStringLiteral("/ftp-password"));
    passwordFile.open(QIODevice::WriteOnly);
    passwordFile.write("bench-password");
    passwordFile.close();
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KESTROVA_SOURCE_DIR "/tests/fakes/ftp_server.py"), QStringLiteral("--root"), root.path(),
                  QStringLiteral("--user"), QStringLiteral("bench"), QStringLiteral("--password-file"), passwordFile.fileName(),
                  QStringLiteral("--lifetime"), QStringLiteral("300")});
    QByteArray portLine;
    if (!waitUntil([&] {
            portLine += server.readAllStandardOutput();
            return portLine.contains('\n') || server.state() == QProcess::NotRunning;
        }, 10000)
        || !portLine.startsWith("PORT "))
        return fail("the FTP server did not start");
    const int port = portLine.mid(5).trimmed().toInt();

    for (const char* sub : {"state", "config/Kestrova", "run"})
        QDir().mkpath(home.path() + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(home.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile config(home.path() + QStringLiteral("/config/Kestrova/Kestrova.conf"));
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral("[General]\nscreenshotHotkey=ctrl+alt+k\nuploadProvider=ssh\nlastUsedUploadProvider=ssh\n"
                                "ftpHost=127.0.0.1\nftpPort=%1\nftpUsername=bench\nuseSFTP=false\nftpDirectory=shots\n"
                                "baseURL=https://bench.example.test\n")
                     .arg(port)
                     .toUtf8());
    config.close();
    SecureCredentials credentials;
    credentials.ftpPasswords.insert(SecureCredentials::passwordKey(QStringLiteral("bench"), QStringLiteral("127.0.0.1")),
                                    QStringLiteral("bench-password"));
    QString keychainError;
    if (!KeychainService::shared().saveSecureBytes(KeychainService::credentialsAccount, credentials.toJson(), &keychainError))
        return fail("the password could not be stored in the session's keyring: ", keychainError);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(KESTROVA_BINARY), {});
    Console console(program);
    const auto stopAll = [&] {
        program.terminate();
        program.waitForFinished(10000);
        server.closeWriteChannel();
        server.waitForFinished(3000);
        xvfb.terminate();
        xvfb.waitForFinished(3000);
    };
    if (!console.waitFor(QStringLiteral("Successfully registered area hotkey: ctrl+alt+k"))) {
        stopAll();
        return fail("the program did not start", console.text());
    }
    QThread::msleep(1000);

    constexpr int runs = 5;
    std::vector<double> longest;
    std::vector<int> counts;
    std::vector<double> plainLongest;
    for (int i = 0; i < runs; ++i) {
        // An area capture of the whole screen, as the user drags it.
        if (!xdotool(display, {QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")})
            || !xdotool(display, {QStringLiteral("key"), QStringLiteral("ctrl+alt+k")})
            || !console.waitFor(QStringLiteral("ScreenCaptureWindow: Setting up overlay for frame: "))) {
            stopAll();
            return fail("no capture overlay", console.text());
        }
        QThread::msleep(700);
        QStringList drag{QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("mousedown"),
                         QStringLiteral("1")};
        for (int step = 1; step <= 4; ++step)
            drag << QStringLiteral("mousemove") << QString::number(kWidth * step / 4) << QString::number(kHeight * step / 4)
                 << QStringLiteral("sleep") << QStringLiteral("0.05");
        drag << QStringLiteral("mouseup") << QStringLiteral("1");
        if (!xdotool(display, drag) || !console.waitFor(QStringLiteral("ScreenCaptureWindow: Calling completion with image: true"))) {
            stopAll();
            return fail("no capture", console.text());
        }
        QByteArray ids;
        if (!waitUntil([&] { return xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                      QStringLiteral("--name"), QStringLiteral("Скриншот —")},
                                            &ids); },
                       10000)) {
            stopAll();
            return fail("no preview window", console.text());
        }
        const xcb_window_t window = ids.trimmed().split('\n').last().toUInt();
        // The upload item's main part: the third item of the bar over the picture, after the two
        // 32-point buttons and a space (12 in, 6 apart, the space 8 wide).
        const QPoint upload = probe.origin(window) + QPoint(12 + 32 + 6 + 32 + 6 + 8 + 6 + 30, 20);
        if (!xdotool(display, {QStringLiteral("mousemove"), QString::number(upload.x()), QString::number(upload.y())})) {
            stopAll();
            return fail("xdotool failed");
        }
        QThread::msleep(1000);

        // The upload, and pings until the preview closes after it.
        const int filesBefore = int(QDir(root.path() + QStringLiteral("/shots")).entryList(QDir::Files).size());
        if (!xdotool(display, {QStringLiteral("click"), QStringLiteral("1")})) {
            stopAll();
            return fail("xdotool failed");
        }
        bench::PlainThreadProbe plain; // the machine's own share of a stall
        const auto start = Clock::now();
        double worst = 0;
        int answered = 0;
        while (probe.isViewable(window) && msSince(start) < 60000) {
            const std::optional<double> answer = probe.ping({window}, std::chrono::milliseconds(2000));
            if (!answer)
                break; // gone between the check and the ping, or not answering at all
            worst = std::max(worst, *answer);
            ++answered;
            QThread::usleep(500);
        }
        plainLongest.push_back(plain.stop());
        const int filesAfter = int(QDir(root.path() + QStringLiteral("/shots")).entryList(QDir::Files).size());
        if (filesAfter != filesBefore + 1) {
            stopAll();
            QFile log(home.path() + QStringLiteral("/state/Kestrova/kestrova.log"));
            log.open(QIODevice::ReadOnly);
            return fail(qPrintable(QStringLiteral("the upload did not arrive (%1 pings answered)\n").arg(answered)), console.text() + QString::fromUtf8(log.readAll()));
        }
        longest.push_back(worst);
        counts.push_back(answered);
        if (!waitUntil([&] { return !probe.isViewable(window); }, 10000)) {
            stopAll();
            return fail("the preview did not close after the upload", console.text());
        }
        QThread::msleep(500);
    }
    stopAll();

    std::vector<double> sorted = longest;
    std::sort(sorted.begin(), sorted.end());
    const QStringList stored = QDir(root.path() + QStringLiteral("/shots")).entryList(QDir::Files);
    const qint64 bytes = stored.isEmpty() ? 0 : QFileInfo(root.path() + QStringLiteral("/shots/") + stored.first()).size();
    std::printf("The program, %d captures of a %dx%d screen uploaded over FTP to 127.0.0.1, PNG %.1f MB\n", runs, kWidth,
                kHeight, bytes / 1e6);
    std::printf("  longest _NET_WM_PING answer of the preview during an upload: median %.1f ms, max %.1f ms (target <= 16 ms)\n",
                sorted[sorted.size() / 2], sorted.back());
    std::sort(plainLongest.begin(), plainLongest.end());
    std::printf("    for comparison, the longest 1 ms sleep of a plain thread meanwhile: median %.1f ms, max %.1f ms\n",
                plainLongest[plainLongest.size() / 2], plainLongest.back());
    std::printf("  pings answered per upload: median %d\n", [&] {
        std::vector<int> c = counts;
        std::sort(c.begin(), c.end());
        return c[c.size() / 2];
    }());
    return 0;
}
