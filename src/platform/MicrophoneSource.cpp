#include "platform/MicrophoneSource.h"

#include "platform/MediaClock.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

AudioSampleClock::AudioSampleClock(int sampleRate, double streamStart)
    : m_rate(sampleRate > 0 ? sampleRate : 1)
    , m_streamStart(streamStart)
    , m_anchor(streamStart)
{
}

double AudioSampleClock::advance(qint64 frames, double arrival)
{
    const qint64 first = m_samples;
    m_samples += std::max<qint64>(frames, 0);
    const double bound = arrival - double(m_samples) / m_rate;
    if (first == 0 || bound < m_anchor)
        m_anchor = std::max(m_streamStart, bound);
    const double lag = arrival - timeOfSample(m_samples);
    if (lag > maximumLag)
        m_anchor += lag;
    return timeOfSample(first);
}

double AudioSampleClock::timeOfSample(qint64 index) const
{
    return m_anchor + double(index) / m_rate;
}

namespace {

// How long opening a microphone waits for the sound server, the GUI thread with it: a local
// server answers within milliseconds, a loaded one within a fraction of a second.
constexpr std::chrono::milliseconds serverTimeout{5000};

// The sound server's words for the last failure on `context`.
QString serverError(pa_context* context)
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

} // namespace

class CaptureHost;

// The thread every microphone captures on, from the first microphone to the end of the program:
// its event loop runs each microphone's connection to the sound server, so that a stream is read,
// and its loss noticed, however busy the GUI thread is. The thread ends after the application's
// event loop.
//
// The GUI thread hands it jobs and waits for each; the jobs and their answers pass under m_mutex
// (Qt's own queue locks in ways a thread checker cannot follow), and everything a microphone owns
// is made, used and deleted on this thread.
class CaptureThread : public QThread {
public:
    static CaptureThread& shared()
    {
        static CaptureThread* const thread = [] {
            auto* made = new CaptureThread;
            made->setObjectName(QStringLiteral("Microphone"));
            made->start();
            // The thread object itself stays: nothing may be left to run after it, and a thread
            // stuck in the sound server is left to the end of the process.
            qAddPostRoutine([] {
                shared().quit();
                shared().wait(QDeadlineTimer(5000));
            });
            return made;
        }();
        return *thread;
    }

    // Runs `job` on this thread; returns once it has run. GUI thread.
    void perform(std::function<void()> job);
    // On this thread: runs the job handed over.
    void performPending();

protected:
    void run() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    CaptureHost* m_host = nullptr;
    std::function<void()> m_job;
    bool m_done = false;
};

// Lives on the capture thread and runs its jobs there.
class CaptureHost : public QObject {
    Q_OBJECT

public:
    explicit CaptureHost(CaptureThread& thread)
        : m_thread(thread)
    {
    }
    Q_INVOKABLE void performPending() { m_thread.performPending(); }

private:
    CaptureThread& m_thread;
};

void CaptureThread::run()
{
    CaptureHost host(*this);
    {
        std::lock_guard lock(m_mutex);
        m_host = &host;
    }
    m_changed.notify_all();
    exec();
    std::lock_guard lock(m_mutex);
    m_host = nullptr;
}

void CaptureThread::perform(std::function<void()> job)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_host != nullptr; });
    m_job = std::move(job);
    m_done = false;
    QMetaObject::invokeMethod(m_host, "performPending", Qt::QueuedConnection);
    m_changed.wait(lock, [this] { return m_done; });
}

void CaptureThread::performPending()
{
    std::function<void()> job;
    {
        std::lock_guard lock(m_mutex);
        job = std::move(m_job);
    }
    job();
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_changed.notify_all();
}

// A microphone's own connection to the sound server (PulseAudio, or PipeWire's PulseAudio service)
// and its record stream; made, used and deleted on the capture thread, which runs the
// connection's main loop: a timer dispatches its events, reads what arrived and hands it on.
//
// Every microphone connects afresh. A connection kept for the program's life (as Qt Multimedia
// keeps one, and tries once to remake after a loss) stays dead once its server went away for
// longer, and so would every later microphone.
//
// The input can end by itself at any moment: the server goes (the connection fails), the source
// goes (the server ends the stream, which is not moved to another source), the stream fails, or
// the source stops delivering. On the first of these the worker hands on what was captured,
// reports the loss once and lets go of the stream and the connection.
class MicrophoneWorker : public QObject {
    Q_OBJECT

public:
    MicrophoneWorker(const MicrophoneSource::Options& options, MicrophoneSource::BlockHandler handler,
                     MicrophoneSource::LossHandler lossHandler)
        : m_options(options)
        , m_handler(std::move(handler))
        , m_lossHandler(std::move(lossHandler))
    {
    }

