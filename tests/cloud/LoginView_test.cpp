#include "cloud/LoginView.h"

#include "app/AppState.h"
#include "app/Localization.h"
#include "cloud/APIClient.h"
#include "cloud/AuthErrorBox.h"
#include "cloud/AuthManager.h"
#include "cloud/AuthPrimaryButton.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/LoginViewModel.h"
#include "cloud/RegisterView.h"
#include "cloud/RegisterViewModel.h"
#include "cloud/WebPageOpener.h"
#include "platform/InMemoryKeychain.h"
#include "support/GuiThreadLateness.h"
#include "support/StdoutTap.h"

#include <QLabel>
#include <QLineEdit>
#include <QNetworkCookieJar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace cloudtest;
using nlohmann::json;

namespace {

class LoginViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        L::setLanguageForTesting(AppLanguage::en);
        ASSERT_TRUE(fake.running()) << "the cloud fake did not start";
        platform::KeychainBackend::setCurrent(std::make_shared<platform::InMemoryKeychain>());
        AppState::resetCredentialsForTesting();
        AppState::loadCredentials();
        client = std::make_unique<APIClient>(fake.root());
        client->setAuthToken(std::nullopt);
        manager = std::make_unique<AuthManager>(client.get());
    }
    void TearDown() override { WebPageOpener::setHandlerForTesting({}); }

    template <typename T = QWidget>
    static T* child(QWidget* view, const char* name)
    {
        T* w = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    static void type(QWidget* view, const char* field, const QString& text)
    {
        QTest::keyClicks(child<QLineEdit>(view, field), text);
    }
    static void click(QWidget* view, const char* name) { QTest::mouseClick(child(view, name), Qt::LeftButton); }
    static bool shownEnabled(QWidget* view, const char* name) { return child(view, name)->isEnabled(); }
    static QString primaryTitle(QWidget* view) { return child<AuthPrimaryButton>(view, "primaryButton")->text(); }
    // Signs in from `view` and waits for the refusal in its error box: whether the window answered
    // throughout.
    static testing::AssertionResult refusedWhileAnswering(LoginView& view)
    {
        view.show();
        type(&view, "emailField", "user@example.com");
        type(&view, "passwordField", "secret123");
        test::GuiThreadLateness lateness;
        click(&view, "primaryButton");
        if (!test::waitUntil([&] { return !child(&view, "errorBox")->isHidden(); }, 60s))
            return testing::AssertionFailure() << "no refusal shown";
        test::spin(50ms); // the window lays the text out
        return lateness.answered();
    }

    CloudFake fake;
    std::unique_ptr<APIClient> client;
    std::unique_ptr<AuthManager> manager;
};

} // namespace

TEST_F(LoginViewTest, SignInFormValidity)
{
    struct Case {
        QString email, password;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"@", "x", true},          {"user@example.com", "p", true}, {"  @  ", " ", true},
        {"user.example.com", "p", false}, {"", "p", false},         {"a@b", "", false},
    };
    LoginViewModel model(manager.get());
    for (const Case& c : cases) {
        model.setEmail(c.email);
        model.setPassword(c.password);
        EXPECT_EQ(model.isFormValid(), c.valid) << c.email.toStdString() << " / " << c.password.toStdString();
        EXPECT_EQ(model.isPrimaryEnabled(), c.valid);
    }
}

