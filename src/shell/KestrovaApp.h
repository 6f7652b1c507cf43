#pragma once

#include <QObject>

#include <memory>

class AppDelegate;
class AppState;

// The application type run by main(): makes the one AppDelegate, runs the main loop and hands the
// delegate its launch, last-window and termination callbacks. Its own AppState is only for its
// settings scene and is created when that is first used.
class KestrovaApp : public QObject {
    Q_OBJECT
public:
    // Needs the QApplication; sets the application's names and keeps it running without windows.
    KestrovaApp();
    ~KestrovaApp() override;

    AppDelegate& appDelegate() { return *m_appDelegate; }
    AppState& appState();

    // Runs the main loop until the application terminates; SIGTERM and SIGINT terminate it the
    // normal way. Returns the exit status.
    int exec();

    // Ends the process once the application and its QApplication are gone, every thread of ours
    // joined and the keychain's writes done: the log is flushed, then the process exits without
    // the destructors of libraries. Sound and media libraries keep loop threads they never stop,
    // and their destructors tear down what those threads still use (a PulseAudio context freed
    // without its loop's lock aborted a quit now and then).
    [[noreturn]] static void endProcess(int status);

private:
    std::unique_ptr<AppDelegate> m_appDelegate;
    std::unique_ptr<AppState> m_appState;
};
