// Recordings uploaded from the video preview to the local fake of the cloud service through the
// shared client and account, exactly as the application wires them.
#include "video/VideoPreviewWindow.h"

#include "cloud/APIClient.h"
#include "cloud/AuthManager.h"
#include "cloud/CloudTestSupport.h"
#include "support/GuiThreadLateness.h"
#include "video/VideoTestSupport.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>

using namespace std::chrono_literals;
using cloudtest::CloudFake;
using videotest::Harness;

namespace {

CloudFake* fake = nullptr;

QString sha256(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class CloudVideoUpload : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fake = new CloudFake;
        ASSERT_TRUE(fake->running());
        ASSERT_TRUE(APIClient::setSharedServiceRootForTesting(fake->root()));
        AppState::loadCredentials();
        AuthManager::shared().login("user@example.com", "secret123");
        ASSERT_TRUE(test::waitUntil([] { return AuthManager::shared().isAuthenticated(); }, 15s));
    }
    static void TearDownTestSuite()
    {
        delete fake;
        fake = nullptr;
    }
    void SetUp() override
    {
        fake->resetRequests();
        recording = videotest::makeVideo(h.dir.path(), "recording.mp4", "color=c=0x8040c0", 1.0);
        ASSERT_FALSE(recording.isEmpty());
        QGuiApplication::clipboard()->setText("earlier");
        ASSERT_TRUE(QDir().mkpath(h.path("tmp")));
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(h.path("tmp")));
    }
    void TearDown() override
    {
        if (savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }

    // The window as the application makes it: the account and client are the shared ones.
    std::unique_ptr<VideoPreviewWindow> window(const QString& video = {})
    {
        VideoPreviewWindow::Environment environment;
        environment.savePanel = h.panel;
        environment.alerts = h.alerts;
        auto window = std::make_unique<VideoPreviewWindow>(video.isEmpty() ? recording : video, VideoPreviewWindow::Origin::newRecording,
                                                           &h.appState, h.history.get(), h.refresher(), environment);
        Harness::settlePlayer(*window);
        window->show();
        return window;
    }

    std::vector<cloudtest::RecordedRequest> uploads()
    {
        std::vector<cloudtest::RecordedRequest> found;
        for (auto& r : fake->requests())
            if (r.path == "/api/v1/files")
                found.push_back(std::move(r));
        return found;
    }

    QStringList leftovers() const
    {
        QStringList found;
        QDirIterator it(h.path("tmp"), {"kestrova-upload-*", "temp_*"}, QDir::AllEntries | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }

    Harness h;
    QString recording;
    QByteArray savedTmp;
};

TEST_F(CloudVideoUpload, TheRecordingIsSentAsItIsAndItsLinkFiled)
{
    auto w = window();
    ASSERT_TRUE(w->getAvailableProviders().contains(UploadProvider::kestrovaCloud));
    cloudtest::LogMark mark;
    w->uploadToKestrova();
    EXPECT_TRUE(w->isUploading());
    w->uploadToKestrova(); // ignored while it runs
    ASSERT_TRUE(test::waitUntil([&] { return !w->isUploading(); }, 60s));
    ASSERT_TRUE(h.alerts->shown.empty()) << h.alerts->shown[0].informativeText.toStdString();

    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    const QString name = QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(sent[0].multipart["filename"].get<std::string>())));
    EXPECT_TRUE(QRegularExpression(R"(^video-\d+\.\d+\.mp4$)").match(name).hasMatch()) << name.toStdString();
    EXPECT_EQ(sent[0].multipart["content_type"], "video/mp4");
    EXPECT_EQ(sent[0].multipart["is_public"], "1");
    EXPECT_EQ(QString::fromStdString(sent[0].multipart["sha256"].get<std::string>()), sha256(bytes(recording)));

    const QString link = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(link.startsWith(fake->root() + "/f/")) << link.toStdString();
    ASSERT_EQ(h.history->screenshots().size(), 1);
    EXPECT_EQ(h.history->screenshots().first().remoteURL, link);
    EXPECT_EQ(h.refreshes, 1);
    EXPECT_EQ(h.appState.serverSettings().lastUsedUploadProvider, UploadProvider::kestrovaCloud);
    EXPECT_TRUE(test::waitUntil([&] { return !w->isVisible(); }, 3s));

    const QStringList own = mark.messages().filter(QRegularExpression("^performKestrovaUpload: "));
    EXPECT_EQ(own, (QStringList{"performKestrovaUpload: VideoPreviewWindow: Starting upload to Kestrova (format: MP4)",
                                QStringLiteral("performKestrovaUpload: VideoPreviewWindow: MP4 data size: %1 bytes")
                                    .arg(QFileInfo(recording).size()),
                                "performKestrovaUpload: VideoPreviewWindow: Upload successful",
                                "performKestrovaUpload: VideoPreviewWindow: Public URL copied to clipboard: " + link}));
}