    ~MicrophoneWorker() override { release(); }

    // Any thread.
    bool lost() const { return m_lost.load(std::memory_order_acquire); }

    // Connects, picks the source (the one asked for, else the server's default input) and starts
    // recording from it; `deviceId` receives its name. Capture thread, as all of the worker but lost().
    bool openDevice(QString* error, QByteArray* deviceId)
    {
        const QDeadlineTimer deadline(serverTimeout);
        const auto fail = [error](const QString& reason) {
            *error = reason;
            return false;
        };
        const auto unanswered = [&] {
            return fail(QStringLiteral("The sound server did not answer within %1 s").arg(serverTimeout.count() / 1000));
        };
        m_loop = pa_mainloop_new();
        m_context = m_loop ? pa_context_new(pa_mainloop_get_api(m_loop), "Kestrova") : nullptr;
        if (!m_context)
            return fail(QStringLiteral("The sound server could not be reached"));
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return fail(QStringLiteral("The sound server could not be reached: ") + serverError(m_context));
        const auto connected = [this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        };
        if (!waitFor(connected, deadline))
            return unanswered();
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return fail(QStringLiteral("The sound server could not be reached: ") + serverError(m_context));

        struct Source {
            QByteArray name;
            QString description;
        };
        struct Sources {
            QByteArray defaultName;
            std::vector<Source> inputs;
        } sources;
        pa_operation* server = pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* data) {
                if (info && info->default_source_name)
                    static_cast<Sources*>(data)->defaultName = info->default_source_name;
            },
            &sources);
        pa_operation* list = pa_context_get_source_info_list(
            m_context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                // The monitors of outputs are no microphones.
                if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX)
                    static_cast<Sources*>(data)->inputs.push_back({info->name, QString::fromUtf8(info->description)});
            },
            &sources);
        const bool answered = complete(server, deadline);
        if (!complete(list, deadline) || !answered)
            return pa_context_get_state(m_context) == PA_CONTEXT_READY
                ? unanswered()
                : fail(QStringLiteral("The sound server could not be reached: ") + serverError(m_context));
        const QByteArray wanted = m_options.deviceId.isEmpty() ? sources.defaultName : m_options.deviceId;
        auto source = std::find_if(sources.inputs.begin(), sources.inputs.end(), [&](const Source& s) { return s.name == wanted; });
        if (source == sources.inputs.end()) {
            if (!m_options.deviceId.isEmpty())
                return fail(QStringLiteral("The audio input \"%1\" is not available").arg(QString::fromUtf8(m_options.deviceId)));
            if (sources.inputs.empty())
                return fail(QStringLiteral("No audio input device is available"));
            source = sources.inputs.begin();
        }
        m_sourceName = source->name;
        m_description = source->description.isEmpty() ? QString::fromUtf8(source->name) : source->description;

        // The server converts the source's samples into the format asked for.
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(m_options.sampleRate),
                                    static_cast<uint8_t>(m_options.channels)};
        pa_channel_map channels;
        pa_channel_map_init_extend(&channels, format.channels, PA_CHANNEL_MAP_DEFAULT);
        m_stream = pa_stream_new(m_context, "Microphone", &format, &channels);
        const auto unopened = [&] {
            return fail(QStringLiteral("The audio input \"%1\" could not be opened: %2").arg(m_description, serverError(m_context)));
        };
        if (!m_stream)
            return unopened();
        // Short periods: left to itself the server hands samples over in its source's own
        // fragments (a second or more), which a kill would lose while the frames are on disk.
        pa_buffer_attr buffer;
        buffer.maxlength = buffer.tlength = buffer.prebuf = buffer.minreq = static_cast<uint32_t>(-1);
        buffer.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(30'000, &format));
        // Not moved to another source when this one goes: that ends the stream, which is a loss.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(m_stream, m_sourceName.constData(), &buffer, flags) < 0)
            return unopened();
        const auto recording = [this] {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        };
        if (!waitFor(recording, deadline))
            return unanswered();
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return unopened();

        m_clock.emplace(m_options.sampleRate, MediaClock::now());
        m_sinceDelivery.start();
        m_tick = new QTimer(this);
        connect(m_tick, &QTimer::timeout, this, [this] {
            dispatch();
            readAvailable();
            checkInput();
        });
        m_tick->start(tickInterval);
        *deviceId = m_sourceName;
        return true;
    }

    void closeDevice(double stopTime)
    {
        if (!m_stream)
            return;
        dispatch();
        readAvailable(false);
        // A virtual source may have handed out samples ahead of time: none after the stop.
        handOn(samplesUntil(stopTime), true);
        m_pending.clear();
        m_pendingOffset = 0;
        release();
    }

