// Files from the tray's recent captures in the built program. Uploaded to a real local FTP server: a
// recording saved as MP4, the GIF saved from that copy, each opened again from the tray menu and
// uploaded with the format the preview starts with; what the server stores is named by what it is.
// And "done": in the preview of a new recording it drops the recording, in a preview opened from
// the recent captures it leaves the file.
#include "recording/MediaFileProbe.h"
#include "shell/ProgramSettingsWindow.h"
#include "shell/VideoPreviewDriving.h"
#include "support/TrayHost.h"
#include "uploads/LocalServers.h"
#include "video/VideoPreviewWindow.h"
#include "video/VideoTestSupport.h"

#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

using namespace std::chrono_literals;
using namespace previewtest;

namespace {

// Where the tool bar item `name` of the preview window of a short recording lies, from the window's
// top left (or, `fromRight`, its top right: the "done" item keeps to the right edge).
QPoint toolbarItemOffset(const QString& folder, const char* name, bool fromRight = false)
{
    const QString video = videotest::makeVideo(folder, "layout.mp4", "color=c=gray", 1.0);
    AppState appState;
    VideoPreviewWindow window(video, VideoPreviewWindow::Origin::history, &appState, nullptr, {});
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    test::spin(100ms);
    auto* item = window.toolbar()->findChild<QWidget*>(name);
    if (!item)
        return QPoint(-1, -1);
    const QPoint centre = item->mapTo(&window, item->rect().center());
    return fromRight ? centre - QPoint(window.width(), 0) : centre;
}

// Whether a client holds the keyboard grabbed, from the focus events a grab and its end send to
// the root window. The tray menu takes the keyboard so, leaving the X focus where it was: before
// then keys go to the window under the pointer.
class KeyboardGrabWatch {
public:
    KeyboardGrabWatch()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_generic_error_t* error = xcb_request_check(m_connection,
                                                       xcb_change_window_attributes_checked(m_connection, root, XCB_CW_EVENT_MASK, &mask));
        m_valid = !error;
        std::free(error);
    }
    ~KeyboardGrabWatch() { xcb_disconnect(m_connection); }
    KeyboardGrabWatch(const KeyboardGrabWatch&) = delete;
    KeyboardGrabWatch& operator=(const KeyboardGrabWatch&) = delete;

    bool isValid() const { return m_valid; }
    // A grab has begun since this watch started and has not ended, by the events read so far.
    bool grabbed()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) {
                const uint8_t mode = reinterpret_cast<const xcb_focus_in_event_t*>(event)->mode;
                if (mode == XCB_NOTIFY_MODE_GRAB)
                    m_grabbed = true;
                else if (mode == XCB_NOTIFY_MODE_UNGRAB)
                    m_grabbed = false;
            }
            std::free(event);
        }
        return m_grabbed;
    }

private:
    xcb_connection_t* m_connection;
    bool m_valid = false;
    bool m_grabbed = false;
};

int windowsOf(const QProcess& process)
{
    const std::vector<test::VisibleWindow> shown = test::visibleWindows();
    return int(std::count_if(shown.begin(), shown.end(), [&](const test::VisibleWindow& w) { return w.pid == process.processId(); }));
}