TEST_F(LoginViewTest, SignUpFormValidityAndMatchLine)
{
    using Match = RegisterViewModel::PasswordMatch;
    struct Case {
        const char* name;
        QString user, email, password, confirmation;
        bool valid;
        Match match;
    };
    const QString cyrillic = QStringLiteral("пароль12"); // 8 characters, 14 bytes
    const QString accents = QString(QStringLiteral("e\u0301")).repeated(8); // 8 characters, 16 code units
    const QString family = QString(QStringLiteral("👨‍👩‍👧")).repeated(7);   // 7 characters
    const std::vector<Case> cases = {
        {"complete", "Ann", "a@b", "12345678", "12345678", true, Match::matching},
        {"cyrillic letters", "Ann", "a@b", "абвгдежз", "абвгдежз", true, Match::matching},
        {"letters and digits", "Ann", "a@b", cyrillic, cyrillic, true, Match::matching},
        {"combining accents", "Ann", "a@b", accents, accents, true, Match::matching},
        {"seven characters", "Ann", "a@b", "1234567", "1234567", false, Match::matching},
        {"seven clusters of many code units", "Ann", "a@b", family, family, false, Match::matching},
        {"case differs", "Ann", "a@b", "Password", "password", false, Match::differing},
        {"confirmation empty", "Ann", "a@b", "12345678", "", false, Match::hidden},
        {"password empty", "Ann", "a@b", "", "12345678", false, Match::hidden},
        {"no name", "", "a@b", "12345678", "12345678", false, Match::matching},
        {"no at sign", "Ann", "ab", "12345678", "12345678", false, Match::matching},
        {"spaces count", " ", " @ ", "        ", "        ", true, Match::matching},
    };
    RegisterViewModel model(manager.get());
    for (const Case& c : cases) {
        model.setName(c.user);
        model.setEmail(c.email);
        model.setPassword(c.password);
        model.setPasswordConfirmation(c.confirmation);
        EXPECT_EQ(model.isFormValid(), c.valid) << c.name;
        EXPECT_EQ(model.passwordMatch(), c.match) << c.name;
    }
    EXPECT_EQ(RegisterViewModel::characterCount(family), 7);

    RegisterView view({}, manager.get());
    type(&view, "passwordField", "Password");
    EXPECT_TRUE(child(&view, "matchLine")->isHidden()) << "absent while the confirmation is empty";
    type(&view, "confirmationField", "password");
    EXPECT_FALSE(child(&view, "matchLine")->isHidden());
    EXPECT_EQ(child<QLabel>(&view, "matchText")->text(), "Passwords don't match");
    EXPECT_FALSE(shownEnabled(&view, "primaryButton"));
}

TEST_F(LoginViewTest, WhileSigningInOnlyCloseAndTheResetLinkStayEnabled)
{
    fake.rule("POST", "/api/v1/auth/login", 422,
              json{{"message", "The provided credentials are incorrect."}, {"errors", {{"email", {"E"}}}}}, 1, 0.8);
    LoginView view({}, {}, manager.get());
    view.show();
    EXPECT_FALSE(shownEnabled(&view, "primaryButton")) << "an empty form is never sent";
    type(&view, "emailField", " user@example.com");
    type(&view, "passwordField", "wrong");
    ASSERT_TRUE(shownEnabled(&view, "primaryButton"));
    EXPECT_EQ(primaryTitle(&view), "Sign In");
    EXPECT_TRUE(child(&view, "errorBox")->isHidden());

    click(&view, "primaryButton");
    ASSERT_TRUE(test::waitUntil([&] { return manager->isLoading(); }, 5s));
    EXPECT_FALSE(shownEnabled(&view, "primaryButton"));
    EXPECT_EQ(primaryTitle(&view), "Signing in...");
    EXPECT_TRUE(child<AuthPrimaryButton>(&view, "primaryButton")->isBusy());
    for (const char* name : {"emailField", "passwordField", "createAccountButton"})
        EXPECT_FALSE(shownEnabled(&view, name)) << name;
    for (const char* name : {"closeButton", "forgotPasswordLink"})
        EXPECT_TRUE(shownEnabled(&view, name)) << name;

    ASSERT_TRUE(test::waitUntil([&] { return !manager->isLoading(); }, 15s));
    EXPECT_FALSE(child(&view, "errorBox")->isHidden());
    EXPECT_EQ(child<AuthErrorBox>(&view, "errorBox")->message(), "The provided credentials are incorrect.\nE");
    EXPECT_TRUE(shownEnabled(&view, "primaryButton"));
    EXPECT_EQ(child<QLineEdit>(&view, "emailField")->text(), " user@example.com") << "fields keep their contents";
    // The e-mail went out as typed, spaces included.
    const auto requests = fake.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(json::parse(requests.back().body.toStdString())["email"], " user@example.com");
}

