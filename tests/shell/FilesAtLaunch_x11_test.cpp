// The built program with files in its folders that are not what their names promise: FIFOs, links
// to FIFOs or to /dev/zero, a file past any size it could have. Each is left unread and said so in
// the log, the launch ends in moments with the tray up, and what is in order loads as it always did.
#include "shell/ProgramSettingsWindow.h"
#include "support/ProcessConsole.h"
#include "support/ProcessSession.h"
#include "support/SanitizedBuild.h"
#include "support/TrayHost.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSet>

#include <functional>
#include <optional>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using test::askToClose;
using test::visibleWindows;

namespace {

const QString launched = "Application finished launching";
// A FIFO without a writer, or /dev/zero, read at launch holds it up for good. A launch that reads
// neither ends in moments: from the start of the process, which takes its own time to load and to
// reach the X server (and more in a sanitized build), within the brief wait of a person starting
// the program; from the program's first line in its log, within a fraction of that.
constexpr std::chrono::milliseconds kLaunchBound = test::timeLimit(std::chrono::milliseconds(5000));
constexpr std::chrono::milliseconds kLoggedLaunchBound = test::timeLimit(std::chrono::milliseconds(1000));
// Waited for longer than that, so that a failure shows how long it takes.
constexpr std::chrono::milliseconds kLaunchWait = kLaunchBound + std::chrono::milliseconds(10000);

bool makeFifo(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool isFifo(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// How long a launch took to its line in the log: from the start of the process, and from the
// program's first line.
struct LaunchTime {
    qint64 sinceStart = 0;
    qint64 sinceFirstLine = 0;
};

// Starts the program and waits for the end of its launch; none when it never came.
std::optional<LaunchTime> launch(const test::Session& session, std::unique_ptr<QProcess>& process,
                                 const QMap<QString, QString>& extra = {})
{
    const QDateTime started = QDateTime::currentDateTime();
    process = session.start(extra);
    if (!session.waitForLog(launched, 1, kLaunchWait))
        return std::nullopt;
    const QDateTime end = session.timeOf(launched);
    const QString first = session.logLines().value(0);
    return LaunchTime{started.msecsTo(end), QDateTime::fromString(first.mid(1, 23), "yyyy-MM-dd HH:mm:ss.zzz").msecsTo(end)};
}

::testing::AssertionResult inMoments(const LaunchTime& took)
{
    if (took.sinceStart > kLaunchBound.count() || took.sinceFirstLine > kLoggedLaunchBound.count())
        return ::testing::AssertionFailure() << "the launch took " << took.sinceStart << " ms from the start, "
                                             << took.sinceFirstLine << " ms from the first line in the log";
    return ::testing::AssertionSuccess() << took.sinceStart << " ms, " << took.sinceFirstLine << " ms";
}

// Stops the program as the session ends it; true when it left by itself, with status 0.
bool quits(QProcess& process)
{
    test::stop(process);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The tray menu, "Последние скриншоты", the entry at `index`, then the item at `item` of its
// submenu ("Открыть" 0, "Копировать" 1, "Копировать ссылку" 2 where the entry has a link).
::testing::AssertionResult chooseRecentCaptureItem(const QProcess& process, int index, int item)
{
    QStringList keys{"Down", "Down", "Down", "Right"};
    for (int i = 0; i < index; ++i)
        keys << "Down";
    keys << "Right";
    for (int i = 0; i < item; ++i)
        keys << "Down";
    return test::chooseFromTrayMenu(process, keys << "Return");
}

// The picture on the clipboard as the program offers it in PNG. QClipboard::image() goes on to
// other formats, lossy ones among them, where the first come back empty, as they do while the
// program has cleared the clipboard and not yet set the picture: it handed back a JPEG's red or a
// one-bit picture's black in place of the colours copied.
QImage pictureOnTheClipboard()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data ? QImage::fromData(data->data("image/png"), "PNG") : QImage();
}

QImage solid(const QColor& colour)
{
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

// The history folder holds, beside ordinary entries, a link file that is a FIFO, a link file that
// is a link to /dev/zero and an image that is a link to a FIFO. The launch reads none of them; the
// menu lists every other entry, each copied from its file, and the one ordinary link with it.
TEST(FilesAtLaunchX11, HistoryFilesThatAreNoRegularFilesAreSkippedAndTheOthersLoad)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::TrayHost tray;
    ASSERT_TRUE(tray.running());
    test::Session session;
    const QString folder = session.home() + "/Pictures/Kestrova";
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto file = [&](const QString& name) { return folder + "/" + name; };

    const QString link = "https://k.example/4";
    ASSERT_TRUE(solid(Qt::red).save(file("screenshot_1.png")));
    ASSERT_TRUE(makeFifo(file("screenshot_1.png.url")));
    ASSERT_TRUE(solid(Qt::green).save(file("screenshot_2.png")));
    ASSERT_TRUE(QFile::link("/dev/zero", file("screenshot_2.png.url")));
    ASSERT_TRUE(makeFifo(session.home() + "/fifo"));
    ASSERT_TRUE(QFile::link(session.home() + "/fifo", file("screenshot_3.png")));
    ASSERT_TRUE(solid(Qt::blue).save(file("screenshot_4.png")));
    ASSERT_TRUE(test::writeFile(file("screenshot_4.png.url"), link.toUtf8()));
    ASSERT_TRUE(solid(Qt::yellow).save(file("screenshot_5.png")));

    std::unique_ptr<QProcess> process;
    const std::optional<LaunchTime> took = launch(session, process);
    ASSERT_TRUE(took) << "the launch did not end";
    EXPECT_TRUE(inMoments(*took));
    for (const QString& skipped : {file("screenshot_1.png.url") + ": not a regular file (a FIFO)",
                                   file("screenshot_2.png.url") + ": not a regular file (a character device)",
                                   file("screenshot_3.png") + ": not a regular file (a FIFO)"})
        EXPECT_TRUE(session.logText().contains("Skipped " + skipped)) << session.logText().toStdString();
    ASSERT_TRUE(test::waitUntil([] { return test::TrayHost::programIcon().has_value(); }, 5s)) << "the icon is not in the tray";
    test::spin(500ms);

    // Each entry copied from the menu: the picture in its file, four of them in all.
    QClipboard* clipboard = QGuiApplication::clipboard();
    QList<QRgb> copied;
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        clipboard->setText("before");
        ASSERT_TRUE(chooseRecentCaptureItem(*process, index, 1));
        QImage image;
        ASSERT_TRUE(test::waitUntil([&] { return !(image = pictureOnTheClipboard()).isNull(); }, 5s)) << "nothing copied";
        copied.append(image.pixel(0, 0));
    }
    EXPECT_EQ(QSet<QRgb>(copied.begin(), copied.end()),
              QSet<QRgb>({QColor(Qt::red).rgb(), QColor(Qt::green).rgb(), QColor(Qt::blue).rgb(), QColor(Qt::yellow).rgb()}));
    // The blue one's link, from its menu.
    const int blue = int(copied.indexOf(QColor(Qt::blue).rgb()));
    ASSERT_GE(blue, 0);
    clipboard->setText("before");
    ASSERT_TRUE(chooseRecentCaptureItem(*process, blue, 2));
    EXPECT_TRUE(test::waitUntil([&] { return clipboard->text() == link; }, 5s)) << clipboard->text().toStdString();

    EXPECT_TRUE(quits(*process));
    EXPECT_TRUE(isFifo(file("screenshot_1.png.url")));
    EXPECT_TRUE(QFileInfo(file("screenshot_2.png.url")).isSymLink());
}

// A settings file that cannot be read as one: the launch goes on with the defaults and says so;
// the settings window's save at its close is refused, and the file is left as it was after the
// program quit. An ordinary settings file is read and written as always.
TEST(FilesAtLaunchX11, ASettingsFileThatIsNoRegularFileIsLeftAsItWasAndTheDefaultsServe)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    const QByteArray oversized = "[General]\nftpHost=example.org\n" + QByteArray(2 * 1024 * 1024, '#') + "\n";
    struct Case {
        const char* name;
        std::function<bool(const test::Session&, const QString&)> make;
        const char* reason; // none: read and written as always
        std::function<bool(const test::Session&, const QString&)> unchanged;
    };
    const Case cases[] = {
        {"a FIFO", [](const test::Session&, const QString& path) { return makeFifo(path); }, "not a regular file (a FIFO)",
         [](const test::Session&, const QString& path) { return isFifo(path); }},
        {"a link to a FIFO",
         [](const test::Session& s, const QString& path) { return makeFifo(s.home() + "/fifo") && QFile::link(s.home() + "/fifo", path); },
         "not a regular file (a FIFO)",
         [](const test::Session& s, const QString& path) { return QFileInfo(path).symLinkTarget() == s.home() + "/fifo" && isFifo(s.home() + "/fifo"); }},
        {"a file of 2 MiB", [&](const test::Session&, const QString& path) { return test::writeFile(path, oversized); },
         "larger than 1048576 bytes", [&](const test::Session&, const QString& path) { return contents(path) == oversized; }},
        {"an ordinary file", [](const test::Session&, const QString& path) { return test::writeFile(path, "[General]\nftpHost=example.org\n"); },
         nullptr, [](const test::Session&, const QString& path) { return contents(path).contains("ftpHost=example.org"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Session session;
        const QString path = session.home() + "/config/Kestrova/Kestrova.conf";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(c.make(session, path));

        // Without a tray the program opens its settings window.
        std::unique_ptr<QProcess> process;
        const std::optional<LaunchTime> took = launch(session, process, {{"LANGUAGE", "en"}, {"LC_ALL", "C.UTF-8"}});
        ASSERT_TRUE(took) << "the launch did not end";
        EXPECT_TRUE(inMoments(*took));
        const QString notRead = "The settings file " + path + " is not read (" + (c.reason ? c.reason : "")
            + "): running on the defaults, changes last until the program quits";
        EXPECT_EQ(session.count(notRead), c.reason ? 1 : 0) << session.logText().toStdString();

        QStringList settings;
        ASSERT_TRUE(test::waitUntil([&] { return !(settings = visibleWindows(*process, "Настройки")).isEmpty(); }, 10s))
            << session.logText().toStdString();
        test::spin(300ms);
        ASSERT_TRUE(askToClose(settings.first().toUInt()));
        ASSERT_TRUE(test::waitUntil([&] { return visibleWindows(*process, "Настройки").isEmpty(); }, 5s));
        const QString failed = "Could not write the settings file " + path;
        if (c.reason) {
            EXPECT_TRUE(session.waitForLog(failed, 1, 5s)) << session.logText().toStdString();
        } else {
            test::spin(500ms);
            EXPECT_EQ(session.count(failed), 0) << session.logText().toStdString();
        }
        EXPECT_TRUE(quits(*process));
        EXPECT_TRUE(c.unchanged(session, path));
        EXPECT_FALSE(QFile::exists(path + ".lock"));
    }
}

// The log a FIFO: lines are not written, the program says so once on its console, and it quits
// when asked instead of waiting for a reader for good. The FIFO stays.
TEST(FilesAtLaunchX11, ALogThatIsNoRegularFileIsNotWrittenAndTheProgramStillQuits)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::TrayHost tray;
    test::Session session;
    const QString log = session.home() + "/state/Kestrova/kestrova.log";
    ASSERT_TRUE(makeFifo(log));
    ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf", "[General]\nscreenshotHotkey=ctrl+alt+k\n"));
    auto process = session.start();
    test::ProcessConsole console(*process);
    ASSERT_TRUE(console.waitFor("Successfully registered area hotkey: ctrl+alt+k")) << console.text().toStdString();
    EXPECT_TRUE(console.waitFor("The log file " + log + " is not written: not a regular file (a FIFO)"))
        << console.text().toStdString();
    EXPECT_TRUE(quits(*process));
    console.waitFor(""); // reads what the program wrote meanwhile
    EXPECT_EQ(console.text().count("The log file "), 1) << console.text().toStdString();
    EXPECT_TRUE(isFifo(log));
}

// The single-instance lock a FIFO (none of our copies makes one): the launch takes the lock in its
// place, and a second start hands over to the first as always.
TEST(FilesAtLaunchX11, ALockThatIsNoRegularFileIsReplacedAndASecondStartHandsOver)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    test::TrayHost tray;
    test::Session session;
    const QString lock = session.runtimeDir() + "/app.kestrova.Kestrova.lock";
    ASSERT_TRUE(makeFifo(lock));
    std::unique_ptr<QProcess> first;
    const std::optional<LaunchTime> took = launch(session, first);
    ASSERT_TRUE(took) << "the launch did not end";
    EXPECT_TRUE(inMoments(*took));
    EXPECT_FALSE(isFifo(lock));

    auto second = session.start();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(session.waitForLog("Another instance is already running, terminating")) << session.logText().toStdString();
    EXPECT_EQ(session.count(launched), 1);
    EXPECT_TRUE(quits(*first));
}
