#include "platform/MicrophoneSource.h"

#include "platform/CaptureTimeline.h"
#include "platform/MediaClock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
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
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include <time.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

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
// The GUI thread hands it jobs: a start's without waiting, a stop's waiting for it to run, which
// is at once, since nothing on this thread waits for the server. The jobs and their answers pass
// under m_mutex (Qt's own queue locks in ways a thread checker cannot follow), and everything a
// microphone owns is made, used and deleted on this thread.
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

    // Runs `job` on this thread, after the jobs handed over before it; returns at once.
    void post(std::function<void()> job) { hand(std::move(job)); }
    // The same, returning once it has run.
    void perform(std::function<void()> job)
    {
        const quint64 ticket = hand(std::move(job));
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done >= ticket; });
    }
    // On this thread: runs the jobs handed over.
    void performPending();

protected:
    void run() override;

private:
    quint64 hand(std::function<void()> job);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    CaptureHost* m_host = nullptr;
    std::deque<std::function<void()>> m_jobs;
    quint64 m_handed = 0;
    quint64 m_done = 0;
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

quint64 CaptureThread::hand(std::function<void()> job)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_host != nullptr; });
    m_jobs.push_back(std::move(job));
    QMetaObject::invokeMethod(m_host, "performPending", Qt::QueuedConnection);
    return ++m_handed;
}

void CaptureThread::performPending()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
        {
            std::lock_guard lock(m_mutex);
            ++m_done;
        }
        m_changed.notify_all();
    }
}

// A microphone's own connection to the sound server (PulseAudio, or PipeWire's PulseAudio service)
// and its record stream; made, used and deleted on the capture thread, which runs the
// connection's main loop: a timer dispatches its events, takes the start a step further or reads
// what arrived and hands it on. No call here waits for the server: one that hangs (a server
// stopped, or stuck) holds up neither this thread nor the stop, and counts as not answering once
// the start has taken MicrophoneSource::serverTimeoutMs.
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
                     MicrophoneSource::StartHandler startHandler, MicrophoneSource::LossHandler lossHandler)
        : m_options(options)
        , m_handler(std::move(handler))
        , m_startHandler(std::move(startHandler))
        , m_lossHandler(std::move(lossHandler))
    {
    }

    ~MicrophoneWorker() override { release(); }

    // Any thread.
    bool running() const { return m_running.load(std::memory_order_acquire); }
    QByteArray deviceId() const
    {
        std::lock_guard lock(m_deviceMutex);
        return m_deviceId;
    }

    // Connects, picks the source (the one asked for, else the server's default input) and starts
    // recording from it, a step at every tick. Capture thread, as all of the worker but running()
    // and deviceId().
    void begin()
    {
        m_deadline = QDeadlineTimer(MicrophoneSource::serverTimeoutMs);
        m_tick = new QTimer(this);
        connect(m_tick, &QTimer::timeout, this, [this] { tick(); });
        m_tick->start(tickInterval);
        m_loop = pa_mainloop_new();
        m_context = m_loop ? pa_context_new(pa_mainloop_get_api(m_loop), "Kestrova") : nullptr;
        if (!m_context)
            return fail(QStringLiteral("The sound server could not be reached"));
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return fail(QStringLiteral("The sound server could not be reached: ") + serverError(m_context));
        m_phase = Phase::connecting;
        tick();
    }

    // Hands on what was captured before `stopTime` and lets go of the stream and the connection,
    // also of a start still under way; nothing is reported after this.
    void close(double stopTime)
    {
        if (m_phase == Phase::recording) {
            dispatch();
            readAvailable();
            // A virtual source may have handed out samples ahead of time: none after the stop.
            handOn(stopTime);
        }
        end();
    }

