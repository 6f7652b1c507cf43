#pragma once

#include <QImage>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Grabs frames on a fixed beat on one thread and encodes them on another, with a short queue
// between the two: what the encoder and the disk cost (a key frame, a fragment written out) never
// delays a grab, and a grab never waits for them.
//
// The beat is kept against the clock: tick k is due at start + k × period, whenever tick k - 1
// ended. A grab that comes late (the thread was held back) still runs as soon as it can, with the
// time it really took place; ticks missed meanwhile merge into it, and the beat goes on from the
// next tick due. A tick finds a frame dropped only when `capacity` frames already wait for the
// encoder: the queue is short so that a kill, which loses what waits in it, costs little.
//
// Frames go through buffers that the pipeline recycles, each a copy of `blank` when it is new.
class FramePipeline {
public:
    // Grab thread: fills `buffer` with the picture of this moment and sets `seconds` to its time;
    // false when there is no frame this time (the buffer goes back unused).
    using Grab = std::function<bool(QImage& buffer, double& seconds)>;
    // Encoding thread: the frames in the order grabbed, each with its time.
    using Encode = std::function<void(const QImage& frame, double seconds)>;

    FramePipeline(std::chrono::nanoseconds period, int capacity, QImage blank, Grab grab, Encode encode);
    // Stops as stop() does.
    ~FramePipeline();
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // Starts both threads; the first tick is due at once.
    void start();
    // Ends the beat (a grab under way finishes first), encodes every frame waiting, and returns
    // once the last is encoded. Blocking.
    void stop();

    // Ticks that found `capacity` frames waiting and grabbed nothing.
    long long droppedTicks() const;

private:
    struct Queued {
        QImage frame;
        double seconds = 0;
    };
    void runBeat();
    void runEncoder();
    // Grab thread: a free buffer, or none when `capacity` frames wait.
    bool takeBuffer(QImage& buffer);
    void giveBack(QImage buffer);

    const std::chrono::nanoseconds m_period;
    const size_t m_capacity;
    const QImage m_blank;
    const Grab m_grab;
    const Encode m_encode;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // the beat's stop
    std::condition_variable m_queued;   // a frame for the encoder, or the end of the beat
    std::deque<Queued> m_queue;
    std::vector<QImage> m_free;
    bool m_stopping = false;
    bool m_beatEnded = false;
    long long m_dropped = 0;

    std::thread m_beat;
    std::thread m_encoder;
};
