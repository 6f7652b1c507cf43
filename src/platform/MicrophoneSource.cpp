#include "platform/MicrophoneSource.h"

#include "platform/MediaClock.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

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

AVSampleFormat avFormat(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return AV_SAMPLE_FMT_U8;
    case QAudioFormat::Int16:
        return AV_SAMPLE_FMT_S16;
    case QAudioFormat::Int32:
        return AV_SAMPLE_FMT_S32;
    case QAudioFormat::Float:
        return AV_SAMPLE_FMT_FLT;
    default:
        return AV_SAMPLE_FMT_NONE;
    }
}

QString audioErrorText(QAudio::Error error, const QString& device)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("The audio input \"%1\" could not be opened").arg(device);
    case QAudio::IOError:
        return QStringLiteral("The audio input \"%1\" could not be read").arg(device);
    case QAudio::FatalError:
        return QStringLiteral("The audio input \"%1\" failed").arg(device);
    default:
        return QStringLiteral("The audio input \"%1\" did not start").arg(device);
    }
}

// Makes Qt's connection to the sound server (see CaptureThread) on the calling thread, if there is
// none yet: an input of no format, started, opens no stream.
void makeSoundServerConnection()
{
    static const bool made = [] {
        QAudioSource probe(QMediaDevices::defaultAudioInput(), QAudioFormat{});
        probe.start();
        probe.stop();
        return true;
    }();
    (void)made;
}

} // namespace

class CaptureHost;

// The thread every microphone captures on, from the first microphone to the end of the program.
// Qt opens its audio inputs over one connection to the sound server, made on the thread of the
// first input that opens; when the server goes away, that thread closes the inputs, releases the
// connection and reconnects it a few seconds later. On a thread that had ended the connection
// would never come back; on another thread than the connection's an input would be read while the
// connection is released under it. The thread ends after the application's event loop.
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

// Owns the Qt audio input; made, used and deleted on the capture thread.
//
// The input can end by itself at any moment: when the sound server goes, Qt's input deletes the
// device that start() handed out and stops; when the source goes or the stream fails, it stays
// "active" and delivers nothing. The worker watches for all of these, and on the first it hands on
// what was captured, lets go of the input and reports the loss once; nothing reads the device
// after that, nor a device the input has deleted (m_io is a QPointer).
class MicrophoneWorker : public QObject {
    Q_OBJECT

public:
    // How often the input is checked for a loss its state does not show.
    static constexpr int checkIntervalMs = 250;

    MicrophoneWorker(const QAudioDevice& device, const MicrophoneSource::Options& options,
                     MicrophoneSource::BlockHandler handler, MicrophoneSource::LossHandler lossHandler)
        : m_device(device)
        , m_options(options)
        , m_handler(std::move(handler))
        , m_lossHandler(std::move(lossHandler))
    {
    }

    // Any thread.
    bool lost() const { return m_lost.load(std::memory_order_acquire); }

    ~MicrophoneWorker() override
    {
        delete m_source; // closed before; not reached
        swr_free(&m_resampler);
    }

