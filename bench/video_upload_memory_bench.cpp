// Resident memory of the video preview while it uploads a 1 GiB recording, to the cloud's local
// stand-in (tests/fakes/cloud_api.py) and to a local FTP server (pyftpdlib), each on 127.0.0.1. The
// recording is a real MP4 of one second (ffmpeg, moov first) grown to 1 GiB: a sparse tail, read
// as zeros, that the preview accepts as the MP4 its first bytes say it is.
//
// The process's VmRSS is sampled every 5 ms from the start of the upload to its end; the figure is
// the peak over the resident memory just before it.
//
// Target: the upload adds less than 64 MiB, whatever the recording's size: the file is sent from
// disk as the transfer takes it, never read whole.
#include "app/AppState.h"
#include "cloud/APIClient.h"
#include "platform/InMemoryKeychain.h"
#include "video/VideoAlertPresenter.h"
#include "video/VideoPreviewWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr qint64 kRecordingBytes = qint64(1) << 30;

// VmRSS of this process in MiB.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// The highest VmRSS while it lives.
class PeakSampler {
public:
    PeakSampler()
        : m_thread([this] {
            while (!m_stop) {
                const double now = residentMiB();
                double seen = m_peak.load();
                while (now > seen && !m_peak.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~PeakSampler() { stop(); }
    double stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_peak{0};
    std::thread m_thread;
};

class QuietAlerts : public VideoAlertPresenter {
public:
    void present(QWidget*, const Alert& alert) override { texts << alert.informativeText; }
    QStringList texts;
};

// A fake of tests/fakes/ started on 127.0.0.1: its port from its "PORT <n>" line, 0 when it did not come up.
int startFake(QProcess& process, const QStringList& arguments)
{
    process.start(QStringLiteral("/usr/bin/python3"), arguments);
    QByteArray line;
    QElapsedTimer wait;
    wait.start();
    while (!line.contains('\n') && wait.elapsed() < 10000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(200);
        line += process.readAllStandardOutput();
    }
    return line.startsWith("PORT ") ? line.mid(5).trimmed().toInt() : 0;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// The size of the file of the last upload the cloud's stand-in took, as it counted it.
qint64 cloudStoredBytes(int port)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/__fake/requests").arg(port))));
    waitUntil([reply] { return reply->isFinished(); }, 10000);
    const QJsonArray requests = QJsonDocument::fromJson(reply->readAll()).array();
    delete reply;
    return requests.isEmpty() ? -1 : requests.last().toObject().value("multipart").toObject().value("size").toInteger(-1);
}

// The size of the one file the FTP server stored.
qint64 ftpStoredBytes(const QString& root)
{
    const QFileInfoList files = QDir(root + QStringLiteral("/clips")).entryInfoList(QDir::Files);
    return files.size() == 1 ? files.first().size() : -1;
}

// One upload by `start`, the bytes stored counted by `stored`; prints its figures. False when it failed.
bool measure(const char* where, VideoPreviewWindow& window, QuietAlerts& alerts, const std::function<void()>& start,
             const std::function<qint64()>& stored)
{
    // The player's first load settles before the baseline.
    waitUntil([] { return false; }, 1500);
    const double before = residentMiB();
    PeakSampler sampler;
    QElapsedTimer clock;
    clock.start();
    start();
    const bool ended = waitUntil([&] { return !window.isUploading(); }, 600000);
    const double peak = std::max(sampler.stop(), residentMiB());
    if (!ended || !alerts.texts.isEmpty()) {
        std::printf("%s: the upload failed: %s\n", where, ended ? qPrintable(alerts.texts.join(QStringLiteral("; "))) : "timed out");
        return false;
    }
    if (const qint64 bytes = stored(); bytes != kRecordingBytes) {
        std::printf("%s: the server holds %lld bytes, not the recording's %lld\n", where, static_cast<long long>(bytes),
                    static_cast<long long>(kRecordingBytes));
        return false;
    }
    std::printf("1 GiB recording to %s: resident %.0f MiB before, peak %.0f MiB, the upload added %.1f MiB (target < 64 MiB), %.1f s\n",
                where, before, peak, peak - before, clock.elapsed() / 1000.0);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::KeychainBackend::setCurrent(std::make_shared<platform::InMemoryKeychain>());
    QTemporaryDir folder;
    const QString recording = folder.path() + QStringLiteral("/ScreenRecord_bench.mp4");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=640x360:r=30:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                  "-preset", "ultrafast", "-movflags", "+faststart", recording});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0 || !QFile::resize(recording, kRecordingBytes)) {
        std::printf("video_upload_memory_bench: could not make the recording\n");
        return 1;
    }

    // The cloud's stand-in, signed in.
    QProcess cloud;
    const int cloudPort = startFake(cloud, {QStringLiteral(KESTROVA_SOURCE_DIR "/tests/fakes/cloud_api.py"), "--lifetime", "900"});
    APIClient client(QStringLiteral("http://127.0.0.1:%1").arg(cloudPort));
    bool signedIn = false;
    bool answered = false;
    QObject context;
    client.login(QStringLiteral("user@example.com"), QStringLiteral("secret123"), &context,
                 [&](Expected<LoginResponse, CloudError> result) {
                     answered = true;
                     signedIn = static_cast<bool>(result);
                 });
    if (!cloudPort || !waitUntil([&] { return answered; }, 15000) || !signedIn) {
        std::printf("video_upload_memory_bench: the cloud stand-in did not sign in\n");
        return 1;
    }

    // The FTP server, its files in a folder of this run.
    QTemporaryDir ftpRoot;
    QTemporaryDir secrets;
    QFile password(secrets.path() + QStringLiteral("/pw"));
    password.open(QIODevice::WriteOnly);
    password.write("bench-password");
    password.close();
    QProcess ftp;
    const int ftpPort = startFake(ftp, {QStringLiteral(KESTROVA_SOURCE_DIR "/tests/fakes/ftp_server.py"), "--root", ftpRoot.path(),
                                        "--user", "bench", "--password-file", password.fileName(), "--lifetime", "900"});
    if (!ftpPort) {
        std::printf("video_upload_memory_bench: the FTP server did not start\n");
        return 1;
    }

    AppState appState;
    ServerSettings settings = appState.serverSettings();
    settings.ftpHost = QStringLiteral("127.0.0.1");
    settings.ftpPort = ftpPort;
    settings.ftpUsername = QStringLiteral("bench");
    settings.ftpPassword = QStringLiteral("bench-password");
    settings.ftpDirectory = QStringLiteral("clips");
    settings.baseURL = QStringLiteral("https://bench.example.test");
    appState.setServerSettings(settings);

    auto alerts = std::make_shared<QuietAlerts>();
    VideoPreviewWindow::Environment environment;
    environment.alerts = alerts;
    environment.isCloudSignedIn = [] { return true; };
    environment.cloudClient = [&client]() -> APIClient& { return client; };
    bool ok = true;
    {
        VideoPreviewWindow window(recording, VideoPreviewWindow::Origin::history, &appState, nullptr, {}, environment);
        ok = measure("the cloud stand-in", window, *alerts, [&] { window.uploadToKestrova(); },
                     [&] { return cloudStoredBytes(cloudPort); })
             && ok;
    }
    {
        VideoPreviewWindow window(recording, VideoPreviewWindow::Origin::history, &appState, nullptr, {}, environment);
        ok = measure("FTP", window, *alerts, [&] { window.uploadSSH(); }, [&] { return ftpStoredBytes(ftpRoot.path()); }) && ok;
    }
    for (QProcess* fake : {&cloud, &ftp}) {
        fake->closeWriteChannel();
        if (!fake->waitForFinished(3000))
            fake->kill();
    }
    return ok ? 0 : 1;
}
