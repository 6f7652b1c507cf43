#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace platform {

class MicrophoneWorker;

// The microphone: a record stream of the sound server (PulseAudio, or PipeWire's PulseAudio
// service) over a connection of its own, made at every start, read on the capture thread (one for
// all microphones, for the program's life) as interleaved float samples at a fixed rate and
// channel count, and handed on as it arrives, each block with the media-clock moment its first
// sample was captured at (CaptureTimeline). Samples a source hands out ahead of time wait until
// their time has come.
//
// Nothing here waits for the sound server: a start returns at once and the answer comes later, so a
// server that hangs holds up nobody.
class MicrophoneSource {
public:
    struct Options {
        int sampleRate = 44100;
        int channels = 2;
        QByteArray deviceId; // a source's name; empty: the server's default input
    };
    // Called on the capture thread, in the order captured.
    using BlockHandler = std::function<void(const float* interleaved, int frames, double captureTime)>;
    // Called once on the capture thread when the start is decided: an empty reason once the
    // microphone records, else why it does not.
    using StartHandler = std::function<void(const QString& failure)>;
    // Called once on the capture thread when the input ends by itself (the sound server or the
    // device went away, the stream failed), after the last block; with the reason.
    using LossHandler = std::function<void(const QString& reason)>;
    // Nothing delivered for this long: the stream counts as dead (a live source delivers at least
    // every two seconds).
    static constexpr int stallLimitMs = 5000;
    // A server that has not opened the input within this long counts as not answering. A local
    // server answers within milliseconds, a loaded one within a fraction of a second.
    static constexpr int serverTimeoutMs = 5000;

    MicrophoneSource();
    explicit MicrophoneSource(const Options& options);
    ~MicrophoneSource();
    MicrophoneSource(const MicrophoneSource&) = delete;
    MicrophoneSource& operator=(const MicrophoneSource&) = delete;

    // Starts connecting to the sound server and returns at once; `started` tells how it went.
    // False, with nothing to come, when this microphone was started already. GUI thread.
    bool start(BlockHandler handler, StartHandler started, LossHandler lost = {});
    // Stops capturing, also a start the server has not answered yet. What was captured until now is
    // handed on first (samples captured after this moment are dropped); no handler is called after
    // this returns. GUI thread, as start(): never from a handler.
    void stop();
    // Started by the server, not stopped and not lost.
    bool isRunning() const;
    // The device in use (PulseAudio's source name), once started.
    QByteArray deviceId() const;

    // PulseAudio's default source, as pactl reports it.
    static QByteArray systemDefaultInputId();

private:
    Options m_options;
    MicrophoneWorker* m_worker = nullptr;
};

} // namespace platform
