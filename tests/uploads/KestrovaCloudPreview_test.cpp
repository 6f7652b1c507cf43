// The application's screenshot preview with the real cloud account and uploader, against the
// local fake of the service: the cloud is offered once the account is signed in, and an upload
// from the tool bar files the service's link. The same preview has the real own-server and Yandex
// Disk uploaders: an own-server upload goes through curl to a local FTP server. And the program's
// own check of its token at launch.
#include "shell/AppDelegate.h"
#include "app/AppState.h"
#include "shell/DelegateFixture.h"
#include "support/ProcessSession.h"
#include "shell/StatusBarController.h"
#include "cloud/APIClient.h"
#include "cloud/AuthManager.h"
#include "cloud/CloudTestSupport.h"
#include "platform/ScreenAccess.h"
#include "platform/SecretServiceKeychain.h"
#include "screenshots/EditorFixtures.h"
#include "screenshots/ScreenshotHistoryManager.h"
#include "screenshots/ScreenshotPreviewView.h"
#include "screenshots/ScreenshotPreviewWindowController.h"
#include "screenshots/ScreenshotToolbar.h"
#include "uploads/FileUploader.h"
#include "uploads/KestrovaCloudAccount.h"
#include "uploads/KestrovaUploader.h"
#include "uploads/YandexDiskUploader.h"
#include "uploads/YandexFakeServer.h"
#include "platform/InMemoryKeychain.h"
#include "screenshots/PreviewErrorBanner.h"

#include "CloudPreviewSupport.h"
#include "LocalServers.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

using namespace cloudtest;

namespace {

class KestrovaCloudPreview : public test::DelegateFixture {
protected:
    static void SetUpTestSuite()
    {
        DelegateFixture::SetUpTestSuite();
        fake = new CloudFake();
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
        ASSERT_TRUE(fake->running()) << "the cloud fake did not start";
        ASSERT_TRUE(rootTaken);
        DelegateFixture::SetUp();
    }

    // Launches the program, changes its settings with `change` and shows a preview; its upload
    // button, or null when the preview or the button did not come.
    QPushButton* previewWithSettings(const std::function<void(ServerSettings&)>& change, int seed)
    {
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching();
        ServerSettings settings = delegate->appState().serverSettings();
        change(settings);
        delegate->appState().setServerSettings(settings);
        shown = delegate->previewWindowController();
        if (!shown)
            return nullptr;
        shown->showPreview(fixtures::noise(160, 90, seed));
        if (!test::waitUntil([&] { return shown->view() && shown->toolbar(); }, 2s))
            return nullptr;
        return qobject_cast<QPushButton*>(shown->toolbar()->item("upload"));
    }
    // The settings of an upload to `server` in its folder "/shots".
    static void ownServer(ServerSettings& s, const test::LocalFtpServer& server, const QString& password)
    {
        s.ftpHost = "127.0.0.1";
        s.ftpPort = server.port();
        s.ftpUsername = "anna";
        s.ftpPassword = password;
        s.ftpDirectory = "/shots";
        s.baseURL = "https://shots.example.test/";
    }

    // Launches the program with no own server set: once the account is signed in, the preview's
    // upload button goes to the cloud.
    void launchForTheCloud()
    {
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching();
        ServerSettings settings = delegate->appState().serverSettings();
        settings.ftpHost.clear();
        delegate->appState().setServerSettings(settings);
        shown = delegate->previewWindowController();
    }
    // Uploads a fresh preview's picture and waits until its failure is told; `view` is the preview.
    testing::AssertionResult failedUpload(QPointer<ScreenshotPreviewView>& view)
    {
        const ScreenshotPreviewView* earlier = shown->view();
        shown->showPreview(fixtures::noise(160, 90, 12));
        if (!test::waitUntil([&] { return shown->view() && shown->view() != earlier && shown->toolbar(); }, 5s))
            return testing::AssertionFailure() << "no new preview";
        view = shown->view();
        auto* upload = qobject_cast<QPushButton*>(shown->toolbar()->item("upload"));
        if (!upload)
            return testing::AssertionFailure() << "no upload button";
        upload->click();
        if (!test::waitUntil([&] { return view && view->technicalError(); }, 30s))
            return testing::AssertionFailure() << "no failure told";
        return testing::AssertionSuccess();
    }

