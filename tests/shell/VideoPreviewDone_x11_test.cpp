// "Done" (Return) in the preview of a new recording of the built program, pressed while something
// still uses the recording: an upload to a real local FTP server or to the cloud's stand-in, at
// once or while its data goes out, or the save panel. What was started ends as if done had not
// been pressed: the upload files its link, the panel writes its copy; the same when a new recording
// or the quit closes the preview. Done with nothing pending removes the recording
// (VideoHistoryUpload_x11_test).
#include "cloud/CloudTestSupport.h"
#include "platform/SecretServiceKeychain.h"
#include "recording/MediaFileProbe.h"
#include "shell/StoredCloudToken.h"
#include "shell/VideoPreviewDriving.h"
#include "uploads/LocalServers.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using namespace previewtest;

namespace {

QString sha256(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

bool plays(const QString& path, QString* complaint)
{
    const media::Output played = media::runTool("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    *complaint = played.err;
    return played.ok;
}

} // namespace

// Upload (Ctrl+U, the one provider), then Return: at once, or while the data goes out to a slow
// server; or the quit (SIGTERM) while the cloud's answer is on its way. Each ends with its link
// on the clipboard and the recording filed in the history, and the recording stays.
TEST(VideoPreviewDoneX11, AnUploadStartedBeforeDoneEndsWithItsLinkAndTheRecordingStays)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    if (platform::SecretServiceKeychain().lookup("Kestrova", "kestrova_credentials").status == platform::KeychainStatus::Error)
        GTEST_SKIP() << "needs the Secret Service of the test session";

    enum class Provider { ftp, cloud };
    enum class Then { returnAtOnce, returnWhileSending, quitWhileSending };
    const struct {
        const char* name;
        Provider provider;
        Then then;
    } cases[] = {
        {"FTP, Return at once", Provider::ftp, Then::returnAtOnce},
        {"cloud, Return at once", Provider::cloud, Then::returnAtOnce},
        {"FTP, Return while the data goes out slowly", Provider::ftp, Then::returnWhileSending},
        {"cloud, Return while the request is out", Provider::cloud, Then::returnWhileSending},
        {"cloud, the quit while the request is out", Provider::cloud, Then::quitWhileSending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            ProgramRun run;
            const bool slow = c.then != Then::returnAtOnce;
            const bool ftp = c.provider == Provider::ftp;
            // A slow FTP server takes 2 KiB a second: a recording of 2 s (some 10 KB) takes seconds to go.
            std::unique_ptr<test::LocalFtpServer> server;
            std::unique_ptr<cloudtest::CloudFake> cloud;
            std::shared_ptr<void> restoreKeychain;
            QMap<QString, QString> environment;
            QString settings = "[General]\n";
            if (ftp) {
                server = std::make_unique<test::LocalFtpServer>("tester", "", QStringList{}, false, slow ? 2 * 1024 : 0);
                ASSERT_GT(server->port(), 0) << server->log().toStdString();
                settings += QString("uploadProvider=ssh\nlastUsedUploadProvider=ssh\nftpHost=127.0.0.1\nftpPort=%1\n"
                                    "ftpUsername=tester\nftpDirectory=/clips\nbaseURL=http://127.0.0.1\n")
                                .arg(server->port());
            } else {
                cloud = std::make_unique<cloudtest::CloudFake>(180s);
                ASSERT_TRUE(cloud->running());
                const QString token = issuedToken(*cloud);
                ASSERT_FALSE(token.isEmpty());
                restoreKeychain = storeCloudToken(token);
                if (slow)
                    cloud->configure({{"upload_delay", c.then == Then::quitWhileSending ? 1.5 : 4.0}});
                environment.insert("KESTROVA_SERVICE_ROOT", cloud->root());
                settings += "uploadProvider=kestrovaCloud\nlastUsedUploadProvider=kestrovaCloud\n";
            }
            QGuiApplication::clipboard()->setText("earlier");
            ASSERT_TRUE(run.start(settings, environment));
            const test::Session& session = run.session;
            const std::unique_ptr<QProcess>& process = run.process;
            test::ProcessConsole& console = *run.console;
            if (!ftp) {
                ASSERT_TRUE(console.waitForStart("AuthManager: Auth status check successful", 15s)) << console.text().toStdString();
            }
            QString recording;
            ASSERT_NO_FATAL_FAILURE(recordTwoSeconds(session, &recording));
            const QByteArray recorded = bytes(recording);

            if (c.then == Then::returnAtOnce) {
                // Both keys in one batch: Return is handled before the upload has read anything.
                ASSERT_TRUE(test::xdotoolBlocking({"key", "--delay", "0", "ctrl+u", "Return"}));
            } else {
                ASSERT_TRUE(test::xdotoolBlocking({"key", "ctrl+u"}));
                // The data is on its way: the server has been asked to store it.
                const bool sending = test::waitUntil([&] {
                    if (ftp)
                        return !server->commands().filter(QRegularExpression("^STOR ")).isEmpty();
                    const auto requests = cloud->requests();
                    return std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/api/v1/files"; });
                }, 30s);
                ASSERT_TRUE(sending) << session.logText().toStdString();
                if (c.then == Then::returnWhileSending) {
                    ASSERT_TRUE(keyInWindow(kPreviewTitle, "Return"));
                } else {
                    QElapsedTimer quitting;
                    quitting.start();
                    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
                    ASSERT_TRUE(process->waitForFinished(20000));
                    EXPECT_EQ(process->exitCode(), 0);
                    EXPECT_LT(quitting.elapsed(), 10000) << "the quit stays bounded";
                }
            }

            const QString filed = "Video added to history: " + QFileInfo(recording).fileName();
            const auto ended = [&] {
                const QString log = session.logText();
                return console.text().contains(filed) || log.contains("Upload failed with error")
                       || log.contains("SSH upload failed with error") || process->state() == QProcess::NotRunning;
            };
            // The console is read as it comes: polling it moves what arrived into its text.
            test::waitUntil([&] { return console.waitForStart(filed, 100ms) || ended(); }, 60s);
            console.waitForStart(filed, 1s);
            EXPECT_TRUE(console.text().contains(filed)) << console.text().toStdString() << session.logText().toStdString();
            EXPECT_FALSE(session.logText().contains("upload failed", Qt::CaseInsensitive)) << session.logText().toStdString();
            EXPECT_TRUE(QFile::exists(recording)) << recording.toStdString() << " is gone";

            // What the server holds is the recording, whole; the link to it went to the clipboard.
            QString link;
            if (ftp) {
                QStringList stored;
                ASSERT_TRUE(test::waitUntil([&] { return !(stored = server->files()).isEmpty(); }, 10s));
                ASSERT_EQ(stored.size(), 1);
                EXPECT_EQ(bytes(server->root() + "/" + stored.first()), recorded);
                link = "http://127.0.0.1/" + stored.first();
            } else {
                std::vector<cloudtest::RecordedRequest> uploads;
                for (auto& r : cloud->requests())
                    if (r.path == "/api/v1/files")
                        uploads.push_back(std::move(r));
                ASSERT_EQ(uploads.size(), 1u);
                EXPECT_EQ(QString::fromStdString(uploads[0].multipart["sha256"].get<std::string>()), sha256(recorded));
                link = session.lastCapture(QRegularExpression("VideoPreviewWindow: Public URL copied to clipboard: (.*)$"));
                EXPECT_TRUE(link.startsWith(cloud->root() + "/f/")) << link.toStdString();
            }
            if (c.then != Then::quitWhileSending) {
                EXPECT_TRUE(test::waitUntil([&] { return QGuiApplication::clipboard()->text() == link; }, 5s))
                    << QGuiApplication::clipboard()->text().toStdString() << " is not " << link.toStdString();
                EXPECT_TRUE(test::waitUntil([] { return !previewShown(); }, 10s)) << "done closes the preview in the end";
                test::stop(*process);
                EXPECT_EQ(process->exitCode(), 0);
            }
            EXPECT_TRUE(QFile::exists(recording)) << recording.toStdString() << " is gone";
        }();
    }
}

// The save panel open (it does not block the preview), then Return in the preview or the recording
// hot key (the selection then cancelled): Save in the panel still writes a copy that plays.
TEST(VideoPreviewDoneX11, ASavePanelOpenBeforeDoneOrANewRecordingStillWritesItsCopy)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    enum class Then { returnInPreview, recordingHotKey };
    const struct {
        const char* name;
        Then then;
        bool recordingKept; // done asked for its removal once the save has ended
    } cases[] = {
        {"Return in the preview", Then::returnInPreview, false},
        {"the recording hot key", Then::recordingHotKey, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            ProgramRun run;
            ASSERT_TRUE(run.start("[General]\nscreenRecordingHotkey=ctrl+alt+r\n"));
            const test::Session& session = run.session;
            const std::unique_ptr<QProcess>& process = run.process;
            test::ProcessConsole& console = *run.console;
            QString recording;
            ASSERT_NO_FATAL_FAILURE(recordTwoSeconds(session, &recording));
            ASSERT_TRUE(openSavePanel());

            if (c.then == Then::returnInPreview) {
                ASSERT_TRUE(keyInWindow(kPreviewTitle, "Return"));
                // Done waits for the panel, and the window says so.
                EXPECT_TRUE(session.waitForLog("VideoPreviewWindow: Done waits: the save panel is open"));
                EXPECT_TRUE(previewShown());
            } else {
                ASSERT_TRUE(test::xdotoolBlocking({"key", "ctrl+alt+r"}));
                ASSERT_TRUE(session.waitForLog("ScreenRecordingSelectionWindow: Window made key and front", 1, 10s))
                    << session.logText().toStdString();
                ASSERT_TRUE(test::waitUntil([&] { return test::fullScreenWindowWithTheKeyboard(process->processId()).has_value(); }, 10s))
                    << "the selection has not the keyboard";
                ASSERT_TRUE(test::xdotoolBlocking({"key", "Escape"}));
                ASSERT_TRUE(session.waitForLog("ScreenRecordingSelectionWindow: cancelSelection called")) << session.logText().toStdString();
                EXPECT_FALSE(previewShown()) << "the new recording closed the preview";
            }
            ASSERT_TRUE(test::waitUntil([] { return test::visibleWindowNamed(kSavePanelTitle).has_value(); }, 10s));
            ASSERT_TRUE(keyInWindow(kSavePanelTitle, "Return"));

            ASSERT_TRUE(console.waitForStart("Video saved to: ", 15s)) << console.text().toStdString() << session.logText().toStdString();
            const QString copy = consoleCapture(console, "Video saved to: ");
            QString complaint;
            EXPECT_TRUE(plays(copy, &complaint)) << copy.toStdString() << ": " << complaint.toStdString();
            EXPECT_TRUE(test::waitUntil([] { return !previewShown(); }, 10s));
            EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(recording) == c.recordingKept; }, 5s)) << recording.toStdString();
            test::stop(*process);
            EXPECT_EQ(process->exitCode(), 0);
        }();
    }
}