// The tray menu, "Последние скриншоты", the entry at `index` (newest first), "Открыть": the file
// opens in a preview window, which has the keyboard on return. The keys go once the menu holds the
// keyboard, those for each submenu once the one before has opened.
::testing::AssertionResult openRecentCapture(const QProcess& process, int index)
{
    const std::optional<test::VisibleWindow> icon = test::trayIconOf(process);
    if (!icon)
        return ::testing::AssertionFailure() << "no tray icon";
    const int before = windowsOf(process);
    KeyboardGrabWatch grab;
    if (!grab.isValid())
        return ::testing::AssertionFailure() << "the focus events of the root window are not to be had";
    if (!test::xdotoolBlocking({"mousemove", "--window", QString::number(icon->id), QString::number(icon->size.width() / 2),
                                QString::number(icon->size.height() / 2)}))
        return ::testing::AssertionFailure() << "xdotool failed";
    // Qt drops a press on a window the pointer has not been seen entering yet.
    if (!test::handledSoFar(icon->id))
        return ::testing::AssertionFailure() << "the program does not answer";
    if (!test::xdotoolBlocking({"click", "1"}))
        return ::testing::AssertionFailure() << "xdotool failed";
    if (!test::waitUntil([&] { return windowsOf(process) > before; }, 10s))
        return ::testing::AssertionFailure() << "the tray menu did not open";
    if (!test::waitUntil([&] { return grab.grabbed(); }, 10s))
        return ::testing::AssertionFailure() << "the tray menu did not take the keyboard";

    // Its third row, the recent captures, whose menu opens on its first entry; the entry's own
    // menu, which opens on "Открыть".
    QStringList toEntry;
    for (int i = 0; i < index; ++i)
        toEntry << "Down";
    toEntry << "Right";
    const QList<QStringList> steps{{"Down", "Down", "Down", "Right"}, toEntry};
    int menus = 1;
    for (const QStringList& keys : steps) {
        if (!test::xdotoolBlocking(QStringList{"key"} + keys))
            return ::testing::AssertionFailure() << "xdotool failed";
        ++menus;
        if (!test::waitUntil([&] { return windowsOf(process) >= before + menus; }, 10s))
            return ::testing::AssertionFailure() << "no submenu after " << keys.join(' ').toStdString();
    }
    if (!test::xdotoolBlocking({"key", "Return"}))
        return ::testing::AssertionFailure() << "xdotool failed";
    return waitForKeyboardIn(kPreviewTitle);
}

// The preview's GIF segment (at `gifSegment` from its top left), then a save as the panel proposes:
// `saved` is the GIF's path, as the program tells it.
void saveAsGIF(const test::Session& session, QPoint gifSegment, QString* saved)
{
    const std::optional<QRect> preview = test::visibleWindowGeometry(kPreviewTitle);
    ASSERT_TRUE(preview);
    const QPoint click = preview->topLeft() + gifSegment;
    ASSERT_TRUE(test::xdotoolBlocking({"mousemove", QString::number(click.x()), QString::number(click.y()), "click", "1"}));
    ASSERT_TRUE(session.waitForLog("VideoPreviewWindow: Format changed to GIF")) << session.logText().toStdString();
    ASSERT_TRUE(saveFromPreview());
    ASSERT_TRUE(test::waitUntil([&] { return session.logText().contains("VideoPreviewWindow: GIF saved to "); }, 60s))
        << session.logText().toStdString();
    *saved = session.lastCapture(QRegularExpression("VideoPreviewWindow: GIF saved to (.*)$"));
}

} // namespace

