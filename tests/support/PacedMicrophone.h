#pragma once
// A microphone with a clock of its own on this session's PulseAudio, as its default input:
// module-pipe-source fed by tests/fakes/paced_microphone.py at 48000 x `factor` frames a second of
// the monotonic clock (1.002: 0.2 % fast), optionally beeping on every whole monotonic second, and
// made to drop out on demand. Stopped and removed again, the sine microphone back as the default,
// when it goes. Nothing of GoogleTest: a benchmark uses it too.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <optional>
#include <vector>

#include <sched.h>
#include <sys/types.h>

namespace test {

class PacedMicrophone {
public:
    static constexpr const char* name = "pacedmic";

    // The FIFO goes into `folder`.
    PacedMicrophone(const QString& folder, double factor, std::optional<double> beepsFrom = std::nullopt,
                    double seconds = 600)
    {
        const QByteArray module = pactl({"load-module", "module-pipe-source", QStringLiteral("source_name=") + name,
                                         "file=" + folder + "/paced-microphone", "format=s16le", "rate=48000", "channels=2"});
        if (module.isEmpty())
            return;
        m_module = QString::fromLatin1(module);
        if (pactl({"set-default-source", name}).isNull())
            return;
        raiseServer();
        QStringList arguments{QStringLiteral(KESTROVA_SOURCE_DIR "/tests/fakes/paced_microphone.py"), folder + "/paced-microphone",
                              "--factor", QString::number(factor, 'f', 6), "--seconds", QString::number(seconds)};
        if (beepsFrom)
            arguments << "--beeps-from" << QString::number(*beepsFrom, 'f', 3);
        m_writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_writer.start("/usr/bin/python3", arguments);
        m_writer.waitForStarted(5000);
        QElapsedTimer waited;
        waited.start();
        while (!m_writer.canReadLine() && m_writer.state() == QProcess::Running && waited.elapsed() < 10000)
            m_writer.waitForReadyRead(100);
        m_ready = m_writer.canReadLine() && m_writer.readLine().startsWith("started");
    }
    ~PacedMicrophone()
    {
        if (m_writer.state() != QProcess::NotRunning) {
            m_writer.closeWriteChannel();
            if (!m_writer.waitForFinished(5000)) {
                m_writer.kill();
                m_writer.waitForFinished(2000);
            }
        }
        if (!m_module.isEmpty())
            pactl({"unload-module", m_module});
        pactl({"set-default-source", "sinemic"});
        sched_param usual{};
        for (const pid_t thread : m_raised)
            if (QFile::exists(m_serverTasks + "/" + QString::number(thread)))
                sched_setscheduler(thread, SCHED_OTHER, &usual);
    }
    PacedMicrophone(const PacedMicrophone&) = delete;
    PacedMicrophone& operator=(const PacedMicrophone&) = delete;

    struct Pause {
        double at = 0;      // monotonic seconds, when it was asked for; the writer takes it a moment later
        double seconds = 0;
    };

    bool ready() const { return m_ready; }
    // Delivers nothing from now on for `seconds`: those samples are lost.
    void pause(double seconds)
    {
        m_pauses.push_back({std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(), seconds});
        m_writer.write(QStringLiteral("pause %1\n").arg(seconds, 0, 'f', 3).toUtf8());
    }
    // The pauses asked for so far: the gaps the source was meant to make.
    const std::vector<Pause>& pauses() const { return m_pauses; }

private:
    // The sound server's threads that run as the machine's other work go ahead of it while this
    // microphone lives, as its writer does: a device captures on a clock of its own, but the pipe
    // source reads, and the server hands on, only when the machine lets them, and a loaded machine
    // made the source lose samples (the writer drops what the FIFO has no room for) and deliver
    // them late. They stay as they are where the system allows no real-time thread.
    void raiseServer()
    {
        QFile pid(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pulse/pid");
        if (!pid.open(QIODevice::ReadOnly))
            return;
        m_serverTasks = "/proc/" + QString::fromLatin1(pid.readAll().trimmed()) + "/task";
        sched_param ahead{};
        ahead.sched_priority = 1;
        for (const QString& task : QDir(m_serverTasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const auto thread = pid_t(task.toInt());
            if (thread > 0 && sched_getscheduler(thread) == SCHED_OTHER && sched_setscheduler(thread, SCHED_FIFO, &ahead) == 0)
                m_raised.push_back(thread);
        }
    }

    // pactl's output, trimmed; a null array when it failed.
    static QByteArray pactl(const QStringList& arguments)
    {
        QProcess process;
        process.start("/usr/bin/pactl", arguments);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(2000);
            return {};
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return {};
        const QByteArray output = process.readAllStandardOutput().trimmed();
        return output.isNull() ? QByteArray("") : output;
    }

    QProcess m_writer;
    QString m_module;
    bool m_ready = false;
    std::vector<Pause> m_pauses;
    QString m_serverTasks;
    std::vector<pid_t> m_raised; // the server's threads raised ahead, to put back
};

} // namespace test