private:
    // Runs the main loop until `done` holds; false when the time is up first.
    template <typename Done>
    bool waitFor(const Done& done, const QDeadlineTimer& deadline)
    {
        while (!done()) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                return false;
            const int timeout = static_cast<int>(std::min<qint64>(left, 1000) * 1000);
            if (pa_mainloop_prepare(m_loop, timeout) < 0 || pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }

    // Waits for the server's answer to `operation` and lets go of it: whether it was answered.
    bool complete(pa_operation* operation, const QDeadlineTimer& deadline)
    {
        if (!operation)
            return false;
        waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, deadline);
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        if (!done)
            pa_operation_cancel(operation); // its callback holds what is on the caller's stack
        pa_operation_unref(operation);
        return done;
    }

    // Whatever the connection has to do now, without waiting.
    void dispatch()
    {
        for (int round = 0; round < 64 && pa_mainloop_iterate(m_loop, 0, nullptr) > 0; ++round) {
        }
    }

    // Why the input can no longer deliver, or nothing while it can.
    QString failure()
    {
        const QString name = m_description;
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return QStringLiteral("The audio input \"%1\" failed").arg(name);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            // The server ends the stream of a source that goes: whether it went, it says.
            if (m_sourceCheck == SourceCheck::none)
                askForSource();
            if (m_sourceCheck == SourceCheck::gone)
                return QStringLiteral("The audio input \"%1\" was removed").arg(name);
            if (m_sourceCheck == SourceCheck::present)
                return QStringLiteral("The audio input \"%1\" failed").arg(name);
        }
        if (m_sinceDelivery.elapsed() > MicrophoneSource::stallLimitMs)
            return QStringLiteral("The audio input \"%1\" stopped delivering sound").arg(name);
        return {};
    }

    void askForSource()
    {
        m_sourceCheck = SourceCheck::asked;
        pa_operation* operation = pa_context_get_source_info_by_name(
            m_context, m_sourceName.constData(),
            [](pa_context*, const pa_source_info* info, int, void* data) {
                auto* worker = static_cast<MicrophoneWorker*>(data);
                if (info)
                    worker->m_sourceCheck = SourceCheck::present;
                else if (worker->m_sourceCheck == SourceCheck::asked)
                    worker->m_sourceCheck = SourceCheck::gone;
            },
            this);
        if (operation)
            pa_operation_unref(operation); // cancelled with the connection, if it is still out then
        else
            m_sourceCheck = SourceCheck::present;
    }

    void checkInput()
    {
        if (!m_stream)
            return;
        const QString reason = failure();
        if (reason.isEmpty())
            return;
        readAvailable(false);
        handOn(samplesUntil(MediaClock::now()), true);
        m_pending.clear();
        m_pendingOffset = 0;
        m_lost.store(true, std::memory_order_release);
        if (m_lossHandler)
            m_lossHandler(reason);
        release();
    }

    // Ends the stream and the connection. The connection's end cancels what it still awaits, so no
    // callback of it comes after this.
    void release()
    {
        if (m_tick) {
            m_tick->stop();
            m_tick->deleteLater(); // this may run in its time-out
            m_tick = nullptr;
        }
        if (m_stream) {
            pa_stream_disconnect(m_stream);
            pa_stream_unref(std::exchange(m_stream, nullptr));
        }
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(std::exchange(m_context, nullptr));
        }
        if (m_loop)
            pa_mainloop_free(std::exchange(m_loop, nullptr));
    }

    // The number of samples timed before `time`.
    qint64 samplesUntil(double time) const
    {
        const double samples = (time - m_clock->anchor()) * m_options.sampleRate;
        return std::max<qint64>(0, static_cast<qint64>(std::ceil(samples)));
    }

    void readAvailable(bool handOnNow = true)
    {
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        const int channels = m_options.channels;
        const size_t before = m_pending.size();
        bool delivered = false;
        for (;;) {
            const size_t readable = pa_stream_readable_size(m_stream);
            if (readable == 0 || readable == static_cast<size_t>(-1))
                break;
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
                break;
            // No data is a hole, samples lost upstream: the clock moves on by the time the rest arrives.
            if (data) {
                const auto* samples = static_cast<const float*>(data);
                const size_t count = bytes / sizeof(float) / channels * channels;
                m_pending.insert(m_pending.end(), samples, samples + count);
            }
            pa_stream_drop(m_stream);
            delivered = true;
        }
        const double arrival = MediaClock::now();
        if (delivered)
            m_sinceDelivery.restart();
        const qint64 frames = static_cast<qint64>((m_pending.size() - before) / channels);
        if (frames > 0)
            m_clock->advance(frames, arrival);
        // Samples a virtual source rendered ahead wait until their time has come.
        if (handOnNow)
            handOn(samplesUntil(arrival), false);
    }

    // Hands on whole blocks (and, at the end, the short rest) of the samples before `limit`.
    void handOn(qint64 limit, bool final)
    {
        const int channels = m_options.channels;
        const qint64 block = m_options.blockFrames;
        for (;;) {
            const qint64 available = static_cast<qint64>(m_pending.size() - m_pendingOffset) / channels;
            const qint64 allowed = std::min(available, limit - m_handedOn);
            const qint64 frames = std::min(allowed, block);
            if (frames <= 0 || (frames < block && !final))
                break;
            if (m_handler)
                m_handler(m_pending.data() + m_pendingOffset, static_cast<int>(frames), m_clock->timeOfSample(m_handedOn));
            m_pendingOffset += static_cast<size_t>(frames) * channels;
            m_handedOn += frames;
        }
        if (m_pendingOffset > 0 && m_pendingOffset * 2 >= m_pending.size()) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingOffset));
            m_pendingOffset = 0;
        }
    }

    enum class SourceCheck { none, asked, present, gone };

    MicrophoneSource::Options m_options;
    MicrophoneSource::BlockHandler m_handler;
    MicrophoneSource::LossHandler m_lossHandler;
    std::atomic<bool> m_lost{false};
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    QByteArray m_sourceName;
    QString m_description;
    SourceCheck m_sourceCheck = SourceCheck::none;
    QTimer* m_tick = nullptr;
    // A third of the server's 30 ms periods: what arrived waits at most this long for the writer,
    // where a kill would find it.
    static constexpr std::chrono::milliseconds tickInterval{10};
    QElapsedTimer m_sinceDelivery;
    std::optional<AudioSampleClock> m_clock;
    std::vector<float> m_pending;
    size_t m_pendingOffset = 0;
    qint64 m_handedOn = 0; // index of the first sample not yet handed on
};