    // The window controller of the program previewWithSettings launched.
    ScreenshotPreviewWindowController* shown = nullptr;
    static inline CloudFake* fake = nullptr;
    static inline bool rootTaken = false;
};

} // namespace

TEST_F(KestrovaCloudPreview, CloudIsOfferedWhileSignedInAndItsUploadFilesTheServicesLink)
{
    delegate = std::make_unique<AppDelegate>();
    delegate->applicationDidFinishLaunching();

    // The status menu took the account manager at launch; the preview has the shared uploader and
    // an account that follows the manager.
    AuthManager& auth = AuthManager::shared();
    ASSERT_TRUE(delegate->statusBarController());
    EXPECT_EQ(delegate->statusBarController()->authManager(), &auth);
    ScreenshotPreviewWindowController* controller = delegate->previewWindowController();
    ASSERT_TRUE(controller);
    const PreviewUploadServices services = controller->uploadServices();
    EXPECT_EQ(services.cloudUploader.data(), &KestrovaUploader::shared());
    EXPECT_EQ(&KestrovaUploader::shared().authManager(), &auth);
    EXPECT_EQ(&KestrovaUploader::shared().apiClient(), &APIClient::shared());
    ASSERT_TRUE(qobject_cast<KestrovaCloudAccount*>(services.account.data()));

    // The stored token is empty, which is none: nothing is checked at launch.
    test::spin(300ms);
    EXPECT_FALSE(fake->requestLines().contains("GET /api/v1/auth/me"));
    EXPECT_FALSE(auth.isAuthenticated());
    EXPECT_FALSE(services.account->isAuthenticated());
    EXPECT_FALSE(controller->getAvailableProviders().contains(UploadProvider::kestrovaCloud));

    bool signedIn = false;
    auth.login("user@example.com", "secret123", nullptr, [&] { signedIn = true; });
    ASSERT_TRUE(test::waitUntil([&] { return signedIn; }, 15s));
    ASSERT_TRUE(auth.isAuthenticated());
    EXPECT_TRUE(services.account->isAuthenticated());
    EXPECT_EQ(controller->getAvailableProviders(), QList<UploadProvider>({UploadProvider::kestrovaCloud}));

    fake->resetRequests();
    controller->showPreview(fixtures::noise(160, 90, 5));
    ASSERT_TRUE(test::waitUntil([&] { return controller->toolbar() != nullptr; }, 2s));
    auto* button = qobject_cast<QPushButton*>(controller->toolbar()->item("upload"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolTip(), QString("Загрузить в Kestrova Cloud (Ctrl+U)"));
    button->click();

    const QString link = fake->root() + "/f/f100";
    ScreenshotHistoryManager& history = delegate->historyManager();
    ASSERT_TRUE(test::waitUntil([&] { return !history.screenshots().isEmpty(); }, 20s));
    EXPECT_EQ(history.screenshots().first().remoteURL, link);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    EXPECT_FALSE(KestrovaUploader::shared().isUploading());
    EXPECT_EQ(fake->requestLines(), QStringList({"GET /sanctum/csrf-cookie", "POST /api/v1/files", "GET /api/v1/auth/me"}));
    const RecordedRequest upload = fake->requests()[1];
    const QString name = QString::fromUtf8(
        QByteArray::fromBase64(QByteArray::fromStdString(upload.multipart["filename"].get<std::string>())));
    EXPECT_TRUE(QRegularExpression(R"(^screenshot_\d+\.\d+\.png$)").match(name).hasMatch()) << name.toStdString();
    EXPECT_EQ(upload.multipart["is_public"], "1");
    // The window closes 0.8 s after the success.
    ASSERT_TRUE(test::waitUntil([&] { return !controller->isShowingPreview(); }, 3s));

    bool signedOut = false;
    auth.logout(nullptr, [&] { signedOut = true; });
    ASSERT_TRUE(test::waitUntil([&] { return signedOut; }, 15s));
    EXPECT_FALSE(services.account->isAuthenticated());
    EXPECT_FALSE(controller->getAvailableProviders().contains(UploadProvider::kestrovaCloud));
}

TEST_F(KestrovaCloudPreview, ThePreviewHasTheRealServerUploadersAndFilesAnOwnServerLink)
{
    const QString password = "pw-" + test::randomHex(12);
    test::LocalFtpServer server("anna", password);
    ASSERT_GT(server.port(), 0) << server.log().toStdString();

    QPushButton* button = previewWithSettings([&](ServerSettings& s) { ownServer(s, server, password); }, 6);
    ASSERT_TRUE(button);
    // Signed out (the stored token, if any, is refused): the own server is the only provider.
    ASSERT_FALSE(AuthManager::shared().isAuthenticated());
    ScreenshotPreviewView* view = shown->view();
    EXPECT_TRUE(qobject_cast<FileUploader*>(view->fileUploader()));
    EXPECT_TRUE(qobject_cast<YandexDiskUploader*>(view->yandexUploader()));
    EXPECT_EQ(view->cloudUploader(), &KestrovaUploader::shared());
    EXPECT_EQ(button->toolTip(), QString("Загрузить в SSH/SFTP (Ctrl+U)"));
    ScreenshotHistoryManager& history = delegate->historyManager();
    const qsizetype filed = history.screenshots().size();
    QGuiApplication::clipboard()->setText("earlier");
    button->click();

    ASSERT_TRUE(test::waitUntil([&] { return history.screenshots().size() > filed; }, 60s))
        << (view->fileUploader() && view->fileUploader()->lastError() ? view->fileUploader()->lastError()->toStdString() : "");
    const QStringList stored = QDir(server.root() + "/shots").entryList({"screenshot_*.png"}, QDir::Files);
    ASSERT_EQ(stored.size(), 1);
    const QString link = "https://shots.example.test/shots/" + stored.first();
    EXPECT_EQ(history.screenshots().first().remoteURL, link);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    EXPECT_EQ(QImage(server.root() + "/shots/" + stored.first()).size(), QSize(160, 90));
    // The window closes 0.8 s after the success.
    ASSERT_TRUE(test::waitUntil([&] { return !shown->isShowingPreview(); }, 3s));
}

TEST_F(KestrovaCloudPreview, ABaseURLWithALineBreakStartsNoUploadAndShowsTheRefusal)
{
    const QString password = "pw-" + test::randomHex(12);
    test::LocalFtpServer server("anna", password);
    ASSERT_GT(server.port(), 0) << server.log().toStdString();

    QPushButton* button = previewWithSettings([&](ServerSettings& s) {
        ownServer(s, server, password);
        s.baseURL = "https://shots.example.test/\n";
        s.lastUsedUploadProvider = UploadProvider::ssh;
    }, 8);
    ASSERT_TRUE(button);
    ScreenshotPreviewView* view = shown->view();
    ScreenshotHistoryManager& history = delegate->historyManager();
    const qsizetype filed = history.screenshots().size();
    QGuiApplication::clipboard()->setText("earlier");
    button->click();

    ASSERT_TRUE(test::waitUntil([&] { return view->serverBanner()->isVisibleTo(view); }, 10s));
    ASSERT_TRUE(view->fileUploader());
    EXPECT_EQ(view->fileUploader()->lastError(), QString("Base URL содержит недопустимые символы"));
    EXPECT_FALSE(view->fileUploader()->isUploading());
    test::spin(300ms);
    EXPECT_TRUE(server.commands().isEmpty()) << server.commands().join("\n").toStdString();
    EXPECT_TRUE(server.files().isEmpty());
    EXPECT_EQ(history.screenshots().size(), filed);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
    EXPECT_TRUE(shown->isShowingPreview());
}

TEST_F(KestrovaCloudPreview, AYandexErrorPageReachesTheBannerAndTheLogAsAShortText)
{
    test::YandexFakeServer yandex;
    ASSERT_TRUE(yandex.start()) << yandex.error.toStdString();
    const auto restore = test::useYandexFake(yandex);
    // The byte transfer answers with a server's error page of 200 KB.
    const std::string page = "<!DOCTYPE html><html><head><title>500 Internal Server Error</title>"
                             "<style>body { font-family: sans-serif; }</style></head><body><h1>Internal Server Error</h1><p>"
                             + std::string(200 * 1024, 'x') + "</p></body></html>";
    ASSERT_TRUE(yandex.configure({{"overrides", {{"upload", {{{"status", 500}, {"body", page}}}}}}}));

    QPushButton* button = previewWithSettings([](ServerSettings& s) {
        s.ftpHost.clear();
        s.yandexAccessToken = "test-token";
        s.lastUsedUploadProvider = UploadProvider::yandexDisk;
    }, 7);
    ASSERT_TRUE(button);
    ScreenshotPreviewView* view = shown->view();
    EXPECT_EQ(button->toolTip(), QString("Загрузить в Яндекс.Диск (Ctrl+U)"));
    LogMark mark;
    button->click();
    ASSERT_TRUE(test::waitUntil([&] { return view->technicalError().has_value(); }, 30s));
    ASSERT_EQ(yandex.requests("upload").size(), 1u);

    // The banner's text and the report behind its copy button: the status and the start of the
    // page's text, not the page.
    EXPECT_TRUE(view->errorBanner()->isVisibleTo(view));
    EXPECT_EQ(view->errorBanner()->message(), QString("Ошибка при загрузке. Попробуйте ещё раз."));
    const QString error = *view->technicalError();
    EXPECT_TRUE(error.startsWith("Ошибка загрузки (HTTP 500). Ответ: 500 Internal Server Error Internal Server Error xxx"))
        << error.left(300).toStdString();
    EXPECT_FALSE(error.contains("<"));
    EXPECT_LE(error.size(), 300);
    view->errorBanner()->copyButton()->click();
    EXPECT_LE(QGuiApplication::clipboard()->text().size(), 1000);

    const QStringList lines = mark.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.contains("Ошибка загрузки (HTTP 500)"); }));
    for (const QString& line : lines)
        EXPECT_LE(line.toUtf8().size(), DebugLogger::maxLineBytes) << line.left(200).toStdString();
}