// A long recording goes up while the window answers: the GUI thread never handles the file whole.
TEST_F(CloudVideoUpload, ALongRecordingGoesUpWhileTheWindowAnswers)
{
    // The recording's own bytes, then 256 MiB more of a longer one's size.
    const QString longer = h.path("long.mp4");
    {
        QFile file(longer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_GT(file.write(bytes(recording)), 0);
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < 256; ++i) {
            block.fill(static_cast<char>(i));
            ASSERT_EQ(file.write(block), block.size());
        }
    }
    // Judged while the file goes up: until the service has read the whole form, its answer held back
    // meanwhile. What comes of the answer (the history's thumbnail) is the same for any size. A piece
    // of the file costs the thread a few milliseconds; the file read whole, 110 ms or more.
    constexpr auto limit = 50ms;
    std::string untold;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        fake->resetRequests();
        auto w = window(longer);
        fake->configure({{"upload_delay", 1.0}});
        auto lateness = std::make_unique<test::GuiThreadLateness>();
        w->uploadToKestrova();
        QElapsedTimer asked;
        const bool arrived = test::waitUntil(
            [&] {
                if (asked.isValid() && asked.elapsed() < 50)
                    return false;
                asked.start();
                return !uploads().empty();
            },
            120s);
        const bool told = lateness->told(limit);
        const testing::AssertionResult answered = lateness->answered(limit);
        char figures[160];
        std::snprintf(figures, sizeof figures, "the GUI thread went up to %lld ms without answering, up to %lld ms of it working",
                      static_cast<long long>(lateness->worst().count()), static_cast<long long>(lateness->worstWork().count()));
        std::printf("attempt %d: while the file went up, %s%s\n", attempt, figures,
                    told ? "" : ", no longer than the time the host stole from it meanwhile");
        lateness.reset();
        const bool ended = test::waitUntil([&] { return !w->isUploading(); }, 30s);
        fake->configure({{"upload_delay", 0}});
        ASSERT_TRUE(arrived) << "the form never reached the service";
        ASSERT_TRUE(ended);
        ASSERT_TRUE(h.alerts->shown.empty()) << h.alerts->shown[0].informativeText.toStdString();
        const auto sent = uploads();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].multipart["size"].get<qint64>(), QFileInfo(longer).size());
        EXPECT_EQ(QString::fromStdString(sent[0].multipart["sha256"].get<std::string>()), sha256(bytes(longer)));
        if (!told) {
            untold += "\n  attempt " + std::to_string(attempt) + ": " + figures;
            continue;
        }
        EXPECT_TRUE(answered);
        return;
    }
    // Only a machine whose host stops its processors for a tenth of a second, several times a second,
    // comes here: there the measure cannot tell, which is no pass.
    GTEST_SKIP() << "in every attempt the host stole as much from the GUI thread as it went working:" << untold;
}

