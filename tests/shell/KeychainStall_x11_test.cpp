// The built program with a Secret Service that takes its time: one that takes the keychain read
// and never answers (the launch, the tray, a capture hot key and SIGTERM all go on while the read
// is out), and a locked keyring whose unlock prompt nobody answers (the settings window, left
// untouched, neither waits on it nor asks it to open).
#include "support/ProcessConsole.h"
#include "support/ProcessSession.h"
#include "support/SanitizedBuild.h"
#include "fakes/SecretServiceStandIn.h"
#include "shell/ProgramSettingsWindow.h"
#include "shell/SettingsWindowLayout.h"
#include "support/TrayHost.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// What a user waits for a window to open or go, or the program to end, when nothing holds it up:
// half of the keychain's 10 s bound, so that a wait for the keychain shows.
constexpr qint64 kPromptlyMs = 5000;

// The tray host's panel holds an icon window named after the program.
bool iconInTray()
{
    const QString panel = test::TrayHost::panel();
    if (panel.isEmpty())
        return false;
    const auto tree = test::run("/usr/bin/xwininfo", {"-id", panel, "-tree"}, 5s);
    return tree.exitCode == 0 && QString::fromUtf8(tree.output).contains("\"Kestrova\"");
}

} // namespace

TEST(KeychainStallX11, AnUnansweredKeychainReadHoldsNothingUp)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::SecretServiceStandIn stall(test::SecretServiceStandIn::Mode::stall);
    ASSERT_TRUE(stall.running()) << "the stand-in Secret Service did not start";
    test::TrayHost tray;
    test::Session session;
    ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf", "[General]\nscreenshotHotkey=ctrl+alt+k\n"));

    // The keychain's own bound is 10 s: everything below happens while the read is still out,
    // before that bound has passed and the program has said so in its log.
    auto process = session.start({{"DBUS_SESSION_BUS_ADDRESS", stall.address()}});
    test::ProcessConsole console(*process);
    ASSERT_TRUE(stall.waitForCalls(10s)) << "the launch read the keychain";
    const QDateTime readSeen = QDateTime::currentDateTime(); // not before the read began
    ASSERT_TRUE(session.waitForLog("Application finished launching", 1, 20s)) << session.logText().toStdString();
    // The launch went on with the read out, its own work done in moments.
    EXPECT_LT(readSeen.msecsTo(session.timeOf("Application finished launching")), test::timeLimit(2000ms).count())
        << "the launch waited for the read";
    ASSERT_TRUE(console.waitFor("Successfully registered area hotkey: ctrl+alt+k", 10s)) << console.text().toStdString();
    EXPECT_TRUE(test::waitUntil(iconInTray, 10s)) << "the tray icon is shown";

    ASSERT_TRUE(test::xdotoolBlocking({"key", "ctrl+alt+k"}));
    EXPECT_TRUE(console.waitForStart("ScreenCaptureWindow: Setting up overlay for frame: ", 10s)) << console.text().toStdString();
    EXPECT_FALSE(session.logText().contains("Keychain could not be read")) << "the read is still out";

    QElapsedTimer stopping;
    stopping.start();
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(20000)) << "SIGTERM ends the program";
    EXPECT_LT(stopping.elapsed(), kPromptlyMs) << "without waiting for the read";
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_TRUE(session.logLines().last().contains("Lifecycle: applicationWillTerminate"));
}

TEST(KeychainStallX11, AnUnansweredKeychainReadIsUnreadableAfterItsBound)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::SecretServiceStandIn stall(test::SecretServiceStandIn::Mode::stall);
    ASSERT_TRUE(stall.running()) << "the stand-in Secret Service did not start";
    test::Session session;
    auto process = session.start({{"DBUS_SESSION_BUS_ADDRESS", stall.address()}});
    test::ProcessConsole console(*process);
    ASSERT_TRUE(session.waitForLog("Application finished launching", 1, 20s)) << session.logText().toStdString();
    // Reported once the bound has passed, as a keychain that cannot be read.
    EXPECT_TRUE(test::waitUntil([&] { return session.logText().contains("Keychain could not be read: the Secret Service did not answer within 10 s"); }, 20s))
        << session.logText().toStdString();
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitCode(), 0);
}