MicrophoneSource::MicrophoneSource()
    : MicrophoneSource(Options{})
{
}

MicrophoneSource::MicrophoneSource(const Options& options)
    : m_options(options)
{
    m_options.sampleRate = std::max(1, m_options.sampleRate);
    m_options.channels = std::clamp(m_options.channels, 1, 8);
    m_options.blockFrames = std::max(1, m_options.blockFrames);
}

MicrophoneSource::~MicrophoneSource()
{
    stop();
}

bool MicrophoneSource::isRunning() const
{
    return m_worker != nullptr && !m_worker->lost();
}

QByteArray MicrophoneSource::deviceId() const
{
    return m_deviceId;
}

QByteArray MicrophoneSource::systemDefaultInputId()
{
    const QString pactl = QStandardPaths::findExecutable(QStringLiteral("pactl"));
    if (pactl.isEmpty())
        return {};
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.start(pactl, {QStringLiteral("info")});
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        static const QByteArray key = "Default Source:";
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed();
    }
    return {};
}

bool MicrophoneSource::start(BlockHandler handler, QString* error, LossHandler lost)
{
    if (m_worker) {
        if (error)
            *error = QStringLiteral("The microphone is already running");
        return false;
    }
    MicrophoneWorker* worker = nullptr;
    QString reason;
    QByteArray device;
    CaptureThread::shared().perform([&] {
        worker = new MicrophoneWorker(m_options, std::move(handler), std::move(lost));
        if (!worker->openDevice(&reason, &device))
            delete std::exchange(worker, nullptr);
    });
    if (!worker) {
        if (error)
            *error = reason;
        return false;
    }
    m_worker = worker;
    m_deviceId = device;
    return true;
}

void MicrophoneSource::stop()
{
    if (!m_worker)
        return;
    const double stopTime = MediaClock::now();
    MicrophoneWorker* worker = std::exchange(m_worker, nullptr);
    CaptureThread::shared().perform([worker, stopTime] {
        worker->closeDevice(stopTime);
        delete worker;
    });
}

} // namespace platform

#include "MicrophoneSource.moc"
