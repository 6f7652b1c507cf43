#pragma once
// The built program's video preview driven on the test X server: a recording of the development
// hook's area that opens the preview, the save panel, and what the program says on its console.
#include "recording/RecordingControlsView.h"
#include "recording/RecordingControlsWindow.h"
#include "support/ProcessConsole.h"
#include "support/ProcessSession.h"
#include "support/TrayHost.h"

#include <QFile>
#include <QRegularExpression>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

namespace previewtest {

using namespace std::chrono_literals;

// A preview's title, "Видео (2 сек)", as the pattern xdotool takes.
inline const QString kPreviewTitle = QStringLiteral("^Видео \\(");
inline const QString kSavePanelTitle = QStringLiteral("Сохранить видео");

inline QByteArray bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The last console line that begins with `start`, less that beginning.
inline QString consoleCapture(const test::ProcessConsole& console, const QString& start)
{
    QString found;
    for (const QString& line : console.text().split('\n'))
        if (line.startsWith(start))
            found = line.mid(start.size());
    return found;
}

inline bool previewShown()
{
    return test::visibleWindowNamed(kPreviewTitle).has_value();
}

// Waits until the window named `title` is shown and has the keyboard, as the program gives it.
inline ::testing::AssertionResult waitForKeyboardIn(const QString& title, std::chrono::milliseconds timeout = 10s)
{
    std::optional<quint32> window;
    if (!test::waitUntil([&] { return (window = test::visibleWindowNamed(title)) && test::keyboardIn(*window); }, timeout))
        return ::testing::AssertionFailure() << (window ? "the keyboard is not in " : "no window ") << title.toStdString();
    return ::testing::AssertionSuccess();
}

// Ctrl+S in the preview: the save panel comes up with the name it proposes in the recordings folder,
// and has the keyboard.
inline ::testing::AssertionResult openSavePanel()
{
    if (!test::xdotoolBlocking({"key", "ctrl+s"}))
        return ::testing::AssertionFailure() << "xdotool failed";
    return waitForKeyboardIn(kSavePanelTitle);
}

// The keyboard to the window named `title`, then `key` there.
inline ::testing::AssertionResult keyInWindow(const QString& title, const QString& key)
{
    const std::optional<quint32> window = test::visibleWindowNamed(title);
    if (!window)
        return ::testing::AssertionFailure() << "no window " << title.toStdString();
    if (!test::xdotoolBlocking({"windowfocus", "--sync", QString::number(*window)}))
        return ::testing::AssertionFailure() << "xdotool failed to focus " << title.toStdString();
    if (!test::waitUntil([&] { return test::keyboardIn(*window); }, 10s))
        return ::testing::AssertionFailure() << "the keyboard is not in " << title.toStdString();
    if (!test::xdotoolBlocking({"key", key}))
        return ::testing::AssertionFailure() << "xdotool failed";
    return ::testing::AssertionSuccess();
}

// Ctrl+S in the preview, then Return in the save panel: the proposed name in the recordings folder.
inline ::testing::AssertionResult saveFromPreview()
{
    if (::testing::AssertionResult opened = openSavePanel(); !opened)
        return opened;
    if (!test::xdotoolBlocking({"key", "Return"}))
        return ::testing::AssertionFailure() << "xdotool failed";
    return ::testing::AssertionSuccess();
}

// The built program in a session of its own beside a tray host, with `settings` as its settings
// file and the development hook's area to record; killed, if it still runs, when this goes.
class ProgramRun {
public:
    ~ProgramRun()
    {
        if (process)
            test::stop(*process, SIGKILL);
    }
    ::testing::AssertionResult start(const QString& settings, QMap<QString, QString> environment = {})
    {
        if (!tray.running())
            return ::testing::AssertionFailure() << "no tray host";
        if (!test::writeFile(session.home() + "/config/Kestrova/Kestrova.conf", settings.toUtf8()))
            return ::testing::AssertionFailure() << "the settings file was not written";
        environment.insert("KESTROVA_DEBUG_AUTO", "1");
        process = session.start(environment);
        console = std::make_unique<test::ProcessConsole>(*process);
        return ::testing::AssertionSuccess();
    }

    test::TrayHost tray;
    test::Session session;
    std::unique_ptr<QProcess> process;
    std::unique_ptr<test::ProcessConsole> console;
};

// The development hook's area recorded from the setup panel, stopped with the stop button after
// 2 s; returns with the preview of the new recording on the screen. `recording` is its file.
inline void recordTwoSeconds(const test::Session& session, QString* recording = nullptr)
{
    ASSERT_TRUE(session.waitForLog("RecordingSetupWindowController: window made key and front", 1, 15s)) << session.logText().toStdString();
    ASSERT_TRUE(test::waitUntil([] {
        const std::vector<test::VisibleWindow> shown = test::visibleWindows();
        return std::any_of(shown.begin(), shown.end(),
                           [](const test::VisibleWindow& w) { return w.size == QSize(320, 48) && test::keyboardIn(w.id); });
    }, 10s)) << "the setup panel has the keyboard";
    ASSERT_TRUE(test::xdotoolBlocking({"key", "Return"}));
    ASSERT_TRUE(session.waitForLog("AppDelegate: Recording controls window created and shown")) << session.logText().toStdString();
    const QStringList numbers =
        session.lastCapture(QRegularExpression(R"(Setting controls window frame to \((.*)\)$)")).split(", ");
    ASSERT_EQ(numbers.size(), 4);
    const QPointF frame(numbers[0].toDouble(), numbers[1].toDouble());
    RecordingControlsWindow layout([] {});
    layout.setAttribute(Qt::WA_DontShowOnScreen);
    layout.show();
    test::spin(50ms);
    QToolButton* stop = layout.controlsView()->stopButton();
    const QPoint stopAt = frame.toPoint() + stop->mapTo(&layout, stop->rect().center());
    test::spin(2s);
    ASSERT_TRUE(test::xdotoolBlocking({"mousemove", QString::number(stopAt.x()), QString::number(stopAt.y()), "click", "1"}));
    ASSERT_TRUE(session.waitForLog("AppDelegate: Video preview window setup complete", 1, 20s)) << session.logText().toStdString();
    ASSERT_TRUE(waitForKeyboardIn(kPreviewTitle));
    if (recording) {
        *recording = session.lastCapture(QRegularExpression("AppDelegate: Recording completed successfully: (.*)$"));
        ASSERT_TRUE(QFile::exists(*recording)) << recording->toStdString();
    }
}

} // namespace previewtest