// The upload address Yandex Disk hands out carries the token, and its host echoes the address in
// its error page: the preview's banner, its report and the log hold no part of the token.
TEST_F(KestrovaCloudPreview, AYandexUploadAddressHoldingTheTokenStaysOutOfTheBannerAndTheLog)
{
    test::YandexFakeServer yandex;
    ASSERT_TRUE(yandex.start()) << yandex.error.toStdString();
    const auto restore = test::useYandexFake(yandex);
    ASSERT_TRUE(yandex.configure(
        {{"overrides",
          {{"upload_url", {{{"status", 200}, {"json", {{"href", "{{origin}}/upload/f1?sig=test-token"}, {"method", "PUT"}}}}}},
           {"upload", {{{"status", 500}, {"body", "No upload at {{path}}"}, {"echo_path", true}}}}}}}));
    QPushButton* button = previewWithSettings([](ServerSettings& s) {
        s.ftpHost.clear();
        s.yandexAccessToken = "test-token";
        s.lastUsedUploadProvider = UploadProvider::yandexDisk;
    }, 13);
    ASSERT_TRUE(button);
    ScreenshotPreviewView* view = shown->view();
    LogMark mark;
    button->click();
    ASSERT_TRUE(test::waitUntil([&] { return view->technicalError().has_value(); }, 30s));
    ASSERT_EQ(yandex.requests("upload").size(), 1u);
    EXPECT_EQ(view->errorBanner()->message(), QString("Ошибка при загрузке. Попробуйте ещё раз."));
    EXPECT_EQ(*view->technicalError(), QString("Ошибка загрузки (HTTP 500). Ответ: "));
    view->errorBanner()->copyButton()->click();
    const QString report = QGuiApplication::clipboard()->text();
    const QString logged = mark.lines().join('\n');
    for (const auto& [where, text] : {std::pair{"the report", report}, std::pair{"the log", logged}})
        EXPECT_FALSE(text.contains("token", Qt::CaseInsensitive)) << where << ": " << text.toStdString();
}

