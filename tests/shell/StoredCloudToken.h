#pragma once
// The built program signed in to the cloud's stand-in: a token the stand-in issued, stored where
// the program reads its credentials (the test session's keyring) for as long as a guard lives.
#include "app/SecureCredentials.h"
#include "cloud/APIClient.h"
#include "cloud/CloudTestSupport.h"
#include "platform/SecretServiceKeychain.h"
#include "support/TestSupport.h"

#include <memory>

namespace previewtest {

using namespace std::chrono_literals;

// A token the cloud's stand-in issued, signed in as its one user.
inline QString issuedToken(cloudtest::CloudFake& fake)
{
    APIClient client(fake.root());
    QString token;
    bool answered = false;
    QObject context;
    client.login("user@example.com", "secret123", &context, [&](Expected<LoginResponse, CloudError> result) {
        answered = true;
        if (result)
            token = result->token;
    });
    test::waitUntil([&] { return answered; }, 15s);
    return token;
}

// The program's stored credentials (in this test's session keyring) hold `token` until the guard goes.
inline std::shared_ptr<void> storeCloudToken(const QString& token)
{
    auto keychain = std::make_shared<platform::SecretServiceKeychain>();
    const platform::KeychainLookup saved = keychain->lookup("Kestrova", "kestrova_credentials");
    SecureCredentials credentials = saved.status == platform::KeychainStatus::Success
                                        ? SecureCredentials::fromJson(saved.data).value_or(SecureCredentials{})
                                        : SecureCredentials{};
    credentials.kestrovaApiToken = token;
    if (saved.status == platform::KeychainStatus::Success)
        keychain->update("Kestrova", "kestrova_credentials", credentials.toJson(), nullptr);
    else
        keychain->add("Kestrova", "kestrova_credentials", credentials.toJson(), "Kestrova", "test", nullptr);
    return std::shared_ptr<void>(nullptr, [keychain, saved](void*) {
        if (saved.status == platform::KeychainStatus::Success)
            keychain->update("Kestrova", "kestrova_credentials", saved.data, nullptr);
        else
            test::run("/usr/bin/secret-tool", {"clear", "service", "Kestrova", "account", "kestrova_credentials"});
    });
}

} // namespace previewtest