TEST(VideoHistoryUploadX11, AGIFAndAnMP4FromTheRecentCapturesGoUpNamedByWhatTheyHold)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QPoint gifSegment = toolbarItemOffset(scratch.path(), "segmentGIF");
    ASSERT_GE(gifSegment.x(), 0) << "the preview of a short recording has a GIF segment";
    test::TrayHost tray;
    ASSERT_TRUE(tray.running());
    test::LocalFtpServer server("tester", "");
    ASSERT_GT(server.port(), 0) << server.log().toStdString();
    test::Session session;
    // The own server is the one provider: Ctrl+U in a preview uploads there.
    ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf",
                                QString("[General]\nuploadProvider=ssh\nlastUsedUploadProvider=ssh\nftpHost=127.0.0.1\n"
                                        "ftpPort=%1\nftpUsername=tester\nftpDirectory=/clips\nbaseURL=http://127.0.0.1/clips\n")
                                    .arg(server.port())
                                    .toUtf8()));
    ASSERT_TRUE(QDir().mkpath(scratch.path() + "/tmp"));

    // A recording of the development hook's area, stopped after 2 s.
    auto process = session.start({{"KESTROVA_DEBUG_AUTO", "1"}, {"TMPDIR", scratch.path() + "/tmp"}});
    test::ProcessConsole console(*process);
    // Not left running when an assertion ends the test early.
    const std::shared_ptr<void> stopAtEnd(nullptr, [&process](void*) { test::stop(*process, SIGKILL); });
    ASSERT_NO_FATAL_FAILURE(recordTwoSeconds(session));

    // Saved as MP4 (the format it starts with): the copy becomes the newest capture.
    ASSERT_TRUE(saveFromPreview());
    ASSERT_TRUE(console.waitForStart("Video saved to: ", 15s)) << console.text().toStdString();
    const QString mp4 = consoleCapture(console, "Video saved to: ");
    ASSERT_TRUE(mp4.endsWith(".mp4")) << mp4.toStdString();
    ASSERT_TRUE(test::waitUntil([] { return !previewShown(); }, 10s));

    // The copy opened from the tray and saved as GIF: "Видео …" in the menu too.
    ASSERT_TRUE(openRecentCapture(*process, 0));
    QString gif;
    ASSERT_NO_FATAL_FAILURE(saveAsGIF(session, gifSegment, &gif));
    ASSERT_TRUE(gif.endsWith(".gif")) << gif.toStdString();
    ASSERT_TRUE(bytes(gif).startsWith("GIF89a"));
    ASSERT_TRUE(test::waitUntil([] { return !previewShown(); }, 10s));

    // The GIF, newest, then the MP4 (third once the GIF's upload has filed it with its link), each
    // opened from the tray and uploaded with Ctrl+U as the preview starts.
    const struct {
        const char* what;
        int index;
        QString file;
    } entries[] = {{"the GIF", 0, gif}, {"the MP4", 2, mp4}};
    int uploaded = 0;
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.what);
        ASSERT_TRUE(openRecentCapture(*process, entry.index));
        ASSERT_TRUE(test::xdotoolBlocking({"key", "ctrl+u"}));
        ++uploaded;
        ASSERT_TRUE(test::waitUntil([&] { return server.files().size() == uploaded; }, 60s))
            << server.files().join(' ').toStdString() << session.logText().toStdString();
        // The preview closes soon after its banner.
        ASSERT_TRUE(test::waitUntil([] { return !previewShown(); }, 10s));
        // The one stored last: the stored name is what the entry's bytes are.
        QStringList files = server.files();
        files.sort();
        QString stored;
        for (const QString& f : files)
            if (bytes(server.root() + "/" + f) == bytes(entry.file))
                stored = f;
        ASSERT_FALSE(stored.isEmpty()) << "sent as it is: " << files.join(' ').toStdString();
        const QByteArray sent = bytes(server.root() + "/" + stored);
        const QString expected = entry.file.endsWith(".gif") ? ".gif" : ".mp4";
        EXPECT_TRUE(QRegularExpression(R"(^clips/video-\d+\.\d+)" + QRegularExpression::escape(expected) + "$").match(stored).hasMatch())
            << stored.toStdString() << " holds " << sent.left(12).toHex().toStdString();
        if (expected == ".gif")
            EXPECT_TRUE(sent.startsWith("GIF89a"));
        else
            EXPECT_EQ(sent.mid(4, 4), "ftyp");
    }
    // Every stored name agrees with its bytes.
    for (const QString& f : server.files()) {
        const QByteArray sent = bytes(server.root() + "/" + f);
        const bool gifBytes = sent.startsWith("GIF87a") || sent.startsWith("GIF89a");
        const bool mp4Bytes = sent.mid(4, 4) == "ftyp";
        EXPECT_TRUE(f.endsWith(".gif") ? gifBytes : f.endsWith(".mp4") && mp4Bytes) << f.toStdString();
    }
    test::stop(*process);
    EXPECT_EQ(process->exitCode(), 0);
}