TEST_F(KestrovaCloudPreview, TheProgramChecksItsStoredTokenAtLaunchWithTheServiceItIsGiven)
{
    fake->resetRequests();
    // A stored token (in the test session's keyring, restored afterwards) that the fake never issued;
    // an empty one would be no token, and nothing would be checked.
    platform::SecretServiceKeychain keychain;
    const platform::KeychainLookup saved = keychain.lookup("Kestrova", "kestrova_credentials");
    if (saved.status == platform::KeychainStatus::Error)
        GTEST_SKIP() << "needs the Secret Service of the test session: " << saved.errorText.toStdString();
    SecureCredentials stale = saved.status == platform::KeychainStatus::Success
                                  ? SecureCredentials::fromJson(saved.data).value_or(SecureCredentials{})
                                  : SecureCredentials{};
    stale.kestrovaApiToken = "stale-token";
    const auto restore = qScopeGuard([&] {
        if (saved.status == platform::KeychainStatus::Success)
            keychain.update("Kestrova", "kestrova_credentials", saved.data, nullptr);
        else
            test::run("/usr/bin/secret-tool", {"clear", "service", "Kestrova", "account", "kestrova_credentials"});
    });
    if (saved.status == platform::KeychainStatus::Success)
        ASSERT_EQ(keychain.update("Kestrova", "kestrova_credentials", stale.toJson(), nullptr), platform::KeychainStatus::Success);
    else
        ASSERT_EQ(keychain.add("Kestrova", "kestrova_credentials", stale.toJson(), "Kestrova", "test", nullptr),
                  platform::KeychainStatus::Success);
    test::Session session;
    auto process = session.start({{"KESTROVA_SERVICE_ROOT", fake->root()}});
    ASSERT_TRUE(session.waitForLog("Application finished launching")) << session.logText().toStdString();
    // The status menu makes the account manager exist at launch; the stored token is none the fake issued.
    ASSERT_TRUE(test::waitUntil([&] { return fake->requestLines().contains("GET /api/v1/auth/me"); }, 15s));
    ASSERT_TRUE(test::waitUntil([&] { return process->peek(1 << 20).contains("AuthManager: Auth status check failed, token invalid"); },
                                10s))
        << process->readAll().toStdString();
    test::stop(*process);
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_EQ(fake->requestLines(), QStringList({"GET /api/v1/auth/me"}));
}