namespace {

const QString settingsOpenedAtLaunch = "No system tray available; opening the settings window so that Kestrova stays reachable";
const QString ownServer = "[General]\nuploadProvider=ssh\nftpHost=ftp.example.org\nftpUsername=anna\n";

// The calls that write to the keyring or ask the user to open it. (Unlock with nothing locked,
// as a read that finds nothing asks, shows no prompt.)
const QStringList keyringWrites{"org.freedesktop.Secret.Collection.CreateItem", "org.freedesktop.Secret.Item.SetSecret",
                                "org.freedesktop.Secret.Prompt.Prompt"};

int writesTo(test::SecretServiceStandIn& keyring)
{
    int n = 0;
    for (const QString& member : keyringWrites)
        n += keyring.count(member);
    return n;
}

// Ctrl+Q in the settings window, the main menu's quit.
bool pressQuitIn(quint32 window)
{
    return test::xdotoolBlocking({"windowfocus", "--sync", QString::number(window)}) && test::xdotoolBlocking({"key", "ctrl+q"});
}


// Quits the program: its settings window closed (it goes at once), then SIGTERM; or Ctrl+Q with the
// window open. Either way it ends promptly with exit code 0, and tells of no failed keychain save.
void quitProgram(bool closeFirst, test::SettingsWindowOfTheProgram& settings, QProcess& process, const test::Session& session)
{
    QElapsedTimer quitting;
    if (closeFirst) {
        quitting.start();
        ASSERT_TRUE(test::askToClose(settings.window()));
        ASSERT_TRUE(settings.hidden(20s));
        EXPECT_LT(quitting.elapsed(), kPromptlyMs) << "the window goes at once";
        test::spin(300ms);
        quitting.start();
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    } else {
        ASSERT_TRUE(pressQuitIn(settings.window()));
        quitting.start(); // the keys are on their way
    }
    // Waited for longer than that, so that a failure shows how long it takes.
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_LT(quitting.elapsed(), kPromptlyMs) << "the program ends at once";
    EXPECT_EQ(process.exitCode(), 0);
    test::spin(500ms); // the stand-in's last lines reach us through the event loop
    EXPECT_FALSE(session.logText().contains("Failed to save credentials to keychain")) << session.logText().toStdString();
}
} // namespace

// Without a tray the settings window opens at launch. Left untouched and closed, or the program
// quit with it open, it neither waits for a keyring whose unlock prompt nobody answers nor asks it
// to open: nothing is handed to the keyring, and the program ends at once.
TEST(KeychainStallX11, AnUntouchedSettingsWindowLeavesALockedKeyringAlone)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    const test::SettingsWindowLayout layout;
    const struct {
        const char* name;
        QString settings;
        bool closeFirst; // else Ctrl+Q with the window open
    } ways[] = {
        {"closed, then SIGTERM", "", true},
        // Opening loads the stored provider, which saves the settings at once.
        {"own server stored; closed, then SIGTERM", ownServer, true},
        {"Ctrl+Q with the window open", "", false},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        test::SecretServiceStandIn keyring(test::SecretServiceStandIn::Mode::unanswered);
        ASSERT_TRUE(keyring.running()) << "the stand-in Secret Service did not start";
        test::Session session;
        if (!way.settings.isEmpty()) {
            ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf", way.settings.toUtf8()));
        }
        auto process = session.start({{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});
        ASSERT_TRUE(session.waitForLog(settingsOpenedAtLaunch, 1, 20s)) << session.logText().toStdString();
        QElapsedTimer opening;
        opening.start();
        test::SettingsWindowOfTheProgram settings(*process, layout);
        ASSERT_TRUE(settings.shown(20s));
        EXPECT_LT(opening.elapsed(), kPromptlyMs) << "the window opens at once";
        ASSERT_TRUE(test::waitUntil([&] { return keyring.count("org.freedesktop.Secret.Service.SearchItems") > 0; }, 5s))
            << "the launch read the keychain";
        test::spin(500ms);

        ASSERT_NO_FATAL_FAILURE(quitProgram(way.closeFirst, settings, *process, session));
        EXPECT_EQ(writesTo(keyring), 0) << keyring.calls().join('\n').toStdString();
        EXPECT_TRUE(keyring.secrets().isEmpty()) << "nothing was handed to the keyring";
    }
}