// "Done" where the user meets it. In the preview a recording opens, it drops that recording. In a
// preview opened from the recent captures the file is the user's, wherever it lies: a copy saved
// where the save panel proposes (the recordings folder, beside the recordings), as MP4 or GIF, or
// the recording itself once an upload has filed it with its link. Done by its key and by its item.
TEST(VideoHistoryUploadX11, DoneDropsOnlyTheNewRecordingAndNeverWhatTheRecentCapturesList)
{
    if (!test::haveDisplay())
        GTEST_SKIP() << "needs the X server";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QPoint gifSegment = toolbarItemOffset(scratch.path(), "segmentGIF");
    ASSERT_GE(gifSegment.x(), 0) << "the preview of a short recording has a GIF segment";
    const QPoint doneItem = toolbarItemOffset(scratch.path(), "done", true);
    ASSERT_LT(doneItem.x(), 0) << "the done item";
    test::LocalFtpServer server("tester", "");
    ASSERT_GT(server.port(), 0) << server.log().toStdString();

    enum class Then { doneAtOnce, saveMP4, saveGIF, upload };
    enum class Press { returnKey, doneItem };
    const struct {
        const char* name;
        Then then;
        Press press;
    } cases[] = {
        {"done in the new recording's preview", Then::doneAtOnce, Press::returnKey},
        {"saved as MP4, opened from the recent captures", Then::saveMP4, Press::returnKey},
        {"saved as GIF, opened from the recent captures", Then::saveGIF, Press::doneItem},
        {"uploaded, opened from the recent captures", Then::upload, Press::returnKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed check ends its own case only.
        [&] {
            // A tray of its own for every program run: one killed at the end of a case leaves the
            // host's panel in no state of its own to the next.
            test::TrayHost tray;
            ASSERT_TRUE(tray.running());
            test::Session session;
            // The own server without a web address: the uploaded entry's link is no page to browse,
            // so "Открыть" opens the file in a preview.
            ASSERT_TRUE(test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf",
                                        QString("[General]\nuploadProvider=ssh\nlastUsedUploadProvider=ssh\nftpHost=127.0.0.1\n"
                                                "ftpPort=%1\nftpUsername=tester\nftpDirectory=/clips\n")
                                            .arg(server.port())
                                            .toUtf8()));
            const QString recordings = session.home() + "/Documents/ScreenRecordings";
            auto process = session.start({{"KESTROVA_DEBUG_AUTO", "1"}});
            test::ProcessConsole console(*process);
            const std::shared_ptr<void> stopAtEnd(nullptr, [&process](void*) { test::stop(*process, SIGKILL); });
            QString recording;
            ASSERT_NO_FATAL_FAILURE(recordTwoSeconds(session, &recording));

            // What must stay after "done", and what must go.
            QString kept;
            QString dropped;
            switch (c.then) {
            case Then::doneAtOnce:
                dropped = recording;
                break;
            case Then::saveMP4:
                ASSERT_TRUE(saveFromPreview());
                ASSERT_TRUE(console.waitForStart("Video saved to: ", 15s)) << console.text().toStdString();
                kept = consoleCapture(console, "Video saved to: ");
                break;
            case Then::saveGIF:
                ASSERT_NO_FATAL_FAILURE(saveAsGIF(session, gifSegment, &kept));
                break;
            case Then::upload: {
                const qsizetype before = server.files().size();
                ASSERT_TRUE(test::xdotoolBlocking({"key", "ctrl+u"}));
                ASSERT_TRUE(test::waitUntil([&] { return server.files().size() == before + 1; }, 60s))
                    << server.files().join(' ').toStdString() << session.logText().toStdString();
                kept = recording;
                break;
            }
            }
            if (!kept.isEmpty()) {
                // Where the save panel proposed: beside the recordings.
                ASSERT_EQ(QFileInfo(QFileInfo(kept).absolutePath()).canonicalFilePath(), QFileInfo(recordings).canonicalFilePath())
                    << kept.toStdString();
                ASSERT_TRUE(test::waitUntil([] { return !previewShown(); }, 10s));
                ASSERT_TRUE(openRecentCapture(*process, 0));
            }

            if (c.press == Press::returnKey) {
                ASSERT_TRUE(test::xdotoolBlocking({"key", "Return"}));
            } else {
                const std::optional<QRect> preview = test::visibleWindowGeometry(kPreviewTitle);
                ASSERT_TRUE(preview);
                const QPoint click = preview->topLeft() + QPoint(preview->width(), 0) + doneItem;
                ASSERT_TRUE(test::xdotoolBlocking({"mousemove", QString::number(click.x()), QString::number(click.y()), "click", "1"}));
            }
            ASSERT_TRUE(test::waitUntil([] { return !previewShown(); }, 10s)) << "done closes the preview";

            if (!dropped.isEmpty()) {
                EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(dropped); }, 5s)) << dropped.toStdString();
            } else {
                // Time for a removal that comes after the window has gone to show.
                test::spin(300ms);
                ASSERT_TRUE(QFile::exists(kept)) << kept.toStdString() << " is gone";
                const media::Output played = media::runTool("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", kept, "-f", "null", "-"});
                EXPECT_TRUE(played.ok) << "plays: " << played.err.toStdString();
                EXPECT_EQ(kept.endsWith(".gif"), bytes(kept).startsWith("GIF89a")) << kept.toStdString();
                // A saved copy leaves the recording it came from as it was.
                EXPECT_TRUE(QFile::exists(recording)) << recording.toStdString();
            }
            test::stop(*process);
            EXPECT_EQ(process->exitCode(), 0);
        }();
    }
}
