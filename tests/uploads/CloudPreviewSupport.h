#pragma once

// Shared by the preview tests that upload to the cloud and Yandex Disk fakes: the Yandex uploader
// pointed at its fake, the shared account signed in for a while, a service answering with a given
// link, and a fresh preview ready to upload.

#include "app/AppState.h"
#include "cloud/AuthManager.h"
#include "cloud/CloudTestSupport.h"
#include "platform/InMemoryKeychain.h"
#include "app/UploadProvider.h"
#include "uploads/YandexDiskUploader.h"
#include "screenshots/ScreenshotPreviewView.h"
#include "screenshots/ScreenshotPreviewWindowController.h"
#include "screenshots/ScreenshotToolbar.h"
#include "support/TestSupport.h"
#include "uploads/YandexFakeServer.h"

#include <QPushButton>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

namespace test {

// Yandex Disk calls go to `yandex`, with the token it accepts in a keychain of the test's own, until
// the returned guard goes.
inline auto useYandexFake(const YandexFakeServer& yandex)
{
    YandexDiskUploader::setOriginsForTesting(yandex.origin(), yandex.origin());
    auto keychain = std::make_shared<platform::InMemoryKeychain>();
    SecureCredentials record;
    record.yandexAccessToken = "test-token";
    keychain->putItem("Kestrova", "kestrova_credentials", {record.toJson(), "Kestrova", "test"});
    platform::KeychainBackend::setCurrent(keychain);
    AppState::resetCredentialsForTesting();
    return qScopeGuard([] {
        YandexDiskUploader::setOriginsForTesting({}, {});
        platform::KeychainBackend::setCurrent(nullptr);
        AppState::resetCredentialsForTesting();
    });
}

// The shared account signed in to the cloud fake while this lives.
class SharedCloudSignIn {
public:
    SharedCloudSignIn()
    {
        bool done = false;
        AuthManager::shared().login("user@example.com", "secret123", nullptr, [&] { done = true; });
        waitUntil([&] { return done; }, std::chrono::seconds(15));
    }
    ~SharedCloudSignIn()
    {
        bool done = false;
        AuthManager::shared().logout(nullptr, [&] { done = true; });
        waitUntil([&] { return done; }, std::chrono::seconds(15));
    }
    SharedCloudSignIn(const SharedCloudSignIn&) = delete;
    SharedCloudSignIn& operator=(const SharedCloudSignIn&) = delete;
    bool signedIn() const { return AuthManager::shared().isAuthenticated(); }
};

// The next upload to `provider` is answered with `link`: the cloud fake's upload answer, or the
// Yandex fake's read of the resource.
inline bool answerWithLink(cloudtest::CloudFake& cloud, YandexFakeServer& yandex, UploadProvider provider,
                           const QString& link)
{
    if (provider == UploadProvider::kestrovaCloud) {
        const nlohmann::json file = {{"id", 7}, {"user_id", 1}, {"file_name", "a.png"}, {"mime_type", "image/png"},
                                     {"file_size", 10}, {"public_url", link.toStdString()}, {"slug", "f7"},
                                     {"created_at", "2024-01-01T00:00:00Z"}, {"updated_at", "2024-01-01T00:00:00Z"}};
        cloud.rule("POST", "/api/v1/files", 201, nlohmann::json{{"file", file}, {"url", link.toStdString()}});
        return true;
    }
    return yandex.reset()
           && yandex.configure({{"overrides",
                                 {{"resource", nlohmann::json::array({{{"status", 200}, {"json", {{"public_url", link.toStdString()}}}}})}}}});
}

// `picture` in a fresh preview of `shown` (the one before is deleted later, so none takes its
// address), with `provider` the last one used: `upload`, the main part of its split upload button,
// uploads there.
inline testing::AssertionResult freshPreviewUploadingTo(ScreenshotPreviewWindowController& shown, AppState& appState,
                                                        UploadProvider provider, const QImage& picture, QPushButton** upload)
{
    using namespace std::chrono_literals;
    ServerSettings settings = appState.serverSettings();
    settings.lastUsedUploadProvider = provider;
    appState.setServerSettings(settings);
    const ScreenshotPreviewView* earlier = shown.view();
    shown.showPreview(picture);
    if (!waitUntil([&] { return shown.view() && shown.view() != earlier && shown.toolbar(); }, 5s))
        return testing::AssertionFailure() << "no new preview";
    QWidget* item = shown.toolbar()->item("upload");
    *upload = item ? item->findChild<QPushButton*>("uploadMain") : nullptr;
    if (!*upload)
        return testing::AssertionFailure() << "no upload button";
    if (!(*upload)->toolTip().contains(UploadProviders::displayName(provider)))
        return testing::AssertionFailure() << "the upload button goes elsewhere: " << (*upload)->toolTip().toStdString();
    return testing::AssertionSuccess();
}

} // namespace test
