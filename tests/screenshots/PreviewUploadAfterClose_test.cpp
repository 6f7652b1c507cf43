// An upload started with Ctrl+U in the preview, which the user closes right away: a failure that no
// window can show any more goes to the log and to a desktop notification; a success still files its
// link. The own-server cases use the real uploader against a real sshd. Run as root, the test makes a
// throw-away user with a random password and removes it afterwards; otherwise it skips.
#include "app/AppState.h"
#include "app/Localization.h"
#include "screenshots/CloudAccount.h"
#include "screenshots/CloudImageUploader.h"
#include "screenshots/DriveFileUploader.h"
#include "fakes/FakeNotificationService.h"
#include "screenshots/ScreenshotHistoryManager.h"
#include "screenshots/ScreenshotPreviewView.h"
#include "screenshots/ScreenshotPreviewWindowController.h"
#include "support/DebugLogText.h"
#include "support/TestSupport.h"
#include "uploads/FileUploader.h"
#include "uploads/LocalServers.h"

#include "EditorFixtures.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

class PreviewUploadAfterClose : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        user = test::ThrowAwayUser::create("pw-" + test::randomHex(12), &whyNot).release();
        if (!user)
            return;
        ssh = new test::LocalSshServer(*user);
        QDir().mkpath(user->home() + "/shots");
        user->own(user->home() + "/shots");
        notifications = new test::FakeNotificationService();
    }
    static void TearDownTestSuite()
    {
        delete notifications;
        delete ssh;
        delete user;
        notifications = nullptr;
        ssh = nullptr;
        user = nullptr;
    }

    void SetUp() override
    {
        if (!user)
            GTEST_SKIP() << "needs a throw-away local user for sshd: " << whyNot.toStdString();
        ASSERT_GT(ssh->port(), 0) << ssh->log().toStdString();
        ASSERT_TRUE(notifications->owned());
        ASSERT_TRUE(dir.isValid());
        L::setLanguageForTesting(AppLanguage::ru);
        history = std::make_unique<ScreenshotHistoryManager>(ScreenshotHistoryManager::Environment{dir.path() + "/history", {}, {}});
        controller = std::make_unique<ScreenshotPreviewWindowController>(&state, history.get(), RecentCapturesRefresher());
        PreviewUploadServices services;
        services.makeOwnServerUploader = [] { return std::make_unique<FileUploader>(); };
        controller->setUploadServices(services);
    }
    void TearDown() override
    {
        if (controller)
            controller->closeWindow();
        test::spin(20ms);
    }

    void useServerFolder(const QString& folder)
    {
        ServerSettings s = state.serverSettings();
        s.uploadProvider = UploadProvider::ssh;
        s.lastUsedUploadProvider = UploadProvider::ssh;
        s.useSFTP = true;
        s.ftpHost = "127.0.0.1";
        s.ftpPort = ssh->port();
        s.ftpUsername = user->name();
        s.ftpPassword = user->password();
        s.ftpDirectory = folder;
        s.baseURL = "https://shots.example.test";
        state.setServerSettings(s);
    }

    // Opens a preview, presses Ctrl+U in it and closes it with `key` while the upload runs; the
    // uploader, or null when the upload did not start.
    QPointer<OwnServerUploader> uploadAndClose(Qt::Key key, int seed)
    {
        controller->showPreview(fixtures::noise(160, 90, seed));
        QWidget* window = controller->window();
        if (!window || !QTest::qWaitForWindowActive(window))
            return nullptr;
        QTest::keyClick(window, Qt::Key_U, Qt::ControlModifier);
        QPointer<OwnServerUploader> uploader = controller->view() ? controller->view()->fileUploader() : nullptr;
        if (!uploader || !uploader->isUploading())
            return nullptr;
        QPointer<QWidget> closing = window;
        QTest::keyClick(window, key);
        if (!test::waitUntil([&] { return !closing || !closing->isVisible(); }, 5s))
            return nullptr;
        // A window the preview let go is deleted here as the program's event loop would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return uploader;
    }

    static QList<test::PostedNotification> failureNotifications()
    {
        QList<test::PostedNotification> found;
        for (const auto& n : notifications->posted())
            if (n.summary == "Скриншот не загружен")
                found.append(n);
        return found;
    }

    static inline test::ThrowAwayUser* user = nullptr;
    static inline test::LocalSshServer* ssh = nullptr;
    static inline test::FakeNotificationService* notifications = nullptr;
    static inline QString whyNot;

    QTemporaryDir dir;
    AppState state;
    std::unique_ptr<ScreenshotHistoryManager> history;
    std::unique_ptr<ScreenshotPreviewWindowController> controller;
};

} // namespace

