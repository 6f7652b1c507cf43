// Suites run side by side (ctest -j): each one's session bus, keyring and sound server are its own,
// so a stand-in that owns a well-known name never receives another suite's calls.
#include "../fakes/FakeNotificationService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

namespace {

struct Outcome {
    int exitCode = -1;
    QString output; // standard output
};

Outcome run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The stand-in answers from this thread's event loop.
    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(20) && clock.elapsed() < 60000)
        QCoreApplication::processEvents();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

// `command` as ctest starts a suite beside this one.
Outcome besideThisSuite(const QString& command)
{
    return run(QStringLiteral(KESTROVA_SOURCE_DIR "/scripts/isolated"), {QStringLiteral("/bin/sh"), QStringLiteral("-c"), command});
}

const QString askForCapabilities = QStringLiteral(
    "/usr/bin/dbus-send --session --print-reply --dest=org.freedesktop.Notifications "
    "/org/freedesktop/Notifications org.freedesktop.Notifications.GetCapabilities");

} // namespace

TEST(IsolatedSessions, ASuiteBesideThisOneHasABusKeyringAndSoundServerOfItsOwn)
{
    if (qEnvironmentVariableIsEmpty("KESTROVA_HEADLESS_WORK"))
        GTEST_SKIP() << "runs inside scripts/headless";
    test::FakeNotificationService notifications(false, std::chrono::seconds(10));
    ASSERT_TRUE(notifications.owned());
    // On this suite's own bus the stand-in answers.
    ASSERT_EQ(run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), askForCapabilities}).exitCode, 0);
    ASSERT_EQ(notifications.calls(), QStringList{QStringLiteral("GetCapabilities")});

    const Outcome beside = besideThisSuite(askForCapabilities);
    EXPECT_NE(beside.exitCode, 0) << "the suite beside reached a notification server: " << beside.output.toStdString();
    EXPECT_EQ(notifications.calls().join(' ').toStdString(), "GetCapabilities") << "a call of another suite arrived";

    const Outcome ours = run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $DBUS_SESSION_BUS_ADDRESS; pactl info | grep '^Server String'")});
    const Outcome theirs = besideThisSuite(QStringLiteral("echo $DBUS_SESSION_BUS_ADDRESS; pactl info | grep '^Server String'"));
    ASSERT_EQ(ours.exitCode, 0) << ours.output.toStdString();
    ASSERT_EQ(theirs.exitCode, 0) << theirs.output.toStdString();
    const QStringList ourLines = ours.output.trimmed().split('\n');
    const QStringList theirLines = theirs.output.trimmed().split('\n');
    ASSERT_EQ(ourLines.size(), 2);
    ASSERT_EQ(theirLines.size(), 2);
    EXPECT_NE(ourLines[0].toStdString(), theirLines[0].toStdString()) << "one session bus";
    EXPECT_NE(ourLines[1].toStdString(), theirLines[1].toStdString()) << "one sound server";

    // A keyring item stored here is not in the other suite's keyring.
    const QString attributes = QStringLiteral("service kestrova-isolation-test account someone");
    ASSERT_EQ(run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
                  QStringLiteral("printf secret | secret-tool store --label=isolation ") + attributes}).exitCode, 0);
    EXPECT_EQ(run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("secret-tool lookup ") + attributes}).output.toStdString(), "secret");
    const Outcome lookup = besideThisSuite(QStringLiteral("secret-tool lookup ") + attributes);
    EXPECT_EQ(lookup.output.toStdString(), "") << "the other suite read this suite's keyring item";
    run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("secret-tool clear ") + attributes});
}
