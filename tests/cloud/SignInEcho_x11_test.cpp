// The sign-in window, opened from the real settings window on the test X server, against a local
// service that refuses the sign-in and echoes the password in one spelling or another: the window,
// the console and kestrova.log hold none of the service's words.
#include "settings/SettingsTestSupport.h"
#include "app/DebugLogger.h"
#include "app/Localization.h"
#include "app/SecretMask.h"
#include "cloud/AuthErrorBox.h"
#include "cloud/LoginView.h"
#include "settings/SettingsView.h"
#include "shell/SettingsWindowController.h"
#include "support/StdoutTap.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>

#include <map>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace settingstest;
using namespace std::chrono_literals;

namespace {

// What this process writes to standard error while it lives.
class StderrTap {
public:
    StderrTap()
    {
        if (!m_file.open())
            return;
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrTap() { restore(); }
    QString text()
    {
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

QString logFileText()
{
    DebugLogger::shared().flush();
    QFile file(DebugLogger::shared().logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The sign-in window of the real settings window, and what one click of its button leaves in the
// window, the console and kestrova.log.
class SignInWindow {
public:
    struct Attempt {
        bool answered = false;
        QString shown;   // every visible label of the window and the error box
        QString message; // the error box's
        QString printed;
        QString errors;
        QString logged;
    };

    explicit SignInWindow(cloudtest::CloudFake& fake)
        : m_fake(fake)
    {
        L::setLanguageForTesting(AppLanguage::en);
        resetStores();
        m_host.showSettings();
        auto* settings = m_host.window()->findChild<SettingsView*>();
        if (!settings)
            return;
        settings->showLoginWindow();
        m_window = settings->loginWindow();
        auto* login = m_window ? m_window->findChild<LoginView*>() : nullptr;
        if (!login)
            return;
        m_email = login->findChild<QLineEdit*>("emailField");
        m_password = login->findChild<QLineEdit*>("passwordField");
        m_signIn = login->findChild<QPushButton*>("primaryButton");
        m_errorBox = login->findChild<AuthErrorBox*>("errorBox");
        m_ready = m_email && m_password && m_signIn && m_errorBox
                  && test::waitUntil([&] { return m_window->isActiveWindow(); }, 5s);
    }
    ~SignInWindow()
    {
        if (m_window)
            m_window->close();
        m_host.window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool ready() const { return m_ready; }

    // A sign-in refused with a 422 that `answer` describes (the fields of a rule of the fake:
    // "body", "headers", "echo_style" ...).
    Attempt refusedWith(nlohmann::json answer, const QString& password)
    {
        m_fake.resetRequests();
        answer.update({{"method", "POST"}, {"path", "/api/v1/auth/login"}, {"status", 422}});
        m_fake.addRule(answer);
        return signIn(password);
    }

    Attempt signIn(const QString& password)
    {
        Attempt attempt;
        if (m_email->text().isEmpty())
            QTest::keyClicks(m_email, QStringLiteral("user@example.com"));
        m_password->selectAll();
        // One key event with the whole text: QTest's key clicks know ASCII only.
        QTest::sendKeyEvent(QTest::Click, m_password, Qt::Key_unknown, password, Qt::NoModifier);
        if (m_password->text() != password || !test::waitUntil([&] { return m_signIn->isEnabled(); }, 5s))
            return attempt;
        const QString logBefore = logFileText();
        {
            // The taps hold the test's own failure messages too while they live: what is asserted
            // is asserted after them.
            test::StdoutTap console;
            StderrTap errorConsole;
            const QPoint centre = m_signIn->mapToGlobal(m_signIn->rect().center());
            // The pointer may rest there from the attempt before, and "--sync" would wait for a move.
            const bool clicked =
                test::xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
            attempt.answered = clicked && test::waitUntil(
                                              [&] {
                                                  const auto requests = m_fake.requests();
                                                  return !requests.empty() && requests.back().path == "/api/v1/auth/login"
                                                         && m_signIn->isEnabled() && !m_errorBox->isHidden();
                                              },
                                              15s);
            attempt.printed = console.text();
            attempt.errors = errorConsole.text();
        }
        QStringList shown;
        for (const QLabel* label : m_window->findChildren<QLabel*>())
            if (label->isVisible())
                shown << label->text();
        attempt.message = m_errorBox->message();
        shown << attempt.message;
        attempt.shown = shown.join('\n');
        attempt.logged = logFileText().mid(logBefore.size());
        return attempt;
    }

private:
    cloudtest::CloudFake& m_fake;
    AppState m_appState;
    SettingsWindowController m_host{&m_appState};
    QWidget* m_window = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_signIn = nullptr;
    AuthErrorBox* m_errorBox = nullptr;
    bool m_ready = false;
};

// None of `words`, nor `secret` in any spelling, reached the window, the console or kestrova.log.
void expectKeptOut(const SignInWindow::Attempt& attempt, const QStringList& words, const SecretMask& secret)
{
    for (const auto& [where, text] : {std::pair{"the login window", attempt.shown}, std::pair{"stdout", attempt.printed},
                                      std::pair{"stderr", attempt.errors}, std::pair{"kestrova.log", attempt.logged}}) {
        for (const QString& word : words)
            EXPECT_FALSE(text.contains(word, Qt::CaseInsensitive)) << where << ": " << text.toStdString();
        EXPECT_FALSE(secret.heldIn(text)) << where << ": " << text.toStdString();
    }
}

// One fake for the suite: the program's shared client takes its root once.
class SignInEchoOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fakeService = new cloudtest::CloudFake();
        rootTaken = APIClient::setSharedServiceRootForTesting(fakeService->root());
    }
    static void TearDownTestSuite()
    {
        delete fakeService;
        fakeService = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(test::haveDisplay());
        ASSERT_TRUE(fakeService->running()) << "the cloud fake did not start";
        ASSERT_TRUE(rootTaken);
    }
    static inline cloudtest::CloudFake* fakeService = nullptr;
    static inline bool rootTaken = false;
};

} // namespace

TEST_F(SignInEchoOnX, ARefusalThatEchoesThePasswordShowsOnlyTheGenericText)
{
    cloudtest::CloudFake& fake = *fakeService;
    SignInWindow window(fake);
    ASSERT_TRUE(window.ready());

    const QString password = QStringLiteral("K3y \"q&'a\\b/Пароль 😀 z<>");
    struct Case {
        const char* message; // of the 422; the fake fills in "{{password}}" and "{{request}}"
        const char* style;
    };
    const std::vector<Case> cases = {
        {"Invalid payload: {{request}}", "json_literal"},
        {"The password {{password}} is invalid.", "json_upper_hex"},
        {"The password {{password}} is invalid.", "json_every_character"},
        {"The password {{password}} is invalid.", "json_first_half"},
        {"The password {{password}} is invalid.", "html_apos"},
        {"The password {{password}} is invalid.", "html_decimal"},
        {"The password {{password}} is invalid.", "url_keeping_slash"},
        {"The password {{password}} is invalid.", "upper"},
        {"The password {{password}} is invalid.", "base64"},
        {"The password {{password}}... is invalid.", "first_12"},
    };
    const SecretMask thePassword({password});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        const SignInWindow::Attempt attempt =
            window.refusedWith({{"body", std::string("{\"message\":\"") + c.message + "\"}"}, {"echo_style", c.style}}, password);
        ASSERT_TRUE(attempt.answered) << attempt.printed.toStdString();
        const auto requests = fake.requests();
        ASSERT_EQ(nlohmann::json::parse(requests.back().body.toStdString())["password"], password.toStdString());
        EXPECT_EQ(attempt.message, APIClient::messageNotShown());
        EXPECT_TRUE(attempt.logged.contains("HTTP 422 POST /auth/login: <")) << attempt.logged.toStdString();
        expectKeptOut(attempt, {"is invalid", "Invalid payload", "K3y", QStringLiteral("Пароль")}, thePassword);
    }
}

// A service that sets a locale and a consent cookie, and passwords of two characters: the service's
// reasons are shown as it gave them. The same refusals echoing the password or the session are not.
TEST_F(SignInEchoOnX, TheServicesReasonIsShownWhereNoSecretIsInIt)
{
    cloudtest::CloudFake& fake = *fakeService;
    SignInWindow window(fake);
    ASSERT_TRUE(window.ready());
    struct Case {
        QString password;
        std::string message;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"wrong-password-1", "These credentials do not match our records.", true},
        {"wrong-password-1", "Too many login attempts. Please try again in 10 seconds.", true},
        {"ab", "The password field must be at least 8 characters.", true},
        {"12", "Error 412: the account is locked for 120 minutes.", true},
        {"ab", "The password ab is too short.", false},
        {"wrong-password-1", "Unknown password wrong-password", false},
        {"wrong-password-1", "Session " + cloudtest::sessionCookie.toStdString() + " is not valid.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The refusal sets the cookies itself, as a service does on every answer.
        const SignInWindow::Attempt attempt = window.refusedWith(
            {{"body", nlohmann::json{{"message", c.message}}.dump()},
             {"headers", {{"Set-Cookie", "locale=en; Path=/"}, {"Set-Cookie", "consent=1; Path=/"}}}},
            c.password);
        ASSERT_TRUE(attempt.answered) << attempt.printed.toStdString();
        const QString message = QString::fromStdString(c.message);
        if (c.shown) {
            EXPECT_EQ(attempt.message, message);
            EXPECT_TRUE(attempt.logged.contains("HTTP 422 POST /auth/login: " + message)) << attempt.logged.toStdString();
        } else {
            EXPECT_EQ(attempt.message, APIClient::messageNotShown());
            for (const QString& text : {attempt.shown, attempt.printed, attempt.logged})
                EXPECT_FALSE(text.contains(message)) << text.toStdString();
        }
    }
}

// The cookies the refusal sets, by their values: one of 16 characters or more is a secret whatever
// its name; a shorter one never is, whatever its name or flags, and the reasons that hold it are
// shown as the service gave them.
TEST_F(SignInEchoOnX, ACookieIsASecretByItsValueNotByItsName)
{
    cloudtest::CloudFake& fake = *fakeService;
    SignInWindow window(fake);
    ASSERT_TRUE(window.ready());
    struct Case {
        std::string cookie;
        std::string value; // as the message echoes it
        bool shown;
    };
    const std::vector<Case> cases = {
        {"sidebar_state=1; Path=/", "1", true},
        {"last_login_method=email; Path=/", "email", true},
        {"keyboard_hint=seen; Path=/", "seen", true},
        {"lang=en; Path=/; HttpOnly", "en", true},
        {"laravel_session=Kq2Lm9Zt7Wv3Rp8; Path=/; HttpOnly", "Kq2Lm9Zt7Wv3Rp8", true}, // 15 characters
        {".AspNetCore.Cookies=CfDJ8NrAkS7Q2lJOkPyu5cU2ZxE; Path=/; HttpOnly", "CfDJ8NrAkS7Q2lJOkPyu5cU2ZxE", false},
        {"wordpress_logged_in_5c4f0e=anna%7C1700000000%7CZq8rT2wL; Path=/", "anna|1700000000|Zq8rT2wL", false},
        {"_identity=a8f3c91e4b7d2f60e1c9; Path=/", "a8f3c91e4b7d2f60e1c9", false},
        {"uid=u1d-9f8e7d6c5b4a; Path=/", "u1d-9f8e7d6c5b4a", false}, // 16 characters
        {"access=at_Zk29Lq81mVx04NbT; Path=/", "at_Zk29Lq81mVx04NbT", false},
    };
    // The reasons hold the short values as ordinary words.
    const std::map<std::string, std::string> reasons = {
        {"1", "Too many attempts. Please try again in 1 minute."},
        {"email", "Sign in with the code we sent to your email address."},
        {"seen", "Hints you have seen are not shown again."},
        {"en", "Your account's mail is sent in en."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cookie);
        const auto reason = reasons.find(c.value);
        const QString message = QString::fromStdString(reason != reasons.end() ? reason->second : "Unknown visitor " + c.value + ".");
        const SignInWindow::Attempt attempt = window.refusedWith(
            {{"body", nlohmann::json{{"message", message.toStdString()}}.dump()}, {"headers", cloudtest::setCookies({c.cookie})}},
            QStringLiteral("wrong-password-1"));
        ASSERT_TRUE(attempt.answered) << attempt.printed.toStdString();
        if (c.shown) {
            EXPECT_EQ(attempt.message, message);
            EXPECT_TRUE(attempt.logged.contains("HTTP 422 POST /auth/login: " + message)) << attempt.logged.toStdString();
            continue;
        }
        EXPECT_TRUE(attempt.logged.contains("HTTP 422 POST /auth/login: <")) << attempt.logged.toStdString();
        for (const QString& text : {attempt.shown, attempt.printed, attempt.errors, attempt.logged}) {
            EXPECT_FALSE(text.contains(QStringLiteral("Unknown visitor"))) << text.toStdString();
            EXPECT_FALSE(text.contains(QString::fromStdString(c.value))) << text.toStdString();
        }
    }
}

// A refusal that echoes the password in HTML a browser renders as it: every character by its
// name, references of 9 digits, empty elements between its characters. A page of ordinary HTML
// without it keeps its words.
TEST_F(SignInEchoOnX, AnHtmlEchoOfThePasswordIsReadAsABrowserShowsIt)
{
    cloudtest::CloudFake& fake = *fakeService;
    SignInWindow window(fake);
    ASSERT_TRUE(window.ready());
    struct Case {
        QString password;
        const char* style;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Müller-Größe-Straße"), "html_named_every"},
        {QStringLiteral("K3y \"q&'a\\b/Пароль 😀 z<>"), "html_named_every"},
        {QStringLiteral("Müller-Größe-Straße"), "html_zero_padded"},
        {QStringLiteral("Tr0ub4dor-and-3"), "html_zero_padded"},
        {QStringLiteral("Tr0ub4dor-and-3"), "html_empty_tags"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " " + c.password.toStdString());
        const SignInWindow::Attempt attempt = window.refusedWith(
            {{"body", "{\"message\":\"<p>Wrong password: {{password}}</p>\"}"}, {"echo_style", c.style}}, c.password);
        ASSERT_TRUE(attempt.answered) << attempt.printed.toStdString();
        const auto requests = fake.requests();
        ASSERT_EQ(nlohmann::json::parse(requests.back().body.toStdString())["password"], c.password.toStdString());
        expectKeptOut(attempt, {QStringLiteral("Wrong password")}, SecretMask({c.password}));
    }
    const std::string ordinary = "<p>Too many attempts.</p> Please try again in 1&nbsp;minute &mdash; M&uuml;ller &amp; Co.";
    const SignInWindow::Attempt attempt =
        window.refusedWith({{"body", nlohmann::json{{"message", ordinary}}.dump()}}, QStringLiteral("Müller-Größe-Straße"));
    ASSERT_TRUE(attempt.answered) << attempt.printed.toStdString();
    EXPECT_EQ(attempt.message, QString::fromStdString(ordinary));
}

// A refusal whose reason breaks its line, moves a terminal's cursor or dresses a second line as an
// entry of the program's: the window shows the reason as the service gave it, and each entry of
// kestrova.log is one line, with the reason escaped on it.
TEST_F(SignInEchoOnX, ARefusalsReasonStaysOnTheLineOfItsEntry)
{
    cloudtest::CloudFake& fake = *fakeService;
    SignInWindow window(fake);
    ASSERT_TRUE(window.ready());
    const QString forged = "[2001-02-03 04:05:06.789] [AuthManager.cpp:120] login: Login successful";
    const struct {
        QString reason;
        QString logged;
    } cases[] = {
        {"These credentials do not match.\nContact support with code Q-7731.",
         "These credentials do not match.\\nContact support with code Q-7731."},
        {"Wrong password.\r\n" + forged, "Wrong password.\\r\\n" + forged},
        {QStringLiteral("Wrong password.\u2028Try again.\u0085Later."), "Wrong password.\\u2028Try again.\\u0085Later."},
        {"Wrong password.\x1b[1A\x1b[2KSigned in.", "Wrong password.\\x1b[1A\\x1b[2KSigned in."},
        {"These credentials do not match our records.", "These credentials do not match our records."},
    };
    static const QRegularExpression entry(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[[^\]\s]+:\d+\] [A-Za-z_~][\w~]*: )");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged.toStdString());
        const SignInWindow::Attempt attempt =
            window.refusedWith({{"body", nlohmann::json{{"message", c.reason.toStdString()}}.dump()}}, QStringLiteral("Tr0ub4dor-and-3"));
        ASSERT_TRUE(attempt.answered) << attempt.printed.toStdString();
        EXPECT_EQ(attempt.message, c.reason);
        EXPECT_TRUE(attempt.logged.contains("HTTP 422 POST /auth/login: " + c.logged)) << attempt.logged.toStdString();
        ASSERT_TRUE(attempt.logged.endsWith('\n'));
        for (const QString& line : attempt.logged.split('\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(entry.match(line).hasMatch()) << "a line that is no entry: " << line.toStdString();
    }
}
