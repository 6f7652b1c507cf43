#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

class MicrophoneWorker;

// The media-clock time of each sample of a capture stream. Capture devices deliver samples late
// and in bursts, and some virtual sources deliver them ahead of time, so the time of a sample is
// the time of the stream's first sample plus its index over the rate. That first time (the
// anchor) is the tightest bound the arrivals give: a sample cannot be captured after it arrived,
// nor before the stream started. Samples lost upstream show as a lag that no latency explains;
// the anchor then moves forward so later samples keep their place on the time line.
class AudioSampleClock {
public:
    // More than this between "the newest sample was captured" and "it arrived" means lost samples.
    static constexpr double maximumLag = 0.5;

    AudioSampleClock(int sampleRate, double streamStart);
    // `frames` more samples arrived at `arrival`; returns the time of the first of them.
    double advance(qint64 frames, double arrival);
    double timeOfSample(qint64 index) const;
    double anchor() const { return m_anchor; }
    qint64 samples() const { return m_samples; }

private:
    int m_rate;
    double m_streamStart;
    double m_anchor;
    qint64 m_samples = 0;
};

// The microphone: a record stream of the sound server (PulseAudio, or PipeWire's PulseAudio
// service) over a connection of its own, made at every start, read on the capture thread (one for
// all microphones, for the program's life) as interleaved float samples at a fixed rate and
// channel count and handed on in blocks of `blockFrames` (1024: one AAC frame), each with the
// media-clock time of its first sample.
class MicrophoneSource {
public:
    struct Options {
        int sampleRate = 44100;
        int channels = 2;
        int blockFrames = 1024;
        QByteArray deviceId; // a source's name; empty: the server's default input
    };
    // Called on the capture thread.
    using BlockHandler = std::function<void(const float* interleaved, int frames, double mediaTime)>;
    // Called once on the capture thread when the input ends by itself (the sound server or the
    // device went away, the stream failed), after the last block; with the reason.
    using LossHandler = std::function<void(const QString& reason)>;
    // Nothing delivered for this long: the stream counts as dead (a live source delivers at least
    // every two seconds).
    static constexpr int stallLimitMs = 5000;

    MicrophoneSource();
    explicit MicrophoneSource(const Options& options);
    ~MicrophoneSource();
    MicrophoneSource(const MicrophoneSource&) = delete;
    MicrophoneSource& operator=(const MicrophoneSource&) = delete;

    // Connects to the sound server, opens the device and starts capturing; returns once the server
    // has answered (at most a few seconds). Call on the GUI thread.
    bool start(BlockHandler handler, QString* error = nullptr, LossHandler lost = {});
    // Stops capturing. What was captured until now is handed on first (the last block may be
    // short; samples timed after this moment are dropped); the handler is not called after this
    // returns. GUI thread, as start(): never from a handler.
    void stop();
    // Started, not stopped and not lost.
    bool isRunning() const;
    // The device in use (PulseAudio's source name).
    QByteArray deviceId() const;

    // PulseAudio's default source, as pactl reports it.
    static QByteArray systemDefaultInputId();

private:
    Options m_options;
    MicrophoneWorker* m_worker = nullptr;
    QByteArray m_deviceId;
};

} // namespace platform