TEST_F(CloudVideoUpload, AGIFIsSentAsAGIFAndNoTemporaryFileStays)
{
    auto w = window();
    w->formatChanged(1);
    cloudtest::LogMark mark;
    w->uploadToKestrova();
    ASSERT_TRUE(test::waitUntil([&] { return !w->isUploading(); }, 60s));
    ASSERT_TRUE(h.alerts->shown.empty());
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    const QString name = QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(sent[0].multipart["filename"].get<std::string>())));
    EXPECT_TRUE(name.startsWith("video-") && name.endsWith(".gif")) << name.toStdString();
    EXPECT_EQ(sent[0].multipart["content_type"], "image/gif");
    const int size = sent[0].multipart["size"].get<int>();
    EXPECT_TRUE(mark.messages().contains(QStringLiteral("performKestrovaUpload: VideoPreviewWindow: GIF converted, size: %1 bytes").arg(size)));
    EXPECT_EQ(h.history->screenshots().first().videoURL, recording);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

// A file opened from the history (a saved GIF is listed as "Видео …" like a recording) goes up
// with the format the window starts with, named and typed by what its bytes are: not by the
// format switch, nor by the file's own name.
TEST_F(CloudVideoUpload, AFileGoesUpNamedAndTypedByWhatItHolds)
{
    const QString gif = videotest::makeGIF(h.dir.path(), "saved.gif", "color=c=0x20a060", 0.5);
    ASSERT_FALSE(gif.isEmpty());
    const QString gifNamedMP4 = h.path("gif-inside.mp4");
    const QString mp4NamedGIF = h.path("mp4-inside.gif");
    ASSERT_TRUE(QFile::copy(gif, gifNamedMP4));
    ASSERT_TRUE(QFile::copy(recording, mp4NamedGIF));
    const struct {
        const char* what;
        QString file;
        const char* extension;
        const char* contentType;
        const char* magic; // of the bytes sent, from offset 0 or, for MP4, 4
        VideoExportFormat format;
        bool formatSwitch;
    } cases[] = {
        {"a saved GIF", gif, ".gif", "image/gif", "GIF89a", VideoExportFormat::gif, false},
        {"a recording", recording, ".mp4", "video/mp4", "ftyp", VideoExportFormat::mp4, true},
        {"a GIF named .mp4", gifNamedMP4, ".gif", "image/gif", "GIF89a", VideoExportFormat::gif, false},
        {"an MP4 named .gif", mp4NamedGIF, ".mp4", "video/mp4", "ftyp", VideoExportFormat::mp4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake->resetRequests();
        h.alerts->shown.clear();
        auto w = window(c.file);
        EXPECT_EQ(w->selectedFormat(), c.format);
        // A GIF offers no MP4: nothing to switch to.
        EXPECT_EQ(w->toolbar()->itemIdentifiers().contains("format"), c.formatSwitch);
        w->uploadToKestrova();
        ASSERT_TRUE(test::waitUntil([&] { return !w->isUploading(); }, 60s));
        ASSERT_TRUE(h.alerts->shown.empty()) << h.alerts->shown[0].informativeText.toStdString();
        const auto sent = uploads();
        ASSERT_EQ(sent.size(), 1u);
        const QString name = QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(sent[0].multipart["filename"].get<std::string>())));
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^video-\d+\.\d+\)") + c.extension + "$").match(name).hasMatch())
            << name.toStdString();
        EXPECT_EQ(sent[0].multipart["content_type"].get<std::string>(), c.contentType);
        const QByteArray file = bytes(c.file);
        EXPECT_EQ(QString::fromStdString(sent[0].multipart["sha256"].get<std::string>()), sha256(file)) << "sent as it is";
        EXPECT_TRUE(file.startsWith(c.magic) || file.mid(4).startsWith(c.magic));
    }
}

// Bytes that are neither MP4 nor GIF go nowhere under a made-up type: the user is told.
TEST_F(CloudVideoUpload, AFileThatIsNeitherMP4NorGIFIsNotSent)
{
    const QString notes = h.path("notes.mp4");
    ASSERT_TRUE(test::writeFile(notes, "not a video at all"));
    auto w = window(notes);
    w->uploadToKestrova();
    ASSERT_TRUE(test::waitUntil([&] { return !w->isUploading(); }, 60s));
    EXPECT_TRUE(uploads().empty());
    ASSERT_EQ(h.alerts->shown.size(), 1u);
    EXPECT_EQ(h.alerts->shown[0].messageText, "Ошибка загрузки");
    EXPECT_EQ(h.alerts->shown[0].informativeText, "Файл не является видео MP4 или GIF");
    EXPECT_TRUE(w->isVisible());
}

