// The program's screenshot preview on the test X server, with the real cloud and Yandex Disk
// uploaders against their local fakes. The user clicks the upload button and the service answers
// with a link: while the link is judged the window keeps answering; a link that is no plain web
// address reaches neither the clipboard nor the history, an ordinary one reaches both.
#include "app/AppState.h"
#include "cloud/APIClient.h"
#include "cloud/AuthManager.h"
#include "cloud/CloudTestSupport.h"
#include "platform/InMemoryKeychain.h"
#include "screenshots/EditorFixtures.h"
#include "screenshots/PreviewErrorBanner.h"
#include "screenshots/ScreenshotHistoryManager.h"
#include "screenshots/ScreenshotPreviewView.h"
#include "screenshots/ScreenshotPreviewWindowController.h"
#include "screenshots/ScreenshotToolbar.h"
#include "shell/DelegateFixture.h"
#include "support/GuiThreadLateness.h"
#include "uploads/YandexDiskUploader.h"
#include "uploads/YandexFakeServer.h"

#include "CloudPreviewSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace cloudtest;

namespace {

class ServiceLinkPreviewX11 : public test::DelegateFixture {
protected:
    static void SetUpTestSuite()
    {
        DelegateFixture::SetUpTestSuite();
        fake = new CloudFake(300s);
        // Before anything makes the shared client.
        rootTaken = APIClient::setSharedServiceRootForTesting(fake->root());
    }
    static void TearDownTestSuite()
    {
        delete fake;
        fake = nullptr;
    }
    void SetUp() override
    {
        if (!test::haveDisplay())
            GTEST_SKIP() << "needs the X server";
        ASSERT_TRUE(fake->running()) << "the cloud fake did not start";
        ASSERT_TRUE(rootTaken);
        DelegateFixture::SetUp();
    }

    static inline CloudFake* fake = nullptr;
    static inline bool rootTaken = false;
};

} // namespace

TEST_F(ServiceLinkPreviewX11, TheWindowAnswersWhileAServiceLinkIsJudgedAndOnlyAPlainOneIsFiled)
{
    test::YandexFakeServer yandex;
    ASSERT_TRUE(yandex.start()) << yandex.error.toStdString();
    const auto restore = test::useYandexFake(yandex);

    delegate = std::make_unique<AppDelegate>();
    delegate->applicationDidFinishLaunching();
    ServerSettings settings = delegate->appState().serverSettings();
    settings.ftpHost.clear();
    settings.yandexAccessToken = "test-token";
    delegate->appState().setServerSettings(settings);
    const test::SharedCloudSignIn signIn;
    ASSERT_TRUE(signIn.signedIn());
    ScreenshotPreviewWindowController* shown = delegate->previewWindowController();
    ASSERT_TRUE(shown);

    // About 200 KB, each "%25" one more layer of percent-encoding over the "A" at its end.
    const QString nested = QStringLiteral("https://a.b/x%") + QStringLiteral("25").repeated(100000) + QStringLiteral("41");
    const QString reasonable = QStringLiteral("https://xn--80ak6aa92e.com/d/")
                               + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8("отчёт за 2024 год, часть ").repeated(10)))
                               + QStringLiteral("?token=") + QStringLiteral("Ab3x").repeated(64);
    const QString cloudRefusal = QStringLiteral("UploadError.invalidPublicURL");
    const QString yandexRefusal = QStringLiteral("Яндекс.Диск вернул недопустимую ссылку");
    const struct {
        const char* what;
        UploadProvider provider;
        QString link;
        bool filed;
    } cases[] = {
        {"cloud, 200 KB of nested percent layers", UploadProvider::kestrovaCloud, nested, false},
        {"Yandex, 200 KB of nested percent layers", UploadProvider::yandexDisk, nested, false},
        {"cloud, an xn-- host hiding a right-to-left override", UploadProvider::kestrovaCloud, "https://xn--ab-g4t.example/", false},
        {"Yandex, an xn-- host hiding a Hangul filler", UploadProvider::yandexDisk, "https://xn--ab-4w4a.example/d/x", false},
        {"cloud, an xn-- host hiding a combining grapheme joiner", UploadProvider::kestrovaCloud, "https://xn--paypal-5de.com/", false},
        {"Yandex, an xn-- host hiding a combining grapheme joiner", UploadProvider::yandexDisk, "https://xn--paypal-5de.com/d/x", false},
        {"cloud, a long link on an internationalised host", UploadProvider::kestrovaCloud, reasonable, true},
        {"Yandex, a link on a host in Cyrillic", UploadProvider::yandexDisk, QString::fromUtf8("https://пример.рф/d/Ab3xYz"), true},
        {"Yandex, an ordinary link", UploadProvider::yandexDisk, "https://yadi.sk/d/Ab3xYz", true},
    };
    ScreenshotHistoryManager& history = delegate->historyManager();
    int seed = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(test::answerWithLink(*fake, yandex, c.provider, c.link));
        QPushButton* upload = nullptr;
        ASSERT_TRUE(test::freshPreviewUploadingTo(*shown, delegate->appState(), c.provider, fixtures::noise(160, 90, ++seed), &upload));
        const QPointer<ScreenshotPreviewView> view = shown->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown->window()));
        const qsizetype filed = history.screenshots().size();
        QGuiApplication::clipboard()->setText("earlier");
        ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::clipboard()->text() == "earlier"; }, 5s));

        const test::GuiThreadLateness lateness;
        const QPoint centre = upload->mapToGlobal(upload->rect().center());
        ASSERT_TRUE(test::xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"}));
        // The longest the check took before it was bounded was half a minute of the GUI thread.
        const bool ended = test::waitUntil([&] { return (view && view->technicalError()) || history.screenshots().size() > filed; }, 90s);
        const testing::AssertionResult answered = lateness.answered();
        ASSERT_TRUE(ended) << "the upload had no outcome";
        test::spin(300ms);
        EXPECT_TRUE(answered);
        if (c.filed) {
            ASSERT_EQ(history.screenshots().size(), filed + 1);
            EXPECT_EQ(history.screenshots().first().remoteURL, c.link);
            EXPECT_EQ(QGuiApplication::clipboard()->text(), c.link);
            continue;
        }
        EXPECT_EQ(history.screenshots().size(), filed);
        EXPECT_EQ(QGuiApplication::clipboard()->text().left(100).toStdString(), "earlier");
        if (!view || !view->technicalError()) {
            ADD_FAILURE() << "no error shown";
            continue;
        }
        EXPECT_TRUE(view->technicalError()->startsWith(c.provider == UploadProvider::kestrovaCloud ? cloudRefusal : yandexRefusal))
            << view->technicalError()->left(300).toStdString();
        EXPECT_TRUE(view->errorBanner()->isVisibleTo(view));
        EXPECT_TRUE(shown->isShowingPreview());
    }
}