TEST_F(LoginViewTest, ARefusalThatEchoesThePasswordInAnySpellingShowsTheGenericText)
{
    // Quote, ampersand, apostrophe, backslash, slash, Cyrillic, an emoji, spaces and angle
    // brackets: each spelling writes the password differently.
    const QString password = QStringLiteral("K3y \"q&'a\\b/Пароль 😀 z<>");
    struct Case {
        const char* name;
        const char* message; // of the 422; "{{password}}" and "{{request}}" filled in by the fake
        const char* style;
    };
    const std::vector<Case> cases = {
        {"the password as it is", "The password {{password}} is invalid.", "raw"},
        {"JSON-escaped", "The password {{password}} is invalid.", "json"},
        {"HTML-escaped", "The password {{password}} is invalid.", "html"},
        {"URL-encoded, spaces as %20", "The password {{password}} is invalid.", "url"},
        {"URL-encoded, spaces as +", "The password {{password}} is invalid.", "url_plus"},
        {"the request's JSON body", "Invalid input: {{request}}", "raw"},
        {"the request's JSON body HTML-escaped", "Invalid input: {{request}}", "html"},
        {"the request's JSON body URL-encoded", "Invalid input: {{request}}", "url"},
        {"the request's JSON body as a JSON string (two escape levels)", "Invalid payload: {{request}}", "json_literal"},
        {"\\uXXXX with upper-case hex", "The password {{password}} is invalid.", "json_upper_hex"},
        {"every character \\u-escaped", "The password {{password}} is invalid.", "json_every_character"},
        {"the first half escaped, the rest raw", "The password {{password}} is invalid.", "json_first_half"},
        {"the first half raw, the rest escaped", "The password {{password}} is invalid.", "json_second_half"},
        {"HTML with &apos;", "The password {{password}} is invalid.", "html_apos"},
        {"HTML decimal entities", "The password {{password}} is invalid.", "html_decimal"},
        {"URL-encoded keeping /", "The password {{password}} is invalid.", "url_keeping_slash"},
        {"upper-cased", "The password {{password}} is invalid.", "upper"},
        {"base64 of email:password", "Bad credentials {{password}} is invalid.", "base64"},
        {"its first 12 characters", "The password {{password}}... is invalid.", "first_12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.resetRequests();
        fake.addRule({{"method", "POST"}, {"path", "/api/v1/auth/login"}, {"status", 422},
                      {"body", std::string("{\"message\":\"") + c.message + "\"}"}, {"echo_style", c.style}});
        AuthManager signingIn(client.get()); // without the error text of the case before
        LoginView view({}, {}, &signingIn);
        view.show();
        type(&view, "emailField", "user@example.com");
        // One key event with the whole text: QTest's key clicks know ASCII only.
        QTest::sendKeyEvent(QTest::Click, child<QLineEdit>(&view, "passwordField"), Qt::Key_unknown, password,
                            Qt::NoModifier);
        LogMark mark;
        QString printed;
        {
            test::StdoutTap console;
            click(&view, "primaryButton");
            ASSERT_TRUE(test::waitUntil([&] { return !child(&view, "errorBox")->isHidden(); }, 15s));
            printed = console.text();
        }
        const auto requests = fake.requests();
        ASSERT_FALSE(requests.empty());
        ASSERT_EQ(json::parse(requests.back().body.toStdString())["password"], password.toStdString());
        const QString shown = child<AuthErrorBox>(&view, "errorBox")->message();
        const QString logged = mark.lines().join('\n');
        // The service's words hold the password: none of them reach the user, the console or the
        // log; the window tells the service's refusal without them.
        EXPECT_EQ(shown, APIClient::messageNotShown());
        for (const auto& [where, text] : {std::pair{"the login window", shown}, std::pair{"the console", printed},
                                          std::pair{"the log", logged}}) {
            for (const char* words : {"is invalid", "Invalid input", "Invalid payload", "K3y", "Пароль"})
                EXPECT_FALSE(text.contains(QString::fromUtf8(words), Qt::CaseInsensitive))
                    << where << ": " << text.toStdString();
        }
        EXPECT_TRUE(logged.contains("HTTP 422 POST /auth/login: <")) << logged.toStdString();
    }
}

// The line in place of a refusal that repeats the password speaks the window's language; the log
// still leaves the refusal's words out.
TEST_F(LoginViewTest, TheLineForAHiddenRefusalFollowsTheInterfaceLanguage)
{
    const struct {
        AppLanguage language;
        const char* shown;
    } cases[] = {
        {AppLanguage::ru, "Сообщение сервиса не показано: оно повторяет то, что было в запросе."},
        {AppLanguage::en, "The service's message is not shown: it repeats what the request carried."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(AppLanguages::rawValue(c.language).toStdString());
        L::setLanguageForTesting(c.language);
        fake.addRule({{"method", "POST"}, {"path", "/api/v1/auth/login"}, {"status", 422},
                      {"body", "{\"message\":\"The password {{password}} is invalid.\"}"}, {"echo_style", "raw"}});
        AuthManager signingIn(client.get());
        LoginView view({}, {}, &signingIn);
        view.show();
        type(&view, "emailField", "user@example.com");
        type(&view, "passwordField", "K3y-Secret-42");
        LogMark mark;
        click(&view, "primaryButton");
        ASSERT_TRUE(test::waitUntil([&] { return !child(&view, "errorBox")->isHidden(); }, 15s));
        EXPECT_EQ(child<AuthErrorBox>(&view, "errorBox")->message(), QString::fromUtf8(c.shown));
        const QString logged = mark.lines().join('\n');
        EXPECT_TRUE(logged.contains("HTTP 422 POST /auth/login: <")) << logged.toStdString();
        EXPECT_FALSE(logged.contains("K3y-Secret-42")) << logged.toStdString();
    }
    L::setLanguageForTesting(AppLanguage::en);
}

TEST_F(LoginViewTest, ARefusalWithCountlessFieldErrorsKeepsTheWindowAnswering)
{
    // As many field messages as an answer of at most 1 MiB holds: the window shows the first few.
    json oneField = json::array();
    for (int i = 0; i < 200000; ++i)
        oneField.push_back("x");
    json manyFields = json::object();
    for (int i = 0; i < 60000; ++i)
        manyFields[QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0')).toStdString()] = json::array({"y"});
    const json longMessages = {{"a", json::array({std::string(300, 'z'), std::string(300, 'z')})}};
    const qsizetype most = APIClient::maxShownFieldMessages;
    struct Case {
        const char* name;
        json errors;
        QString field; // the first field message shown
        qsizetype lines; // of the error text
    };
    const std::vector<Case> cases = {
        {"200,000 messages of one field", {{"email", oneField}}, "x", 1 + most + 1},
        {"60,000 fields", manyFields, "y", 1 + most + 1},
        {"long messages", longMessages, QString(200, 'z') + "…", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json answer = {{"message", "The given data was invalid."}, {"errors", c.errors}};
        ASSERT_LT(answer.dump().size(), static_cast<size_t>(APIClient::maxAnswerBytes));
        fake.rule("POST", "/api/v1/auth/login", 422, answer);
        AuthManager signingIn(client.get());
        LoginView view({}, {}, &signingIn);
        EXPECT_TRUE(refusedWhileAnswering(view));
        const QString shown = child<AuthErrorBox>(&view, "errorBox")->message();
        const QStringList lines = shown.split('\n');
        ASSERT_GE(lines.size(), 2) << shown.toStdString();
        EXPECT_EQ(lines[0], "The given data was invalid.");
        EXPECT_EQ(lines[1], c.field);
        ASSERT_EQ(lines.size(), c.lines) << "the message, the first field messages and a last \"…\" for the rest";
        if (c.lines > 1 + most) {
            EXPECT_EQ(lines.last(), "…");
        }
    }
}

// A service that set a hundred cookies of 4,000 characters, every one a secret, and refuses the
// sign-in with a hostile answer of 1 MiB: the window answers throughout while the answer is
// searched for all of them.
TEST_F(LoginViewTest, AHostileRefusalAfterAHundredLongCookiesKeepsTheWindowAnswering)
{
    std::vector<std::string> cookies;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QRandomGenerator random(100);
    for (int n = 0; n < 100; ++n) {
        // Percent-escaped at its end, as a framework's encrypted value is: the mask holds it as
        // stored and decoded.
        std::string value;
        while (value.size() < 3994)
            value += alphabet[static_cast<size_t>(random.bounded(static_cast<int>(alphabet.size())))];
        value += "%3D%3D";
        cookies.push_back(QStringLiteral("c%1=").arg(n, 2, 10, QLatin1Char('0')).toStdString() + value + "; Path=/; HttpOnly");
    }
    // Qt reads at most 100 header fields and 256 KiB of them an answer: half the cookies come with
    // the CSRF cookie, half with the refusal.
    const std::vector<std::string> first(cookies.begin(), cookies.begin() + 50);
    const std::vector<std::string> second(cookies.begin() + 50, cookies.end());
    fake.configure({{"csrf", {{"extra_cookies", first}}}});
    // Every layer of encoding over and over, as much as an answer may hold: the most decodings.
    const std::string unit = "%25%32%35&amp;amp;\\\\u0025 dGVzdA== ";
    const size_t units = (static_cast<size_t>(APIClient::maxAnswerBytes) - 64) / json(unit).dump().size();
    std::string hostile;
    for (size_t n = 0; n < units; ++n)
        hostile += unit;
    const std::string body = json{{"message", hostile}}.dump();
    ASSERT_LT(body.size(), static_cast<size_t>(APIClient::maxAnswerBytes));
    fake.addRule({{"method", "POST"}, {"path", "/api/v1/auth/login"}, {"status", 422}, {"body", body},
                  {"headers", setCookies(second)}});
    LoginView view({}, {}, manager.get());
    EXPECT_TRUE(refusedWhileAnswering(view));
    ASSERT_EQ(client->cookieStorage()->cookiesForUrl(QUrl(fake.root() + "/")).size(), 102) << "the cookies were all kept";
    EXPECT_EQ(fake.requestLines(), QStringList({"GET /sanctum/csrf-cookie", "POST /api/v1/auth/login"}));
}

TEST_F(LoginViewTest, ReturnInAFieldSubmitsNothing)
{
    LoginView view({}, {}, manager.get());
    view.show();
    type(&view, "emailField", "user@example.com");
    type(&view, "passwordField", "secret123");
    QTest::keyClick(child(&view, "passwordField"), Qt::Key_Return);
    QTest::keyClick(child(&view, "emailField"), Qt::Key_Enter);
    test::spin(300ms);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(LoginViewTest, SuccessfulSignInClosesTheFormAfterItsCallback)
{
    int successes = 0;
    bool visibleAtSuccess = false;
    LoginView* viewPointer = nullptr;
    LoginView view([&] { ++successes; visibleAtSuccess = viewPointer->isVisible(); }, [] { FAIL() << "not a close"; },
                   manager.get());
    viewPointer = &view;
    view.show();
    type(&view, "emailField", "user@example.com");
    type(&view, "passwordField", "secret123");
    click(&view, "primaryButton");
    ASSERT_TRUE(test::waitUntil([&] { return successes > 0; }, 15s));
    EXPECT_EQ(successes, 1);
    EXPECT_TRUE(visibleAtSuccess) << "onSuccess runs before the form dismisses itself";
    EXPECT_FALSE(view.isVisible());
}

TEST_F(LoginViewTest, AFormOpenedWhileSignedInStaysOpen)
{
    bool done = false;
    manager->login("user@example.com", "secret123", nullptr, [&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }, 15s));
    ASSERT_TRUE(manager->isAuthenticated());
    bool succeeded = false;
    LoginView view([&] { succeeded = true; }, {}, manager.get());
    view.show();
    test::spin(200ms);
    EXPECT_TRUE(view.isVisible());
    EXPECT_FALSE(succeeded);
}

TEST_F(LoginViewTest, CloseButtonAndPasswordLink)
{
    QList<QUrl> opened;
    WebPageOpener::setHandlerForTesting([&](const QUrl& url) { opened << url; });
    bool closed = false;
    LoginView view({}, [&] { closed = true; }, manager.get());
    view.show();
    click(&view, "forgotPasswordLink");
    EXPECT_EQ(opened, QList<QUrl>{QUrl(fake.root() + "/password/reset")});
    click(&view, "closeButton");
    EXPECT_TRUE(closed);
    EXPECT_FALSE(view.isVisible());
}

TEST_F(LoginViewTest, SignUpSheet)
{
    // An error left by a failed sign-in shows in the sheet too.
    bool done = false;
    manager->login("user@example.com", "wrong", nullptr, [&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }, 15s));

    int successes = 0;
    LoginView view([&] { ++successes; }, {}, manager.get());
    view.show();
    EXPECT_FALSE(view.registerView());
    click(&view, "createAccountButton");
    QPointer<RegisterView> sheet = view.registerView();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isWindow());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(view.model()->isShowingRegister());
    EXPECT_FALSE(child(sheet, "errorBox")->isHidden());
    EXPECT_TRUE(child<AuthErrorBox>(sheet, "errorBox")->message().startsWith("The provided credentials are incorrect."));

    // "Sign In" returns to the form underneath.
    click(sheet, "signInButton");
    test::spin(50ms);
    EXPECT_FALSE(sheet);
    EXPECT_FALSE(view.model()->isShowingRegister());
    EXPECT_TRUE(view.isVisible());

    // A completed sign-up closes both.
    click(&view, "createAccountButton");
    sheet = view.registerView();
    ASSERT_TRUE(sheet);
    type(sheet, "nameField", "Ann");
    type(sheet, "emailField", "ann@example.com");
    type(sheet, "passwordField", "password1");
    type(sheet, "confirmationField", "password1");
    EXPECT_EQ(child<QLabel>(sheet, "matchText")->text(), "Passwords match");
    click(sheet, "primaryButton");
    EXPECT_TRUE(test::waitUntil([&] { return !manager->errorMessage(); }, 5s)) << "a new sign-up clears the old error";
    ASSERT_TRUE(test::waitUntil([&] { return successes > 0; }, 15s));
    test::spin(50ms);
    EXPECT_FALSE(sheet);
    EXPECT_FALSE(view.model()->isShowingRegister());
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(manager->currentUser()->email, "ann@example.com");
}

TEST_F(LoginViewTest, TextsFollowTheInterfaceLanguage)
{
    struct Case {
        AppLanguage language;
        const char* subtitle;
        const char* primary;
        const char* registerTitle;
        const char* mismatch;
    };
    for (const Case& c : {Case{AppLanguage::ru, "Войдите в свой аккаунт", "Войти", "Создать аккаунт", "Пароли не совпадают"},
                          Case{AppLanguage::en, "Sign in to your account", "Sign In", "Create Account",
                               "Passwords don't match"}}) {
        L::setLanguageForTesting(c.language);
        LoginView login({}, {}, manager.get());
        EXPECT_EQ(child<QLabel>(&login, "subtitleLabel")->text(), c.subtitle);
        EXPECT_EQ(primaryTitle(&login), c.primary);
        EXPECT_EQ(child<QLabel>(&login, "titleLabel")->text(), "Kestrova Cloud");
        RegisterView signUp({}, manager.get());
        EXPECT_EQ(child<QLabel>(&signUp, "titleLabel")->text(), c.registerTitle);
        EXPECT_EQ(primaryTitle(&signUp), c.registerTitle);
        signUp.model()->setPassword("a");
        signUp.model()->setPasswordConfirmation("b");
        EXPECT_EQ(child<QLabel>(&signUp, "matchText")->text(), c.mismatch);
        EXPECT_EQ(login.size(), QSize(400, 500));
        EXPECT_EQ(signUp.size(), QSize(400, 600));
    }
    L::setLanguageForTesting(AppLanguage::en);
}
