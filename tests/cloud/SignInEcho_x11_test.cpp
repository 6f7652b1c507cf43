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

} // namespace

TEST(SignInEchoOnX, ARefusalThatEchoesThePasswordShowsOnlyTheGenericText)
{
    ASSERT_TRUE(test::haveDisplay());
    cloudtest::CloudFake fake;
    ASSERT_TRUE(fake.running()) << "the cloud fake did not start";
    ASSERT_TRUE(APIClient::setSharedServiceRootForTesting(fake.root()));
    L::setLanguageForTesting(AppLanguage::en);
    resetStores();
    AppState appState;
    SettingsWindowController host(&appState);
    host.showSettings();
    auto* settings = host.window()->findChild<SettingsView*>();
    ASSERT_TRUE(settings);
    settings->showLoginWindow();
    QWidget* loginWindow = settings->loginWindow();
    ASSERT_TRUE(loginWindow);
    auto* login = loginWindow->findChild<LoginView*>();
    ASSERT_TRUE(login);
    auto* email = login->findChild<QLineEdit*>("emailField");
    auto* passwordField = login->findChild<QLineEdit*>("passwordField");
    auto* signIn = login->findChild<QPushButton*>("primaryButton");
    auto* errorBox = login->findChild<AuthErrorBox*>("errorBox");
    ASSERT_TRUE(email && passwordField && signIn && errorBox);
    ASSERT_TRUE(test::waitUntil([&] { return loginWindow->isActiveWindow(); }, 5s));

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
        fake.resetRequests();
        fake.addRule({{"method", "POST"}, {"path", "/api/v1/auth/login"}, {"status", 422},
                      {"body", std::string("{\"message\":\"") + c.message + "\"}"}, {"echo_style", c.style}});
        if (email->text().isEmpty())
            QTest::keyClicks(email, QStringLiteral("user@example.com"));
        passwordField->selectAll();
        // One key event with the whole text: QTest's key clicks know ASCII only.
        QTest::sendKeyEvent(QTest::Click, passwordField, Qt::Key_unknown, password, Qt::NoModifier);
        ASSERT_EQ(passwordField->text(), password);
        ASSERT_TRUE(test::waitUntil([&] { return signIn->isEnabled(); }, 5s));
        const QString logBefore = logFileText();
        QString printed;
        QString errors;
        bool clicked = false;
        bool answered = false;
        {
            // The taps hold the test's own failure messages too while they live: what is asserted
            // is asserted after them.
            test::StdoutTap console;
            StderrTap errorConsole;
            const QPoint centre = signIn->mapToGlobal(signIn->rect().center());
            // The pointer may rest there from the case before, and "--sync" would wait for a move.
            clicked = test::xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
            answered = clicked && test::waitUntil(
                                      [&] {
                                          const auto requests = fake.requests();
                                          return !requests.empty() && requests.back().path == "/api/v1/auth/login"
                                                 && signIn->isEnabled() && !errorBox->isHidden();
                                      },
                                      15s);
            printed = console.text();
            errors = errorConsole.text();
        }
        ASSERT_TRUE(clicked);
        ASSERT_TRUE(answered) << printed.toStdString();
        const auto requests = fake.requests();
        ASSERT_EQ(nlohmann::json::parse(requests.back().body.toStdString())["password"], password.toStdString());
        EXPECT_EQ(errorBox->message(), APIClient::messageNotShown);
        QStringList shown;
        for (const QLabel* label : loginWindow->findChildren<QLabel*>())
            if (label->isVisible())
                shown << label->text();
        shown << errorBox->message();
        const QString logged = logFileText().mid(logBefore.size());
        EXPECT_TRUE(logged.contains("HTTP 422 POST /auth/login: <")) << logged.toStdString();
        for (const auto& [where, text] : {std::pair{"the login window", shown.join('\n')}, std::pair{"stdout", printed},
                                          std::pair{"stderr", errors}, std::pair{"kestrova.log", logged}}) {
            for (const char* words : {"is invalid", "Invalid payload", "K3y", "Пароль"})
                EXPECT_FALSE(text.contains(QString::fromUtf8(words), Qt::CaseInsensitive))
                    << where << ": " << text.toStdString();
            EXPECT_FALSE(thePassword.heldIn(text)) << where << ": " << text.toStdString();
        }
    }
    loginWindow->close();
    host.window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