// A recording goes from disk as what it is: something else put in its place is refused unread
// (a FIFO would hold the read for ever, /dev/zero never end), and a file that changes while it goes
// out fails the upload. The user is told why; nothing is filed.
TEST_F(CloudVideoUpload, AFileThatIsNoRegularFileOrChangesWhileSentFailsWithItsReason)
{
    enum class Then { fifo, linkToZero, grows };
    const struct {
        const char* what;
        Then then;
        const char* text;
    } cases[] = {
        {"a FIFO in its place", Then::fifo, "not a regular file (a FIFO)"},
        {"a link to /dev/zero in its place", Then::linkToZero, "not a regular file (a character device)"},
        {"it grows while it is sent", Then::grows, "Файл изменился во время загрузки"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake->resetRequests();
        h.alerts->shown.clear();
        const QString file = h.path("swapped.mp4");
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(recording, file));
        auto w = window(file);
        if (c.then != Then::grows) {
            ASSERT_TRUE(QFile::remove(file));
            if (c.then == Then::fifo)
                ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
            else
                ASSERT_TRUE(QFile::link("/dev/zero", file));
        } else {
            fake->configure({{"upload_delay", 1.0}});
        }
        w->uploadToKestrova();
        if (c.then == Then::grows) {
            ASSERT_TRUE(test::waitUntil([&] { return !uploads().empty(); }, 30s));
            QFile grow(file);
            ASSERT_TRUE(grow.open(QIODevice::Append));
            ASSERT_EQ(grow.write("more"), 4);
        }
        ASSERT_TRUE(test::waitUntil([&] { return !w->isUploading(); }, 30s));
        fake->configure({{"upload_delay", 0}});
        h.expectUploadFailedFilingNothing(*w, QString::fromUtf8(c.text), "earlier");
        EXPECT_EQ(uploads().size(), c.then == Then::grows ? 1u : 0u);
        QFile::remove(file);
    }
}

TEST_F(CloudVideoUpload, AnAnswerWithoutALinkStillCounts)
{
    const nlohmann::json answer = {{"file",
                                    {{"id", 7}, {"user_id", 1}, {"file_name", "x.mp4"}, {"mime_type", "video/mp4"}, {"file_size", 10},
                                     {"is_public", true}, {"created_at", "2024-01-01T00:00:00.000000Z"},
                                     {"updated_at", "2024-01-01T00:00:00.000000Z"}}},
                                   {"message", "File uploaded"}};
    fake->rule("POST", "/api/v1/files", 201, answer);
    auto w = window();
    cloudtest::LogMark mark;
    w->uploadToKestrova();
    ASSERT_TRUE(test::waitUntil([&] { return !w->isUploading(); }, 60s));
    ASSERT_TRUE(h.alerts->shown.empty()) << h.alerts->shown[0].informativeText.toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
    EXPECT_TRUE(mark.messages().contains("performKestrovaUpload: VideoPreviewWindow: WARNING - No URL in response"));
    ASSERT_EQ(h.history->screenshots().size(), 1);
    EXPECT_FALSE(h.history->screenshots().first().remoteURL);
    ASSERT_TRUE(w->successBanner());
    EXPECT_TRUE(test::waitUntil([&] { return !w->isVisible(); }, 3s));
}

