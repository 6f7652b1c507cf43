// The credentials cache over a keychain that takes its time, as the Secret Service does: the
// launch's read answers in the background, and a write waits in a nested event loop whose events
// may change the credentials again.
#include "app/AppState.h"
#include "cloud/APIClient.h"
#include "cloud/AuthManager.h"
#include "cloud/CloudTestSupport.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString kAccount = "kestrova_credentials";

// Reads answer after `readDelay` (off the GUI thread, where the launch reads), and not before
// `held` is cleared, or 20 s have passed; each write waits in a nested event loop, as the Secret
// Service backend does on the GUI thread, and runs `duringWrite` from there once.
class SlowKeychain : public platform::InMemoryKeychain {
public:
    platform::KeychainLookup lookup(const QString& service, const QString& account) override
    {
        ++reads;
        std::this_thread::sleep_for(readDelay.load());
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (held && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(5ms);
        ++answered;
        return InMemoryKeychain::lookup(service, account);
    }
    platform::KeychainStatus update(const QString& service, const QString& account, const QByteArray& data,
                                    QString* errorText) override
    {
        waitNested();
        return InMemoryKeychain::update(service, account, data, errorText);
    }
    platform::KeychainStatus add(const QString& service, const QString& account, const QByteArray& data,
                                 const QString& label, const QString& description, QString* errorText) override
    {
        waitNested();
        return InMemoryKeychain::add(service, account, data, label, description, errorText);
    }
    bool mayBlock() const override { return true; }

    std::atomic<std::chrono::milliseconds> readDelay{0ms};
    std::atomic<bool> held{false};
    std::atomic<int> reads{0};
    std::atomic<int> answered{0};
    std::function<void()> duringWrite;

private:
    void waitNested()
    {
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        if (auto during = std::exchange(duringWrite, {}))
            QTimer::singleShot(0, &loop, during);
        loop.exec();
    }
};

class CredentialsCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(platform::UserDefaults::standardFilePath());
        keychain = std::make_shared<SlowKeychain>();
        platform::KeychainBackend::setCurrent(keychain);
        AppState::resetCredentialsForTesting();
    }
    void TearDown() override
    {
        platform::KeychainBackend::setCurrent(std::make_shared<platform::InMemoryKeychain>());
        AppState::resetCredentialsForTesting();
        AppState::loadCredentials();
    }
    void putRecord(const SecureCredentials& record)
    {
        keychain->putItem("Kestrova", kAccount, {record.toJson(), "label", "description"});
    }
    std::optional<SecureCredentials> storedRecord() const
    {
        auto item = keychain->item("Kestrova", kAccount);
        return item ? SecureCredentials::fromJson(item->data) : std::nullopt;
    }
    std::shared_ptr<SlowKeychain> keychain;
};

} // namespace

TEST_F(CredentialsCacheTest, TheLaunchReadAnswersInTheBackgroundAndKeepsTheChangesMadeMeanwhile)
{
    SecureCredentials stored;
    stored.kestrovaApiToken = "cloud";
    stored.yandexAccessToken = "ya";
    stored.ftpPasswords.insert("u@h", "p");
    putRecord(stored);
    keychain->held = true; // the read answers when the test lets it

    int announced = 0;
    QObject observer;
    platform::NotificationCenter::defaultCenter().addObserver(AppState::credentialsReadNotification, &observer,
                                                              [&](const platform::Notification&) { ++announced; });
    AppState state;
    EXPECT_EQ(keychain->answered.load(), 0) << "the GUI thread does not wait for the read";
    EXPECT_TRUE(AppState::credentialsLoaded());
    EXPECT_EQ(AppState::credentials(), SecureCredentials{}) << "nothing is known before it answers";

    // A change while the read is out: kept, not written over a record nobody has seen yet. A 401
    // clearing the (unknown) token changes nothing.
    AppState::setKestrovaApiToken(std::nullopt);
    EXPECT_FALSE(AppState::updateCredentials([](SecureCredentials& r) { r.yandexRefreshToken = "refresh"; }));
    EXPECT_EQ(keychain->writeCount(), 0);

    keychain->held = false;
    ASSERT_TRUE(test::waitUntil([&] { return announced == 1; }, 10s));
    SecureCredentials expected = stored;
    expected.yandexRefreshToken = "refresh";
    EXPECT_EQ(AppState::credentials(), expected);
    EXPECT_EQ(storedRecord(), expected) << "the change kept meanwhile is written onto the stored record";
    EXPECT_EQ(keychain->writeCount(), 1);
    EXPECT_EQ(state.serverSettings().yandexAccessToken, "ya") << "the settings take the secrets read";
    EXPECT_EQ(keychain->reads.load(), 2) << "the launch's read, and the write's look-up";
}