    // Capture thread, as all of the worker but lost().
    bool openDevice(QString* error)
    {
        QAudioFormat wanted;
        wanted.setSampleRate(m_options.sampleRate);
        wanted.setChannelCount(m_options.channels);
        wanted.setSampleFormat(QAudioFormat::Float);
        makeSoundServerConnection();
        m_format = m_device.isFormatSupported(wanted) ? wanted : m_device.preferredFormat();
        if (m_format != wanted && !makeResampler()) {
            *error = QStringLiteral("The audio input \"%1\" has an unsupported format").arg(m_device.description());
            return false;
        }
        // Without a parent: the input is deleted only here, never with the worker in the middle of its events.
        m_source = new QAudioSource(m_device, m_format);
        // Short periods: left to itself the sound server hands samples over in its source's own
        // fragments (a second or more), which a kill would lose while the frames are on disk.
        m_source->setBufferSize(m_format.bytesForDuration(30'000));
        m_io = m_source->start();
        if (!m_io || m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
            *error = audioErrorText(m_source->error(), m_device.description());
            m_io = nullptr;
            delete std::exchange(m_source, nullptr);
            return false;
        }
        m_clock.emplace(m_options.sampleRate, MediaClock::now());
        m_sinceDelivery.start();
        connect(m_io, &QIODevice::readyRead, this, [this] { readAvailable(); });
        // A source of fixed latency hands over seconds at once, some of them ahead of their time:
        // those are handed on as their time comes, not at the next delivery.
        m_handOnTimer = new QTimer(this);
        connect(m_handOnTimer, &QTimer::timeout, this, [this] { readAvailable(); });
        m_handOnTimer->start(handOnInterval);
        // Queued: the input changes its state, and deletes its device, in the middle of its own calls.
        connect(m_source, &QAudioSource::stateChanged, this, [this] { checkInput(); }, Qt::QueuedConnection);
        connect(m_io, &QObject::destroyed, this, [this] { checkInput(); }, Qt::QueuedConnection);
        m_check = new QTimer(this);
        connect(m_check, &QTimer::timeout, this, [this] { checkInput(); });
        m_check->start(checkIntervalMs);
        return true;
    }

    void closeDevice(double stopTime)
    {
        if (!m_source)
            return;
        delete m_handOnTimer;
        m_handOnTimer = nullptr;
        readAvailable(false);
        // A virtual source may have handed out samples ahead of time: none after the stop.
        handOn(samplesUntil(stopTime), true);
        m_pending.clear();
        m_pendingOffset = 0;
        releaseInput();
    }

private:
    // Why the input can no longer deliver, or nothing while it can.
    QString failure() const
    {
        const QString name = m_device.description();
        const QAudio::Error error = m_source->error();
        if (!m_io || m_source->state() == QAudio::StoppedState || (error != QAudio::NoError && error != QAudio::UnderrunError))
            return audioErrorText(error == QAudio::NoError || error == QAudio::UnderrunError ? QAudio::FatalError : error, name);
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        if (std::none_of(inputs.begin(), inputs.end(), [this](const QAudioDevice& input) { return input.id() == m_device.id(); }))
            return QStringLiteral("The audio input \"%1\" was removed").arg(name);
        if (m_sinceDelivery.elapsed() > MicrophoneSource::stallLimitMs)
            return QStringLiteral("The audio input \"%1\" stopped delivering sound").arg(name);
        return {};
    }

    void checkInput()
    {
        if (!m_source)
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
        releaseInput();
    }

    // Stops the input and deletes it with its device. The input's destructor runs the thread's
    // pending events, among them the owner's next request and the input's queued signals: so this
    // comes last in every handler, and the worker holds no pointer to the input by then.
    void releaseInput()
    {
        for (QTimer** timer : {&m_check, &m_handOnTimer}) {
            if (*timer) {
                (*timer)->stop();
                (*timer)->deleteLater(); // this may run in its time-out
                *timer = nullptr;
            }
        }
        QAudioSource* source = std::exchange(m_source, nullptr);
        if (m_io)
            disconnect(m_io, nullptr, this, nullptr);
        m_io = nullptr;
        disconnect(source, nullptr, this, nullptr);
        source->stop();
        delete source;
    }

private:
    bool makeResampler()
    {
        const AVSampleFormat in = avFormat(m_format.sampleFormat());
        if (in == AV_SAMPLE_FMT_NONE || m_format.channelCount() <= 0 || m_format.sampleRate() <= 0)
            return false;
        AVChannelLayout inLayout;
        AVChannelLayout outLayout;
        av_channel_layout_default(&inLayout, m_format.channelCount());
        av_channel_layout_default(&outLayout, m_options.channels);
        const int result = swr_alloc_set_opts2(&m_resampler, &outLayout, AV_SAMPLE_FMT_FLT, m_options.sampleRate,
                                               &inLayout, in, m_format.sampleRate(), 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        return result >= 0 && swr_init(m_resampler) >= 0;
    }

    // The number of samples timed before `time`.
    qint64 samplesUntil(double time) const
    {
        const double samples = (time - m_clock->anchor()) * m_options.sampleRate;
        return std::max<qint64>(0, static_cast<qint64>(std::ceil(samples)));
    }

    void readAvailable(bool handOnNow = true)
    {
        // The input deletes its device when it fails; a stopped input's device is not read.
        if (!m_source || !m_io || m_source->state() == QAudio::StoppedState)
            return;
        const QByteArray data = m_io->readAll();
        const double arrival = MediaClock::now();
        if (data.isEmpty()) {
            if (handOnNow)
                handOn(samplesUntil(arrival), false);
            return;
        }
        m_sinceDelivery.restart();
        const int channels = m_options.channels;
        const size_t before = m_pending.size();
        if (!m_resampler) {
            const auto* samples = reinterpret_cast<const float*>(data.constData());
            const size_t count = static_cast<size_t>(data.size()) / sizeof(float) / channels * channels;
            m_pending.insert(m_pending.end(), samples, samples + count);
        } else {
            const int bytesPerFrame = m_format.bytesPerFrame();
            const int inFrames = bytesPerFrame > 0 ? static_cast<int>(data.size() / bytesPerFrame) : 0;
            const int room = swr_get_out_samples(m_resampler, inFrames);
            if (room > 0) {
                m_pending.resize(before + static_cast<size_t>(room) * channels);
                auto* out = reinterpret_cast<uint8_t*>(m_pending.data() + before);
                const auto* in = reinterpret_cast<const uint8_t*>(data.constData());
                const int made = swr_convert(m_resampler, &out, room, &in, inFrames);
                m_pending.resize(before + static_cast<size_t>(std::max(made, 0)) * channels);
            }
        }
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

    QAudioDevice m_device;
    MicrophoneSource::Options m_options;
    MicrophoneSource::BlockHandler m_handler;
    MicrophoneSource::LossHandler m_lossHandler;
    std::atomic<bool> m_lost{false};
    QAudioFormat m_format;
    QAudioSource* m_source = nullptr;
    QPointer<QIODevice> m_io; // owned by m_source, which deletes it when the stream fails
    QTimer* m_handOnTimer = nullptr;
    static constexpr std::chrono::milliseconds handOnInterval{20};
    QTimer* m_check = nullptr;
    QElapsedTimer m_sinceDelivery;
    SwrContext* m_resampler = nullptr;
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
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (m_worker)
        return fail(QStringLiteral("The microphone is already running"));
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (inputs.isEmpty())
        return fail(QStringLiteral("No audio input device is available"));
    const QByteArray wanted = m_options.deviceId.isEmpty() ? systemDefaultInputId() : m_options.deviceId;
    QAudioDevice device;
    for (const QAudioDevice& input : inputs)
        if (!wanted.isEmpty() && input.id() == wanted)
            device = input;
    if (device.isNull()) {
        if (!m_options.deviceId.isEmpty())
            return fail(QStringLiteral("The audio input \"%1\" is not available").arg(QString::fromUtf8(m_options.deviceId)));
        device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            device = inputs.first();
    }

    MicrophoneWorker* worker = nullptr;
    QString reason;
    CaptureThread::shared().perform([&] {
        worker = new MicrophoneWorker(device, m_options, std::move(handler), std::move(lost));
        if (!worker->openDevice(&reason))
            delete std::exchange(worker, nullptr);
    });
    if (!worker)
        return fail(reason);
    m_worker = worker;
    m_deviceId = device.id();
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