private:
    enum class Phase { idle, connecting, listing, opening, recording, ended };

    void tick()
    {
        if (m_phase == Phase::ended || !m_loop)
            return;
        dispatch();
        if (m_phase == Phase::recording) {
            readAvailable();
            // Samples a virtual source rendered ahead wait until their time has come.
            handOn(MediaClock::now());
            checkInput();
            if (m_stream)
                askForTiming();
            return;
        }
        while (m_phase != Phase::recording && m_phase != Phase::ended && advance())
            dispatch();
        if (m_phase != Phase::recording && m_phase != Phase::ended && m_deadline.hasExpired())
            fail(QStringLiteral("The sound server did not answer within %1 s").arg(MicrophoneSource::serverTimeoutMs / 1000));
    }

    // Takes the start a step further when the server's answer is there: whether it did.
    bool advance()
    {
        switch (m_phase) {
        case Phase::connecting:
            return connected();
        case Phase::listing:
            return listed();
        case Phase::opening:
            return opened();
        default:
            return false;
        }
    }

    bool connected()
    {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (!PA_CONTEXT_IS_GOOD(state)) {
            fail(QStringLiteral("The sound server could not be reached: ") + serverError(m_context));
            return false;
        }
        if (state != PA_CONTEXT_READY)
            return false;
        m_serverInfo = pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* data) {
                if (info && info->default_source_name)
                    static_cast<MicrophoneWorker*>(data)->m_defaultSource = info->default_source_name;
            },
            this);
        m_sourceList = pa_context_get_source_info_list(
            m_context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                // The monitors of outputs are no microphones.
                if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX)
                    static_cast<MicrophoneWorker*>(data)->m_sources.push_back({info->name, QString::fromUtf8(info->description)});
            },
            this);
        if (!m_serverInfo || !m_sourceList) {
            fail(QStringLiteral("The sound server could not be reached: ") + serverError(m_context));
            return false;
        }
        m_phase = Phase::listing;
        return true;
    }

    bool listed()
    {
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            fail(QStringLiteral("The sound server could not be reached: ") + serverError(m_context));
            return false;
        }
        if (pa_operation_get_state(m_serverInfo) == PA_OPERATION_RUNNING
            || pa_operation_get_state(m_sourceList) == PA_OPERATION_RUNNING)
            return false;
        const bool answered = pa_operation_get_state(m_serverInfo) == PA_OPERATION_DONE
            && pa_operation_get_state(m_sourceList) == PA_OPERATION_DONE;
        pa_operation_unref(std::exchange(m_serverInfo, nullptr));
        pa_operation_unref(std::exchange(m_sourceList, nullptr));
        if (!answered) {
            fail(QStringLiteral("The sound server could not be reached: ") + serverError(m_context));
            return false;
        }
        const QByteArray wanted = m_options.deviceId.isEmpty() ? m_defaultSource : m_options.deviceId;
        auto source = std::find_if(m_sources.begin(), m_sources.end(), [&](const Source& s) { return s.name == wanted; });
        if (source == m_sources.end()) {
            if (!m_options.deviceId.isEmpty()) {
                fail(QStringLiteral("The audio input \"%1\" is not available").arg(QString::fromUtf8(m_options.deviceId)));
                return false;
            }
            if (m_sources.empty()) {
                fail(QStringLiteral("No audio input device is available"));
                return false;
            }
            source = m_sources.begin();
        }
        m_sourceName = source->name;
        m_description = source->description.isEmpty() ? QString::fromUtf8(source->name) : source->description;

        // The server converts the source's samples into the format asked for.
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(m_options.sampleRate),
                                    static_cast<uint8_t>(m_options.channels)};
        pa_channel_map channels;
        pa_channel_map_init_extend(&channels, format.channels, PA_CHANNEL_MAP_DEFAULT);
        m_stream = pa_stream_new(m_context, "Microphone", &format, &channels);
        if (!m_stream) {
            failToOpen();
            return false;
        }
        // Short periods: left to itself the server hands samples over in its source's own
        // fragments (a second or more), which a kill would lose while the frames are on disk.
        pa_buffer_attr buffer;
        buffer.maxlength = buffer.tlength = buffer.prebuf = buffer.minreq = static_cast<uint32_t>(-1);
        buffer.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(30'000, &format));
        // Not moved to another source when this one goes: that ends the stream, which is a loss.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        m_requested = MediaClock::now();
        if (pa_stream_connect_record(m_stream, m_sourceName.constData(), &buffer, flags) < 0) {
            failToOpen();
            return false;
        }
        m_phase = Phase::opening;
        return true;
    }

    bool opened()
    {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (!PA_STREAM_IS_GOOD(state) || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            failToOpen();
            return false;
        }
        if (state != PA_STREAM_READY)
            return false;
        m_timeline.emplace(m_options.sampleRate, m_requested);
        m_sinceDelivery.start();
        {
            std::lock_guard lock(m_deviceMutex);
            m_deviceId = m_sourceName;
        }
        m_phase = Phase::recording;
        askForTiming();
        m_running.store(true, std::memory_order_release);
        if (m_startHandler)
            m_startHandler(QString());
        return true;
    }

    void failToOpen()
    {
        fail(QStringLiteral("The audio input \"%1\" could not be opened: %2").arg(m_description, serverError(m_context)));
    }

    // The start failed: it is reported, and everything let go.
    void fail(const QString& reason)
    {
        if (m_phase == Phase::ended)
            return;
        end();
        if (m_startHandler)
            m_startHandler(reason);
    }

    void end()
    {
        m_phase = Phase::ended;
        m_running.store(false, std::memory_order_release);
        m_pending.clear();
        m_pendingOffset = 0;
        m_segments.clear();
        release();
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
        readAvailable();
        handOn(MediaClock::now());
        end();
        if (m_lossHandler)
            m_lossHandler(reason);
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
        for (pa_operation** operation : {&m_serverInfo, &m_sourceList}) {
            if (*operation) {
                pa_operation_cancel(*operation); // its callback writes into this worker
                pa_operation_unref(std::exchange(*operation, nullptr));
            }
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

    void readAvailable()
    {
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        const int channels = m_options.channels;
        for (;;) {
            const size_t readable = pa_stream_readable_size(m_stream);
            if (readable == 0 || readable == static_cast<size_t>(-1))
                break;
            const double arrival = MediaClock::now();
            const std::optional<double> latency = latencyOfNextSample(arrival);
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
                break;
            // No data is a hole, samples lost upstream: the time of what follows tells where it goes.
            const auto frames = static_cast<qint64>(bytes / sizeof(float) / channels);
            if (data && frames > 0) {
                const auto* samples = static_cast<const float*>(data);
                m_segments.push_back({m_timeline->place(frames, arrival, latency), frames});
                m_pending.insert(m_pending.end(), samples, samples + frames * channels);
            }
            m_read += frames;
            pa_stream_drop(m_stream);
            m_sinceDelivery.restart();
        }
    }

    // Asks the server for its timing again, unless an answer is still out: read at every tick, it
    // tells when what arrives was captured within a tick's precision. (The timing the library
    // interpolates between its own updates, which come up to 1.5 s apart, took a second or two to
    // see a gap.)
    void askForTiming()
    {
        if (m_timingAsked)
            return;
        pa_operation* operation = pa_stream_update_timing_info(
            m_stream, [](pa_stream*, int, void* data) { static_cast<MicrophoneWorker*>(data)->m_timingAsked = false; }, this);
        if (!operation)
            return;
        m_timingAsked = true;
        pa_operation_unref(operation); // cancelled with the connection, if it is still out then
    }

    // How long before `arrival` the next sample to read was captured, by the server's latest timing:
    // at the moment it was taken, the source had captured up to the stream's write index and what it
    // still held (its latency).
    std::optional<double> latencyOfNextSample(double arrival) const
    {
        const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
        if (!timing || timing->write_index_corrupt)
            return std::nullopt;
        // The server tells the time on the system's wall clock.
        timespec wall {};
        clock_gettime(CLOCK_REALTIME, &wall);
        const double taken = arrival + (double(timing->timestamp.tv_sec) - double(wall.tv_sec))
            + (double(timing->timestamp.tv_usec) * 1e3 - double(wall.tv_nsec)) / 1e9;
        const double frameBytes = double(sizeof(float)) * m_options.channels;
        const double ahead = (double(timing->write_index) / frameBytes - double(m_read)) / m_options.sampleRate;
        return arrival - (taken - double(timing->source_usec) / 1e6 - ahead);
    }

    // Hands on, in order, the samples captured before `limit`.
    void handOn(double limit)
    {
        const int channels = m_options.channels;
        while (!m_segments.empty()) {
            Segment& segment = m_segments.front();
            if (segment.time >= limit)
                break;
            const auto due = std::min(segment.frames, static_cast<qint64>(std::ceil((limit - segment.time) * m_options.sampleRate)));
            if (m_handler)
                m_handler(m_pending.data() + m_pendingOffset, static_cast<int>(due), segment.time);
            m_pendingOffset += static_cast<size_t>(due) * channels;
            segment.frames -= due;
            segment.time += double(due) / m_options.sampleRate;
            if (segment.frames > 0)
                break;
            m_segments.pop_front();
        }
        if (m_pendingOffset > 0 && m_pendingOffset * 2 >= m_pending.size()) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingOffset));
            m_pendingOffset = 0;
        }
    }

    enum class SourceCheck { none, asked, present, gone };
    struct Source {
        QByteArray name;
        QString description;
    };
    // Samples read and not yet handed on: from `time` on, `frames` of them.
    struct Segment {
        double time;
        qint64 frames;
    };

    MicrophoneSource::Options m_options;
    MicrophoneSource::BlockHandler m_handler;
    MicrophoneSource::StartHandler m_startHandler;
    MicrophoneSource::LossHandler m_lossHandler;
    std::atomic<bool> m_running{false};
    mutable std::mutex m_deviceMutex;
    QByteArray m_deviceId;
    Phase m_phase = Phase::idle;
    QDeadlineTimer m_deadline;
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_operation* m_serverInfo = nullptr;
    pa_operation* m_sourceList = nullptr;
    QByteArray m_defaultSource;
    std::vector<Source> m_sources;
    pa_stream* m_stream = nullptr;
    double m_requested = 0; // when the record stream was asked for
    QByteArray m_sourceName;
    QString m_description;
    SourceCheck m_sourceCheck = SourceCheck::none;
    QTimer* m_tick = nullptr;
    // A third of the server's 30 ms periods: what arrived waits at most this long for the writer,
    // where a kill would find it.
    static constexpr std::chrono::milliseconds tickInterval{10};
    QElapsedTimer m_sinceDelivery;
    std::optional<CaptureTimeline> m_timeline;
    qint64 m_read = 0; // frames read from the stream, holes included
    bool m_timingAsked = false;
    std::vector<float> m_pending;
    size_t m_pendingOffset = 0;
    std::deque<Segment> m_segments;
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
}

MicrophoneSource::~MicrophoneSource()
{
    stop();
}

bool MicrophoneSource::isRunning() const
{
    return m_worker != nullptr && m_worker->running();
}

QByteArray MicrophoneSource::deviceId() const
{
    return m_worker ? m_worker->deviceId() : QByteArray();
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

bool MicrophoneSource::start(BlockHandler handler, StartHandler started, LossHandler lost)
{
    if (m_worker)
        return false;
    CaptureThread& thread = CaptureThread::shared();
    auto* worker = new MicrophoneWorker(m_options, std::move(handler), std::move(started), std::move(lost));
    worker->moveToThread(&thread);
    thread.post([worker] { worker->begin(); });
    m_worker = worker;
    return true;
}

void MicrophoneSource::stop()
{
    if (!m_worker)
        return;
    const double stopTime = MediaClock::now();
    MicrophoneWorker* worker = std::exchange(m_worker, nullptr);
    CaptureThread::shared().perform([worker, stopTime] {
        worker->close(stopTime);
        delete worker;
    });
}

} // namespace platform

#include "MicrophoneSource.moc"