TEST_F(CredentialsCacheTest, AFailedLaunchReadIsLoggedWhenItAnswersAfterTheLaunch)
{
    keychain->setUnavailable(true);
    keychain->readDelay = 300ms;
    AppState state;
    EXPECT_EQ(AppState::takeCredentialsLoadError(), "") << "the launch finds nothing to report yet";
    DebugLogger::shared().flush();
    const qint64 before = QFile(DebugLogger::shared().logFilePath()).size();
    ASSERT_TRUE(test::waitUntil([&] {
        DebugLogger::shared().flush();
        return QFile(DebugLogger::shared().logFilePath()).size() > before;
    }, 5s));
    QFile log(DebugLogger::shared().logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    log.seek(before);
    EXPECT_TRUE(log.readAll().contains("Keychain could not be read: the keychain is unavailable"));
}

TEST_F(CredentialsCacheTest, TheAccountChecksTheTokenOnceTheLaunchReadHasAnswered)
{
    cloudtest::CloudFake fake;
    ASSERT_TRUE(fake.running()) << "the cloud fake did not start";
    SecureCredentials stored;
    stored.kestrovaApiToken = "stale-token";
    putRecord(stored);
    keychain->readDelay = 300ms;
    AppState state;
    APIClient client(fake.root());
    AuthManager manager(&client);
    EXPECT_FALSE(client.authToken()) << "nothing read yet";
    ASSERT_TRUE(test::waitUntil([&] { return fake.requestLines().contains("GET /api/v1/auth/me"); }, 5s));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer stale-token");
}

TEST_F(CredentialsCacheTest, AChangeMadeWhileAWriteWaitsIsWrittenAfterIt)
{
    SecureCredentials stored;
    stored.yandexAccessToken = "ya";
    putRecord(stored);
    keychain->readDelay = 0ms;
    AppState::loadCredentials();
    // A sign-in answer arrives while the first write waits for the keychain.
    keychain->duringWrite = [] { AppState::setKestrovaApiToken(QStringLiteral("second")); };
    AppState::setKestrovaApiToken(QStringLiteral("first"));
    ASSERT_FALSE(keychain->duringWrite) << "the nested wait ran the event";
    EXPECT_EQ(AppState::credentials()->kestrovaApiToken, "second");
    ASSERT_TRUE(storedRecord());
    EXPECT_EQ(storedRecord()->kestrovaApiToken, "second") << "the later change is the one stored";
    EXPECT_EQ(storedRecord()->yandexAccessToken, "ya");
}

// A save that only keeps what changed (the settings window's close) asks the keychain nothing when
// the record stays as the item held it, whatever the cache knows of the item; a real change is
// written as any other, or kept until the keychain can be read.
TEST_F(CredentialsCacheTest, ASaveOfOnlyChangesAsksTheKeychainNothingWhenNothingChanged)
{
    SecureCredentials stored;
    stored.yandexAccessToken = "ya";
    stored.ftpPasswords.insert("u@h", "p");
    const auto same = [](SecureCredentials& r) {
        r.ftpPasswords.insert("u@h", "p");
        r.yandexAccessToken = "ya";
    };
    const auto nothing = [](SecureCredentials&) {};
    const auto change = [](SecureCredentials& r) { r.yandexRefreshToken = "typed"; };
    const struct {
        const char* name;
        std::function<void(SlowKeychain&)> prepare; // before the cache is filled
        std::function<void(SecureCredentials&)> unchanged;
        bool background; // the launch's read in the background, still out at the save
        int writesOfTheChange; // the backup of bytes that are no record is one
        bool changeStored;
    } cases[] = {
        {"a stored record, its values again", [&](SlowKeychain& k) { k.putItem("Kestrova", kAccount, {stored.toJson(), "l", "d"}); }, same, false, 1, true},
        {"no item", [](SlowKeychain&) {}, nothing, false, 1, true},
        {"bytes that are no record", [](SlowKeychain& k) { k.putItem("Kestrova", kAccount, {"not json", "l", "d"}); }, nothing, false, 2, true},
        {"a keychain that cannot be read", [](SlowKeychain& k) { k.setUnavailable(true); }, nothing, false, 0, false},
        {"the launch's read still out", [&](SlowKeychain& k) {
             k.putItem("Kestrova", kAccount, {stored.toJson(), "l", "d"});
             k.readDelay = 300ms;
         }, nothing, true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool changed : {false, true}) {
            SCOPED_TRACE(changed ? "changed" : "unchanged");
            keychain = std::make_shared<SlowKeychain>();
            platform::KeychainBackend::setCurrent(keychain);
            AppState::resetCredentialsForTesting();
            c.prepare(*keychain);
            int announced = 0;
            QObject observer;
            platform::NotificationCenter::defaultCenter().addObserver(AppState::credentialsReadNotification, &observer,
                                                                      [&](const platform::Notification&) { ++announced; });
            const QByteArray before = keychain->item("Kestrova", kAccount).value_or(platform::InMemoryKeychain::Item{}).data;
            std::optional<AppState> state;
            if (c.background)
                state.emplace();
            else
                AppState::loadCredentials();

            AppState::updateCredentials(changed ? std::function<void(SecureCredentials&)>(change) : c.unchanged,
                                        AppState::CredentialsWrite::onlyChanges);
            if (c.background) {
                ASSERT_TRUE(test::waitUntil([&] { return announced == 1; }, 5s));
            }
            const int readsOfTheSave = keychain->reads - 1; // but the one that filled the cache
            if (!changed) {
                EXPECT_EQ(keychain->writeCount(), 0);
                EXPECT_EQ(readsOfTheSave, 0) << "not even a look-up";
                EXPECT_EQ(keychain->item("Kestrova", kAccount).value_or(platform::InMemoryKeychain::Item{}).data, before);
                continue;
            }
            EXPECT_EQ(keychain->writeCount(), c.writesOfTheChange);
            EXPECT_EQ(AppState::credentials()->yandexRefreshToken, "typed") << "the cache takes it in every case";
            if (c.changeStored) {
                ASSERT_TRUE(storedRecord());
                EXPECT_EQ(storedRecord()->yandexRefreshToken, "typed");
            }
        }
    }
}

// Compared with what the item holds, not with the cache: a change the keychain refused earlier is
// written by the next such save even with nothing new, and one changed back to the stored value
// needs no write.
TEST_F(CredentialsCacheTest, ASaveOfOnlyChangesComparesWithTheItemNotTheCache)
{
    SecureCredentials stored;
    stored.yandexAccessToken = "ya";
    const auto setAccess = [](const QString& value) {
        return [value](SecureCredentials& r) { r.yandexAccessToken = value; };
    };
    for (const bool changedBack : {false, true}) {
        SCOPED_TRACE(changedBack ? "changed back" : "nothing new");
        keychain = std::make_shared<SlowKeychain>();
        platform::KeychainBackend::setCurrent(keychain);
        AppState::resetCredentialsForTesting();
        putRecord(stored);
        AppState::loadCredentials();
        keychain->setUnavailable(true);
        EXPECT_FALSE(AppState::updateCredentials(setAccess("refused")));
        keychain->setUnavailable(false);

        EXPECT_TRUE(AppState::updateCredentials(setAccess(changedBack ? "ya" : "refused"), AppState::CredentialsWrite::onlyChanges));
        EXPECT_EQ(keychain->writeCount(), changedBack ? 0 : 1);
        EXPECT_EQ(storedRecord()->yandexAccessToken, changedBack ? "ya" : "refused");
        EXPECT_EQ(AppState::credentials(), storedRecord());
    }
}