// The other side: a password typed into the settings window still reaches the keyring when the
// window closes or the program quits with it open; clicking into the field and typing nothing
// hands it nothing more. The user answers the unlock prompt here, which the section switch brings
// up (a click on a section saves everything).
TEST(KeychainStallX11, APasswordTypedIntoTheSettingsWindowStillReachesTheKeyring)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    const test::SettingsWindowLayout layout;
    const struct {
        const char* name;
        QString typed;
        bool closeFirst; // else Ctrl+Q with the window open
    } ways[] = {
        {"typed, closed, then SIGTERM", "s3cret!pw", true},
        {"typed, then Ctrl+Q with the window open", "s3cret!pw", false},
        {"clicked into and left empty, closed, then SIGTERM", "", true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        test::SecretServiceStandIn keyring(test::SecretServiceStandIn::Mode::unlockable);
        ASSERT_TRUE(keyring.running()) << "the stand-in Secret Service did not start";
        test::Session session;
        ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf", ownServer.toUtf8()));
        auto process = session.start({{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});
        ASSERT_TRUE(session.waitForLog(settingsOpenedAtLaunch, 1, 20s)) << session.logText().toStdString();
        test::SettingsWindowOfTheProgram settings(*process, layout);
        ASSERT_TRUE(settings.shown(20s));
        ASSERT_TRUE(test::waitUntil([&] { return keyring.count("org.freedesktop.Secret.Service.SearchItems") > 0; }, 5s))
            << "the launch read the keychain";
        test::spin(500ms);

        // The section switch stores the record: refused while locked, then again once unlocked.
        ASSERT_TRUE(settings.openSection(SettingsSection::upload));
        // Its record reported with each of the two calls, on a line of its own after the call's.
        ASSERT_TRUE(test::waitUntil([&] { return keyring.count("org.freedesktop.Secret.Collection.CreateItem") == 2 && keyring.secrets().size() == 2; }, 10s))
            << keyring.calls().join('\n').toStdString();
        const int handedBefore = keyring.secrets().size();
        if (way.typed.isEmpty()) {
            const auto field = layout.field("passwordField");
            ASSERT_TRUE(field);
            ASSERT_TRUE(settings.click(*field));
        } else {
            ASSERT_TRUE(settings.typeInto("passwordField", way.typed));
        }
        test::spin(300ms);

        ASSERT_NO_FATAL_FAILURE(quitProgram(way.closeFirst, settings, *process, session));

        if (!way.typed.isEmpty()) {
            EXPECT_TRUE(test::waitUntil([&] { return keyring.secrets().size() > handedBefore; }, 5s));
            test::spin(300ms); // a second record would come right after
        }
        const QList<QByteArray> handed = keyring.secrets().mid(handedBefore);
        if (way.typed.isEmpty()) {
            EXPECT_TRUE(handed.isEmpty()) << "the keyring was handed the unchanged record again";
            continue;
        }
        ASSERT_EQ(handed.size(), 1) << keyring.calls().join('\n').toStdString() << "\n" << session.logText().toStdString();
        const QJsonObject record = QJsonDocument::fromJson(handed.first()).object();
        EXPECT_EQ(record.value("ftpPasswords").toObject().value("anna@ftp.example.org").toString(), way.typed)
            << handed.first().toStdString();
    }
}