// The service's link goes to the clipboard and the history only as a plain web address.
TEST_F(CloudVideoUpload, ALinkThatIsNoPlainWebAddressFailsAndIsNeverFiled)
{
    const QString links[] = {"javascript:alert(1)", QString("https://cdn.example/v/ab") + QChar(0x202e) + "4pm.exe",
                             QString("https://cdn.example/v/") + QChar(0x200b) + "ab", "file:///etc/passwd"};
    auto w = window();
    for (const QString& link : links) {
        SCOPED_TRACE(link.toStdString());
        h.alerts->shown.clear();
        const nlohmann::json answer = {{"file",
                                        {{"id", 7}, {"user_id", 1}, {"file_name", "x.mp4"}, {"mime_type", "video/mp4"},
                                         {"file_size", 10}, {"is_public", true}, {"public_url", link.toStdString()},
                                         {"created_at", "2024-01-01T00:00:00.000000Z"},
                                         {"updated_at", "2024-01-01T00:00:00.000000Z"}}},
                                       {"url", link.toStdString()},
                                       {"message", "File uploaded"}};
        fake->rule("POST", "/api/v1/files", 201, answer);
        w->uploadToKestrova();
        ASSERT_TRUE(test::waitUntil([&] { return !w->isUploading(); }, 60s));
        ASSERT_EQ(h.alerts->shown.size(), 1u);
        EXPECT_EQ(h.alerts->shown[0].messageText, "Ошибка загрузки");
        EXPECT_EQ(h.alerts->shown[0].informativeText, "Файл загружен, но сервер вернул недопустимую ссылку");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
        EXPECT_TRUE(h.history->screenshots().isEmpty());
        EXPECT_TRUE(w->isVisible());
    }
}

TEST_F(CloudVideoUpload, FailuresShowTheirTextAndLeaveTheWindowReady)
{
    auto w = window();
    const struct {
        const char* what;
        std::function<void()> prepare;
        const char* text; // beginning of the alert's text
    } cases[] = {
        {"the service refuses", [] { fake->rule("POST", "/api/v1/files", 413, nlohmann::json{{"message", "File too large"}}); },
         "File too large"},
        {"the recording is gone", [this] { QFile::rename(recording, recording + ".away"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.alerts->shown.clear();
        c.prepare();
        cloudtest::LogMark mark;
        w->uploadToKestrova();
        ASSERT_TRUE(test::waitUntil([&] { return !w->isUploading(); }, 60s));
        ASSERT_EQ(h.alerts->shown.size(), 1u);
        EXPECT_EQ(h.alerts->shown[0].messageText, "Ошибка загрузки");
        const QString text = h.alerts->shown[0].informativeText;
        EXPECT_FALSE(text.isEmpty());
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.text))) << text.toStdString();
        const QStringList own = mark.messages().filter(QRegularExpression("^performKestrovaUpload: "));
        // The start line (and for a read recording its size), then the failure twice.
        ASSERT_GE(own.size(), 3) << own.join('\n').toStdString();
        const QString failure = own[own.size() - 2];
        EXPECT_TRUE(failure.startsWith("performKestrovaUpload: VideoPreviewWindow: Upload failed with error: ")) << failure.toStdString();
        EXPECT_EQ(own.last(), "performKestrovaUpload: ERROR: " + text);
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->progressIndicator()->isVisible());
        EXPECT_TRUE(h.history->screenshots().isEmpty());
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
    }
    QFile::rename(recording + ".away", recording);
}

// A refusal that echoes the request's header lines as HTML with an empty element after every third
// character, which the alert renders as the token whole: neither the alert nor the log shows the
// service's words; the failure is still told.
TEST_F(CloudVideoUpload, AnHtmlEchoOfTheRequestStaysOutOfTheAlert)
{
    auto w = window();
    fake->addRule({{"method", "POST"}, {"path", "/api/v1/files"}, {"status", 422},
                   {"body", R"({"message":"<p>Bad request: {{headers}}</p>"})"}, {"echo_headers", true},
                   {"echo_style", "html_empty_tags"}});
    cloudtest::LogMark mark;
    w->uploadToKestrova();
    ASSERT_TRUE(test::waitUntil([&] { return !w->isUploading(); }, 60s));
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].header("Authorization").value_or("").startsWith("Bearer "));
    ASSERT_EQ(h.alerts->shown.size(), 1u);
    EXPECT_EQ(h.alerts->shown[0].messageText, "Ошибка загрузки");
    const QString text = h.alerts->shown[0].informativeText;
    EXPECT_FALSE(text.isEmpty());
    const QString logged = mark.lines().join('\n');
    for (const QString& shown : {text, logged})
        EXPECT_FALSE(shown.contains(QStringLiteral("Bad request"))) << shown.toStdString();
    EXPECT_TRUE(w->isVisible());
}