// A link that is no plain web address, from the cloud or from Yandex Disk, fails the upload where
// the user started it: the preview shows the error, and neither the clipboard nor the history
// receives the link.
TEST_F(KestrovaCloudPreview, AServiceLinkThatIsNoPlainWebAddressFailsAndIsNeverFiled)
{
    test::YandexFakeServer yandex;
    ASSERT_TRUE(yandex.start()) << yandex.error.toStdString();
    const auto restore = test::useYandexFake(yandex);

    QPushButton* button = previewWithSettings([](ServerSettings& s) {
        s.ftpHost.clear();
        s.yandexAccessToken = "test-token";
    }, 9);
    ASSERT_TRUE(button);
    const test::SharedCloudSignIn signIn;
    ASSERT_TRUE(signIn.signedIn());

    const QString rlo = QString::fromUtf8("https://yadi.sk/d/abc\u202Egnp.exe");
    const struct {
        const char* what;
        UploadProvider provider;
        QString link;
        QString technical; // the start of the preview's technical text
    } cases[] = {
        {"cloud, javascript:", UploadProvider::kestrovaCloud, "javascript:alert(1)", "UploadError.invalidPublicURL"},
        {"cloud, right-to-left override", UploadProvider::kestrovaCloud, rlo, "UploadError.invalidPublicURL"},
        {"Yandex, javascript:", UploadProvider::yandexDisk, "javascript:alert(1)", "Яндекс.Диск вернул недопустимую ссылку"},
        {"Yandex, right-to-left override", UploadProvider::yandexDisk, rlo, "Яндекс.Диск вернул недопустимую ссылку"},
    };
    ScreenshotHistoryManager& history = delegate->historyManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(test::answerWithLink(*fake, yandex, c.provider, c.link));
        // Both services are offered: the split button's main part uploads with the last one used.
        QPushButton* upload = nullptr;
        ASSERT_TRUE(test::freshPreviewUploadingTo(*shown, delegate->appState(), c.provider, fixtures::noise(160, 90, 10), &upload));
        const QPointer<ScreenshotPreviewView> view = shown->view();
        const qsizetype filed = history.screenshots().size();
        QGuiApplication::clipboard()->setText("earlier");
        upload->click();

        ASSERT_TRUE(test::waitUntil([&] { return (view && view->technicalError()) || history.screenshots().size() > filed; }, 30s));
        test::spin(300ms);
        EXPECT_EQ(history.screenshots().size(), filed);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
        if (!view || !view->technicalError()) {
            ADD_FAILURE() << "no error shown";
            continue;
        }
        EXPECT_TRUE(view->technicalError()->startsWith(c.technical)) << view->technicalError()->toStdString();
        EXPECT_TRUE(view->errorBanner()->isVisibleTo(view));
        EXPECT_TRUE(shown->isShowingPreview());
    }
}

