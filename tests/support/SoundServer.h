#pragma once
// The PulseAudio of this test binary's session (scripts/headless-session starts it with the sine
// microphone "sinemic"): stopping it, taking the microphone away and bringing both back. The server
// is found through this process's runtime folder, which scripts/isolated makes for this binary
// alone, so no other suite's server is ever touched.
#include "support/TestSupport.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>

#include <sys/types.h>

namespace test {

class SoundServer {
public:
    // The client address of this session's server, for a program whose runtime folder is another.
    static QString address() { return "unix:" + qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pulse/native"; }

    // Only inside the private session: outside it the server may be the user's own.
    static bool ours() { return qEnvironmentVariable("KESTROVA_PULSE") == "1" && qEnvironmentVariableIsSet("KESTROVA_HEADLESS_WORK"); }

    static bool running() { return run("pulseaudio", {"--check"}, std::chrono::seconds(10)).exitCode == 0; }

    // As when the sound server crashes or is restarted: it goes, and every client's stream with it.
    static bool stop()
    {
        run("pulseaudio", {"--kill"}, std::chrono::seconds(10));
        return waitUntil([] { return !running(); }, std::chrono::seconds(10));
    }

    // The server as the session started it, when it is not running.
    static bool start()
    {
        if (!running()) {
            const QString log = qEnvironmentVariable("KESTROVA_HEADLESS_WORK") + "/pulse.log";
            run("pulseaudio",
                {"--daemonize=yes", "--exit-idle-time=-1", "-n", "--log-target=file:" + log,
                 "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=vsink",
                 "--load=module-sine-source source_name=sinemic frequency=440"},
                std::chrono::seconds(20));
        }
        return running() && restoreMicrophone();
    }

    // As a server that hangs: it keeps its socket, so clients connect, and answers nothing.
    static bool freeze() { return sendSignal(SIGSTOP); }
    static bool thaw() { return sendSignal(SIGCONT); }

    // Whether the process `pid` is connected to the server.
    static bool hasClient(const QString& pid)
    {
        const auto clients = run("pactl", {"list", "clients"}, std::chrono::seconds(10));
        return clients.output.contains("application.process.id = \"" + pid.toUtf8() + "\"");
    }

    // The index of the module that provides the sine microphone, or -1.
    static int microphoneModule()
    {
        const auto modules = run("pactl", {"list", "short", "modules"}, std::chrono::seconds(10));
        for (const QString& line : QString::fromUtf8(modules.output).split('\n'))
            if (const auto match = QRegularExpression(R"(^(\d+)\s+module-sine-source\s.*source_name=sinemic)").match(line);
                match.hasMatch())
                return match.captured(1).toInt();
        return -1;
    }

    // As when the microphone is unplugged: the source goes, the server stays.
    static bool removeMicrophone()
    {
        const int module = microphoneModule();
        return module >= 0 && run("pactl", {"unload-module", QString::number(module)}, std::chrono::seconds(10)).exitCode == 0;
    }

    // A source that stops delivering while the streams on it stay up, as a dead stream does.
    static bool suspendMicrophone()
    {
        return run("pactl", {"suspend-source", "sinemic", "1"}, std::chrono::seconds(10)).exitCode == 0;
    }

    static bool restoreMicrophone()
    {
        if (microphoneModule() < 0
            && run("pactl", {"load-module", "module-sine-source", "source_name=sinemic", "frequency=440"}, std::chrono::seconds(10))
                       .exitCode
                != 0)
            return false;
        return run("pactl", {"suspend-source", "sinemic", "0"}, std::chrono::seconds(10)).exitCode == 0
            && run("pactl", {"set-default-source", "sinemic"}, std::chrono::seconds(10)).exitCode == 0;
    }

private:
    // The server's process, by the pid file it keeps in this session's runtime folder.
    static bool sendSignal(int number)
    {
        QFile file(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pulse/pid");
        const pid_t pid = file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
        return pid > 0 && ::kill(pid, number) == 0;
    }
};

// Brings the server and its microphone back when the scope ends, for the tests that follow.
class SoundServerRestorer {
public:
    SoundServerRestorer() = default;
    ~SoundServerRestorer()
    {
        SoundServer::thaw();
        SoundServer::start();
    }
    SoundServerRestorer(const SoundServerRestorer&) = delete;
    SoundServerRestorer& operator=(const SoundServerRestorer&) = delete;
};

} // namespace test