TEST_F(PreviewUploadAfterClose, AFailureIsLoggedAndNotified)
{
    useServerFolder("no such folder");
    const struct {
        const char* what;
        Qt::Key key;
    } cases[] = {
        // The window is hidden and kept, with its view, until the next preview.
        {"Escape", Qt::Key_Escape},
        // Done files the picture and closes the window, the view with it.
        {"Return", Qt::Key_Return},
    };
    int seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype logFrom = test::debugLogText().size();
        const qsizetype notifiedBefore = failureNotifications().size();
        QPointer<OwnServerUploader> uploader = uploadAndClose(c.key, seed++);
        ASSERT_TRUE(uploader);
        ASSERT_TRUE(test::waitUntil([&] { return !uploader || !uploader->isUploading(); }, 120s));
        EXPECT_TRUE(test::waitUntil([&] { return failureNotifications().size() > notifiedBefore; }, 10s));
        test::spin(100ms);
        const QList<test::PostedNotification> posted = failureNotifications();
        EXPECT_EQ(posted.size(), notifiedBefore + 1);
        if (posted.size() > notifiedBefore) {
            // The banner's words, then the uploader's own text, which the banner's copy button gives.
            const test::PostedNotification& n = posted.last();
            EXPECT_EQ(n.appName, "Kestrova");
            EXPECT_TRUE(n.body.startsWith("Папка на сервере не найдена. Проверьте путь в настройках.\nОшибка SFTP (код 1): "))
                << n.body.toStdString();
            EXPECT_TRUE(n.body.contains("No such file or directory")) << n.body.toStdString();
            EXPECT_FALSE(n.body.contains(user->password()));
        }

        // One error line, which carries sftp's output (several lines of it) whole.
        const QString logged = test::debugLogText().mid(logFrom);
        EXPECT_EQ(logged.count("ERROR: Ошибка SFTP (код 1): "), 1) << logged.toStdString();
        EXPECT_TRUE(logged.contains("No such file or directory")) << logged.toStdString();
        for (const auto& entry : history->screenshots())
            EXPECT_FALSE(entry.remoteURL);
        controller->closeWindow();
    }
}

TEST_F(PreviewUploadAfterClose, ASuccessStillFilesItsLinkAndIsNoFailure)
{
    useServerFolder("shots");
    const qsizetype notifiedBefore = failureNotifications().size();
    const int postedBefore = int(notifications->posted().size());
    QPointer<OwnServerUploader> uploader = uploadAndClose(Qt::Key_Escape, 9);
    ASSERT_TRUE(uploader);
    ASSERT_TRUE(test::waitUntil([&] { return !history->screenshots().isEmpty() && history->screenshots().first().remoteURL; }, 120s));
    const QString link = *history->screenshots().first().remoteURL;
    EXPECT_TRUE(link.startsWith("https://shots.example.test/shots/screenshot_")) << link.toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    // The uploader's own notification of the stored file, and no failure.
    ASSERT_TRUE(test::waitUntil([&] { return int(notifications->posted().size()) > postedBefore; }, 10s));
    EXPECT_EQ(notifications->posted().last().summary, "Скриншот загружен");
    test::spin(200ms);
    EXPECT_EQ(failureNotifications().size(), notifiedBefore);
}

namespace {

// Cloud and Yandex Disk uploads that fail a moment after they start.
UploadFailure failureNamed(const QString& text)
{
    UploadFailure failure;
    failure.typeName = "StubError";
    failure.localizedDescription = text;
    failure.description = text;
    return failure;
}

class LateFailingCloud : public CloudImageUploader {
public:
    void uploadImage(const QImage&, const std::optional<QString>&, bool, UploadCompletion completion) override
    {
        setIsUploading(true);
        QTimer::singleShot(300ms, this, [this, completion] {
            setIsUploading(false);
            completion(UploadResult::error(failureNamed("Сервис облака не ответил")));
        });
    }
};

class LateFailingDrive : public DriveFileUploader {
public:
    void uploadFile(const QByteArray&, const QString&, const QString&, UploadCompletion completion) override
    {
        setIsUploading(true);
        QTimer::singleShot(300ms, this, [this, completion] {
            setIsUploading(false);
            completion(UploadResult::error(failureNamed("Яндекс.Диск не ответил")));
        });
    }
};

class SignedInAccount : public CloudAccount {
public:
    SignedInAccount() { setIsAuthenticated(true); }
};

} // namespace

TEST(PreviewDriveUploadAfterClose, AFailureIsLoggedAndNotified)
{
    test::FakeNotificationService notifications;
    ASSERT_TRUE(notifications.owned());
    L::setLanguageForTesting(AppLanguage::ru);
    QTemporaryDir dir;
    AppState state;
    ScreenshotHistoryManager history(ScreenshotHistoryManager::Environment{dir.path() + "/history", {}, {}});
    SignedInAccount account;
    LateFailingCloud cloud;
    PreviewUploadServices services;
    services.account = &account;
    services.cloudUploader = &cloud;
    services.makeYandexUploader = [] { return std::make_unique<LateFailingDrive>(); };
    const struct {
        UploadProvider provider;
        const char* error;
    } cases[] = {
        {UploadProvider::kestrovaCloud, "Сервис облака не ответил"},
        {UploadProvider::yandexDisk, "Яндекс.Диск не ответил"},
    };
    int seed = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(UploadProviders::rawValue(c.provider).toStdString());
        ServerSettings s = state.serverSettings();
        s.uploadProvider = c.provider;
        s.lastUsedUploadProvider = c.provider;
        s.yandexAccessToken = "stub-token";
        state.setServerSettings(s);
        ScreenshotPreviewWindowController controller(&state, &history, RecentCapturesRefresher());
        controller.setUploadServices(services);
        controller.showPreview(fixtures::noise(160, 90, seed++));
        QPointer<QWidget> window = controller.window();
        ASSERT_TRUE(window && QTest::qWaitForWindowActive(window));
        const qsizetype logFrom = test::debugLogText().size();
        const qsizetype postedBefore = notifications.posted().size();
        QTest::keyClick(window, Qt::Key_U, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(test::waitUntil([&] { return !window || !window->isVisible(); }, 5s));
        ASSERT_TRUE(test::waitUntil([&] { return notifications.posted().size() > postedBefore; }, 10s));
        const test::PostedNotification n = notifications.posted().last();
        EXPECT_EQ(n.summary.toStdString(), "Скриншот не загружен");
        EXPECT_EQ(n.body.toStdString(), c.error);
        EXPECT_TRUE(test::debugLogText().mid(logFrom).contains(QString("ERROR: ") + c.error)) << test::debugLogText().mid(logFrom).toStdString();
        controller.closeWindow();
        test::spin(20ms);
    }
}