// A service that sets a locale and a consent cookie beside its session: its refusals reach the
// preview as the service's, with their reasons; one that repeats the session is told as the
// service's refusal without its words, never as a network failure.
TEST_F(KestrovaCloudPreview, TheServicesRefusalIsToldAsItsOwnWhateverCookiesItSets)
{
    fake->configure({{"csrf", {{"extra_cookies", {"locale=en; Path=/", "consent=1; Path=/"}}}}});
    const auto noExtraCookies = qScopeGuard([] { fake->configure({{"csrf", {{"extra_cookies", nlohmann::json::array()}}}}); });
    launchForTheCloud();
    ASSERT_TRUE(shown);
    const test::SharedCloudSignIn signIn;
    ASSERT_TRUE(signIn.signedIn());
    const struct {
        std::string message;
        QString banner;
        QString technical;
    } cases[] = {
        {"The file may not be greater than 10240 kilobytes.", "Ошибка при загрузке. Попробуйте ещё раз.",
         "UploadError.apiError: The file may not be greater than 10240 kilobytes."},
        {"The upload is too large for plan 1.", "Файл слишком большой для загрузки.",
         "UploadError.apiError: The upload is too large for plan 1."},
        {"Session " + cloudtest::sessionCookie.toStdString() + " may upload no more today.", "Ошибка при загрузке. Попробуйте ещё раз.",
         "UploadError.apiError: " + APIClient::messageNotShown()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fake->rule("POST", "/api/v1/files", 413, nlohmann::json{{"message", c.message}});
        const qsizetype logged = cloudtest::logLines().size();
        QPointer<ScreenshotPreviewView> view;
        ASSERT_TRUE(failedUpload(view));
        EXPECT_EQ(view->errorBanner()->message(), c.banner);
        EXPECT_EQ(*view->technicalError(), c.technical);
        const QString log = cloudtest::logLines().mid(logged).join('\n');
        EXPECT_FALSE(log.contains(cloudtest::sessionCookie)) << log.toStdString();
        if (!QString::fromStdString(c.message).contains(cloudtest::sessionCookie)) {
            EXPECT_FALSE(log.contains("repeats what the request carried")) << log.toStdString();
        }
    }
}

// The cookies the service sets with its refusal of an upload, by their values: a short one is no
// secret whatever its name or flags, and the reason that holds it reaches the preview; the echo of
// a value of 16 characters or more does not, whatever the cookie is named.
TEST_F(KestrovaCloudPreview, ACookieIsASecretByItsValueNotByItsName)
{
    launchForTheCloud();
    ASSERT_TRUE(shown);
    const test::SharedCloudSignIn signIn;
    ASSERT_TRUE(signIn.signedIn());
    const struct {
        std::string cookie;
        std::string message;
        std::string value; // a secret the message echoes; empty where the message is shown
    } cases[] = {
        {"sidebar_state=1; Path=/", "Too many attempts. Please try again in 1 minute.", ""},
        {"last_login_method=email; Path=/", "Uploads are paused until you confirm your email.", ""},
        {"keyboard_hint=seen; Path=/", "Upload limits you have seen apply from today.", ""},
        {"lang=en; Path=/; HttpOnly", "The upload page in en is closed.", ""},
        {".AspNetCore.Cookies=CfDJ8NrAkS7Q2lJOkPyu5cU2ZxE; Path=/; HttpOnly", "Ticket CfDJ8NrAkS7Q2lJOkPyu5cU2ZxE may not upload.",
         "CfDJ8NrAkS7Q2lJOkPyu5cU2ZxE"},
        {"wordpress_logged_in_5c4f0e=anna%7C1700000000%7CZq8rT2wL; Path=/", "Login anna|1700000000|Zq8rT2wL may not upload.",
         "anna|1700000000|Zq8rT2wL"},
        {"_identity=a8f3c91e4b7d2f60e1c9; Path=/", "Identity a8f3c91e4b7d2f60e1c9 may not upload.", "a8f3c91e4b7d2f60e1c9"},
        {"uid=u1d-9f8e7d6c5b4a; Path=/", "User u1d-9f8e7d6c5b4a may not upload.", "u1d-9f8e7d6c5b4a"},
        {"access=at_Zk29Lq81mVx04NbT; Path=/", "Access at_Zk29Lq81mVx04NbT may not upload.", "at_Zk29Lq81mVx04NbT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cookie);
        fake->addRule({{"method", "POST"}, {"path", "/api/v1/files"}, {"status", 413},
                       {"body", nlohmann::json{{"message", c.message}}.dump()}, {"headers", cloudtest::setCookies({c.cookie})}});
        const qsizetype logged = cloudtest::logLines().size();
        QPointer<ScreenshotPreviewView> view;
        ASSERT_TRUE(failedUpload(view));
        const QString technical = *view->technicalError();
        const QString log = cloudtest::logLines().mid(logged).join('\n');
        const QString message = QString::fromStdString(c.message);
        if (c.value.empty()) {
            EXPECT_EQ(technical, "UploadError.apiError: " + message);
            EXPECT_TRUE(log.contains(message)) << log.toStdString();
            continue;
        }
        EXPECT_TRUE(technical.startsWith("UploadError.apiError: ")) << "still the service's refusal: " << technical.toStdString();
        const QString value = QString::fromStdString(c.value);
        for (const QString& text : {technical, view->errorBanner()->message(), log}) {
            EXPECT_FALSE(text.contains(value)) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("may not upload"))) << text.toStdString();
        }
    }
}
