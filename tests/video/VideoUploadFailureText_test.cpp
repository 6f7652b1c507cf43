// A service's words in the video preview's upload failure alert: the real message box over the
// real window, the cloud service's error message and the Yandex Disk upload host's answer coming
// from their local fakes. Markup among them is shown as the characters it is made of, with no
// link to follow, no heading and no image; ordinary words with "<", ">" and "&" stay as they are.
#include "video/VideoPreviewWindow.h"

#include "cloud/APIClient.h"
#include "cloud/AuthManager.h"
#include "cloud/CloudTestSupport.h"
#include "support/ShownText.h"
#include "uploads/YandexDiskUploader.h"
#include "uploads/YandexFakeServer.h"
#include "video/VideoTestSupport.h"

#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nlohmann::json;
using videotest::Harness;

namespace {

cloudtest::CloudFake* cloud = nullptr;
test::YandexFakeServer* yandex = nullptr;

} // namespace

class VideoUploadFailureText : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        cloud = new cloudtest::CloudFake;
        ASSERT_TRUE(cloud->running());
        ASSERT_TRUE(APIClient::setSharedServiceRootForTesting(cloud->root()));
        AppState::loadCredentials();
        AuthManager::shared().login("user@example.com", "secret123");
        ASSERT_TRUE(test::waitUntil([] { return AuthManager::shared().isAuthenticated(); }, 15s));
        yandex = new test::YandexFakeServer;
        ASSERT_TRUE(yandex->start()) << yandex->error.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete cloud;
        cloud = nullptr;
        delete yandex;
        yandex = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(cloud && yandex);
        YandexDiskUploader::setOriginsForTesting(yandex->origin(), yandex->origin());
        AppState::updateCredentials([](SecureCredentials& record) { record.yandexAccessToken = QStringLiteral("test-token"); });
        h.changeSettings([](ServerSettings& s) { s.yandexAccessToken = "test-token"; });
        recording = videotest::makeVideo(h.dir.path(), "recording.mp4", "color=c=0x4060a0", 0.5, QSize(32, 32), 10);
        ASSERT_FALSE(recording.isEmpty());
    }
    void TearDown() override { YandexDiskUploader::setOriginsForTesting({}, {}); }

    // The window as the application makes it: its alerts are the real message boxes.
    std::unique_ptr<VideoPreviewWindow> window()
    {
        VideoPreviewWindow::Environment environment;
        environment.savePanel = h.panel;
        auto window = std::make_unique<VideoPreviewWindow>(recording, VideoPreviewWindow::Origin::history, &h.appState,
                                                           h.history.get(), h.refresher(), environment);
        Harness::settlePlayer(*window);
        window->show();
        return window;
    }

    Harness h;
    QString recording;
};

TEST_F(VideoUploadFailureText, AServicesWordsAreShownAsWritten)
{
    const QString markup = QStringLiteral(R"(<a href="https://evil.example/relogin">Sign in again</a>)"
                                          R"(<h1>Account suspended</h1><img src="https://evil.example/pixel.png">)");
    const QString ordinary = QStringLiteral("Quota: used < limit & limit > 0, so 5 GB <= 10 GB & more");
    enum class Service { cloud, yandex };
    const struct {
        const char* what;
        Service service;
        QString words;
        QString shown; // the alert's informative text
    } cases[] = {
        {"the cloud's error message, markup", Service::cloud, markup, markup},
        {"the cloud's error message, ordinary words", Service::cloud, ordinary, ordinary},
        {"the Yandex upload host's answer, markup", Service::yandex, markup,
         "Ошибка загрузки (HTTP 500). Ответ: " + markup},
        {"the Yandex upload host's answer, ordinary words", Service::yandex, ordinary,
         "Ошибка загрузки (HTTP 500). Ответ: " + ordinary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(yandex->reset());
        if (c.service == Service::cloud)
            cloud->rule("POST", "/api/v1/files", 403, json{{"message", c.words.toStdString()}});
        else
            ASSERT_TRUE(yandex->configure(
                {{"overrides", {{"upload", json::array({{{"status", 500}, {"body", c.words.toStdString()}}})}}}}));
        auto w = window();
        if (c.service == Service::cloud)
            w->uploadToKestrova();
        else
            w->uploadYandex();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (box = w->findChild<QMessageBox*>()) && box->isVisible(); }, 60s))
            << "no alert";
        const auto* title = box->findChild<QLabel*>("qt_msgbox_label");
        const auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_TRUE(title && informative);
        EXPECT_TRUE(test::showsAsWritten(*title, "Ошибка загрузки"));
        EXPECT_TRUE(test::showsAsWritten(*informative, c.shown));
        box->done(QMessageBox::Ok);
    }
}
