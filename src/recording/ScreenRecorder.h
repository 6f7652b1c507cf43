#pragma once

#include "platform/AppError.h"
#include "platform/Mp4Writer.h"
#include "platform/OwnFile.h"
#include "recording/RecordingSettings.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class FinishRelay;
class FramePipeline;
class QPainter;

namespace platform {
class MicrophoneSource;
class PixelGrabber;
struct GlobalClick;
} // namespace platform

// Records one area of the main screen to one H.264 MP4 file, with click rings drawn into the
// frames and an optional microphone track. A new recorder is made for every recording.
//
// While it records, the file is a fragmented MP4 under an in-progress name beside the finished
// one (".ScreenRecord_....mp4.part"), playable at any moment up to less than half a second before
// the last frame captured; a stop copies it into the finished faststart file. A crash leaves the
// in-progress file, which recoverUnfinishedRecordings() files at the next launch.
//
// Threads: everything public runs on the GUI thread. Frames are captured and drawn on the
// recorder's frame thread, on a 33 ms beat kept against the clock, and encoded and written on its
// encoding thread, a short queue between the two (FramePipeline); microphone samples arrive on
// the microphone's thread; the file is finished on a thread of the writer. The click rings are
// shared with the frame thread under a lock; the GUI thread only waits for the frame and encoding
// threads when it stops them, and no other thread ever waits for the GUI thread.
class ScreenRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(double recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)

public:
    // One click ring.
    struct MouseClickAnimation {
        QPointF position;      // offset in points from the area's top-left corner, y down
        double startTime = 0;  // media-clock time of the click
        double duration = 0.8; // seconds
    };

    using StartCompletion = std::function<void(bool success, std::optional<platform::AppError> error)>;
    using StopCompletion = std::function<void(std::optional<QString> fileURL, std::optional<platform::AppError> error)>;

    enum class ShutdownResult {
        NothingToStop,
        Finished, // the file is complete
        TooShort, // fewer than the minimum frames: nothing kept
        Failed,
        TimedOut, // still being finished when the time ran out
    };

    static constexpr int frameRate = 30;
    static constexpr int minimumFrameCount = 30;
    // 33 ms rather than 33.3: about 30.3 ticks a second, so 30 frames a second survive the odd late tick.
    static constexpr std::chrono::milliseconds framePeriod{33};
    static constexpr double clickAnimationDuration = 0.8;
    // Frames grabbed but not yet encoded, at the most: 5 frames (167 ms) absorb a key frame and a
    // fragment written out on a slow disk or a loaded machine without a tick lost, and keep what a
    // kill costs under half a second (a fragment of less than 0.25 s, this queue and the frame
    // being encoded). A tick that finds the queue full grabs nothing.
    static constexpr int encodingQueueLength = 5;

    // Codes of the recorder's errors in its domain.
    enum ErrorCode {
        AlreadyRecording = 1,
        NotRecording = 2,
        NoOutputURL = 3,
        NoAssetWriter = 4,
        RecordingTooShort = 5,
        WriteFailed = 6,
        CouldNotCreateFile = 7
    };
    static QString errorDomain();
    static platform::AppError error(ErrorCode code);
    // The error of a recording stopped by a failed write: names the cause and, when something
    // could be kept, the file that holds it.
    static platform::AppError writeFailure(const platform::AppError& cause, const std::optional<QString>& keptFile);

    // What became of an in-progress file.
    struct FiledRecording {
        enum class Outcome {
            Finished,   // copied into the faststart file under the normal name
            Fragmented, // the copy could not be written (or there was no time): kept as it is, under the normal name
            TooShort,   // fewer frames than asked for: removed
            Failed,     // unreadable: left where it is
            NotOurs,    // a link, a file with another name too, another user's: left as it is
            InUse,      // being written (its writer holds the file's lock, or, without locks, its owner record names a
                        // running process): left to the recording, with the reason in `error`
        };
        Outcome outcome = Outcome::Failed;
        QString path;        // the finished file, for Finished and Fragmented; the one left alone, for NotOurs
        qint64 frames = 0;   // video frames in it
        std::optional<platform::AppError> error; // why the copy was not written; for NotOurs, what it is
    };
    // Blocking, any thread. Files the in-progress `partial` under `finished`: trims a half-written
    // last fragment, removes a file of fewer than `minimumFrames` frames (`knownFrames`, when
    // known, saves counting), else copies it into a faststart file and removes it; where the copy
    // cannot be written, or `quick` is or becomes set, the fragmented file itself takes the name.
    // The copy takes the streams `streams` names. Only our own regular file is touched
    // (platform::OwnFile).
    static FiledRecording fileRecording(const QString& partial, const QString& finished, qint64 knownFrames = -1,
                                        const std::atomic<bool>* quick = nullptr,
                                        qint64 minimumFrames = minimumFrameCount,
                                        platform::Mp4Writer::Streams streams = platform::Mp4Writer::Streams::All);
    // Files every in-progress file of `directory` left by a recorder that never finished (a crash,
    // a kill, a power loss), and removes left-over halves of copies. Blocking. Any copy of the
    // program may run it: a file a running recorder writes, of any copy, is locked by its writer
    // and reported InUse, not touched; the others are filed under their lock. Where the file
    // system keeps no locks, an owner record beside the file (RecordingOwner) tells the same. A
    // left-over is filed under its name, or the next free numbered one: nothing is replaced. A crash keeps
    // whatever of it plays, however short: the minimum length is for a recording the user stops.
    // Names that are not our own files are reported, not touched.
    // Where the file system keeps no locks, a file whose writer cannot be told (no owner record,
    // or one of another host) is taken for a running recording while it grows within this time.
    static constexpr std::chrono::milliseconds unlockedGrowthWindow{3000};
    static QList<FiledRecording> recoverUnfinishedRecordings(const QString& directory = recordingsDirectory());

    explicit ScreenRecorder(QObject* parent = nullptr);
    // A recorder destroyed while recording stops; a file of the minimum length or more is still
    // finished (in the background), a shorter one removed.
    ~ScreenRecorder() override;

    // Documents/ScreenRecordings.
    static QString recordingsDirectory();
    // "ScreenRecord_yyyy-MM-dd_HH-mm-ss.mp4" for a start at `localStart`.
    static QString fileName(const QDateTime& localStart);
    // The n-th name for a recording to be finished as `finishedPath`, when the ones before it are
    // taken: "ScreenRecord_... (2).mp4" and on; `finishedPath` itself for 1.
    static QString numberedPath(const QString& finishedPath, int n);
    static constexpr int maxNumberedNames = 1000;
    // The in-progress name of a recording to be finished as `finishedPath`, in the same folder.
    static QString inProgressPath(const QString& finishedPath);
    // The video's size for an area in points: fractions dropped, then rounded down to even.
    static QSize videoSize(const QRectF& area);

    // Starts recording `area` (main-screen points, top-left origin, y down). The completion runs
    // before this returns; frames start on the next turn of the event loop.
    void startRecording(const QRectF& area, const RecordingSettings& settings, StartCompletion completion);
    // Refusals (not recording, too short) are answered before this returns; the finished file is
    // answered later, on the GUI thread.
    void stopRecording(StopCompletion completion);
    // For quitting: stops a recording (or waits for one being finished) and finishes the file,
    // blocking at most `timeout`. The index stays at the end of the file, so finishing takes no
    // rewrite of the whole file. The answer of an earlier stopRecording still comes later, unless
    // the time runs out: from then on the finish goes on alone on the writer's thread and nothing
    // of it comes back to the GUI thread, whose objects may be gone by then.
    ShutdownResult stopRecordingAndWait(std::chrono::milliseconds timeout);

    bool isRecording() const { return m_isRecording; }
    double recordingDuration() const { return m_recordingDuration; }
    QRectF recordingArea() const { return m_recordingArea; }
    std::optional<RecordingSettings> settings() const { return m_settings; }
    // The finished file's path; while recording, the frames go to inProgressURL().
    QString outputURL() const { return m_outputURL; }
    QString inProgressURL() const { return m_partialURL; }
    // Called on the GUI thread, once, when writing the file fails (a full disk, a removed folder,
    // an I/O error): capture has stopped; stopRecording files what was written and answers with
    // the write failure. Without a handler the recorder stops by itself.
    void setWriteFailureHandler(std::function<void()> handler) { m_writeFailureHandler = std::move(handler); }
    // What became of the microphone a recording asked for.
    enum class MicrophoneLoss {
        notStarted, // it could not be opened (no sound server, no input, the input refused)
        stopped,    // it ended by itself mid-recording (the sound server or the device went away)
    };
    using MicrophoneLossHandler = std::function<void(MicrophoneLoss)>;
    // Called on the GUI thread, at most once per recording, when the microphone asked for gives no
    // sound: the recording goes on without it. The recording starts without waiting for the sound
    // server: a microphone that did not start is reported once the server has refused it, or has
    // not answered for platform::MicrophoneSource::serverTimeoutMs. A recording whose microphone
    // gave no sound is filed without a sound track.
    void setMicrophoneLossHandler(MicrophoneLossHandler handler) { m_microphoneLossHandler = std::move(handler); }
    int frameCount() const { return m_frameCount.load(); }
    double startTime() const { return m_startTime; }
    QList<MouseClickAnimation> clickAnimations() const;

    // One tick of the frame timer, grabbed and encoded before this returns. The timer grabs on
    // the frame thread and encodes on the encoding thread; with the timer turned off (tests) the
    // caller runs ticks itself.
    void captureFrame();
    void setFrameTimerEnabled(bool enabled) { m_frameTimerEnabled = enabled; }

    // Strokes `rings` as they look at media time `now`, in the video's coordinates (points of the area).
    static void drawMouseClickAnimations(QPainter& painter, const QList<MouseClickAnimation>& rings, double now);
    // The offset of `point` (main-screen points) from the area's top-left when the point lies in
    // the area: its left and top edges count as inside, its right and bottom edges do not.
    static std::optional<QPointF> clickOffset(const QPointF& point, const QRectF& area);

signals:
    void isRecordingChanged();
    void recordingDurationChanged();

private:
    using Report = std::function<void(bool success, std::optional<platform::AppError> error)>;
    enum class Phase { Idle, Starting, Recording, Finishing };
    struct FinishState {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool success = false;
        std::optional<platform::AppError> error;
        QString path; // the file kept
        bool abandoned = false; // a timed-out wait gave up on the finish: no report goes back
    };
    friend class FinishRelay;

    // Opens `partial` as a file of ours; otherwise what became of it (gone, or not ours).
    static std::optional<FiledRecording> openOwn(platform::OwnFile& own, const QString& partial);
    // fileRecording on the file `own` holds open (and, for recovery, locked) until it returns.
    static FiledRecording fileOpenRecording(platform::OwnFile& own, const QString& partial, const QString& finished,
                                            qint64 knownFrames, const std::atomic<bool>* quick, qint64 minimumFrames,
                                            platform::Mp4Writer::Streams streams = platform::Mp4Writer::Streams::All);
    // Renames `from` to `*finished`, or where that name is taken to the first free numbered one
    // (whose in-progress name, other than `partial`, is free too), which it stores: 0 or the errno.
    static int moveIntoFreeName(const QString& from, const QString& partial, QString* finished);
    // Why a left-over whose lock came out as `lock` is still being written, or nothing: where the
    // file system keeps no locks, the owner record of `partial` decides, and without a record to
    // check, whether `written` still grows. `record` receives the record read.
    static std::optional<QString> whyInUse(const platform::OwnFile::LockResult& lock, const QString& partial,
                                           const QString& written, QByteArray* record = nullptr);
    void setupAssetWriter(const Report& completion);
    // Creates the in-progress file of the first free name from m_outputURL on, locked (or, where
    // the file system keeps no locks, with an owner record), and sets m_outputURL and
    // m_partialURL to it: 0 with the open file in `fd`, or the errno.
    int reserveOutputFile(int* fd);
    // Undoes reserveOutputFile when writing could not start.
    void releaseReservation();
    // The error of a recording whose file could not be created or opened.
    static platform::AppError openFailure(int errnoValue, const QString& systemText);
    void finishRecording(Report completion, bool indexAtEnd = false);
    // Finishes the writer and files its in-progress file on a thread of its own; `done` runs there.
    static void finishInBackground(std::shared_ptr<platform::Mp4Writer> writer, QString partial, QString finished,
                                   qint64 frames, std::shared_ptr<std::atomic<bool>> quick,
                                   std::optional<platform::AppError> cause, platform::Mp4Writer::Streams streams,
                                   std::function<void(bool kept, std::optional<platform::AppError> error, QString filedPath)> done);
    // From the frame or the microphone thread: a write failed; stops appending and tells the GUI thread.
    void noteWriteFailure(std::optional<platform::AppError> cause);
    Q_INVOKABLE void handleWriteFailure();
    // The microphone's loss, handed over from its thread under m_failureMutex.
    Q_INVOKABLE void handleMicrophoneLoss();
    void startDisplayLink();
    void stopDisplayLink();
    void startMouseMonitoring();
    void stopMouseMonitoring();
    void setupAudioRecording();
    // The microphone's answer to its start, handed over from its thread under m_failureMutex.
    Q_INVOKABLE void setupMicrophoneCapture();
    void stopAudioRecording();
    // Stops the microphone; no sample of it and no answer about it comes after this.
    void releaseMicrophone();
    // What the filed recording keeps: no sound track when the microphone gave none.
    platform::Mp4Writer::Streams streamsToKeep() const;
    void cleanup();
    void stopCapture();
    void setIsRecording(bool value);
    void setRecordingDuration(double value);
    // The frame thread's latest elapsed time, published on the GUI thread.
    Q_INVOKABLE void publishRecordingDuration();
    bool grabFrame(QImage& buffer, QString* error);
    // Frame thread: the guards, the grab and the click rings, into `buffer`, with the frame's time.
    bool grabTick(QImage& buffer, double& seconds);
    // Encoding thread: appends the frame and counts it.
    void encodeFrame(const QImage& frame, double seconds);

    // Published state (GUI thread).
    bool m_isRecording = false;
    double m_recordingDuration = 0;

    Phase m_phase = Phase::Idle;
    quint64 m_generation = 0; // a queued start step belongs to one recording
    std::shared_ptr<platform::Mp4Writer> m_writer;
    std::unique_ptr<platform::MicrophoneSource> m_microphone;
    std::shared_ptr<FinishState> m_finish;
    QPointer<FinishRelay> m_finishRelay;
    // Written before the frame thread starts and before audio is accepted; constant while they run.
    double m_startTime = 0;
    QRectF m_recordingArea;
    QString m_outputURL;
    QString m_partialURL;
    std::atomic<int> m_frameCount{0};
    std::shared_ptr<std::atomic<bool>> m_quickFinish;
    std::function<void()> m_writeFailureHandler;
    MicrophoneLossHandler m_microphoneLossHandler;
    std::atomic<bool> m_writeFailed{false};
    mutable std::mutex m_failureMutex;
    std::optional<platform::AppError> m_writeFailureCause;
    QString m_microphoneLossReason;
    std::optional<QString> m_microphoneAnswer; // empty: it records; else why it does not
    std::optional<RecordingSettings> m_settings;
    bool m_drawClicks = false;

    // Read by the frame thread: true while recording.
    std::atomic<bool> m_capturing{false};
    std::atomic<bool> m_audioAccepting{false};
    std::atomic<bool> m_soundAppended{false}; // a sample of the microphone reached the writer
    std::atomic<double> m_lastElapsed{0};

    // Frame thread, and what only it touches while it runs.
    bool m_frameTimerEnabled = true;
    std::unique_ptr<FramePipeline> m_pipeline;
    std::unique_ptr<platform::PixelGrabber> m_grabber;
    bool m_grabberFailed = false;
    QImage m_frameBuffer;  // captureFrame's: the captured pixels, at the screen's density; black when new
    QRect m_captureRect;   // root pixels of the area
    QRect m_visibleRect;   // the part of m_captureRect on the main screen
    QSizeF m_captureScale; // frame-buffer pixels per video pixel

    // Click rings: appended on the GUI thread, pruned and read by the frame thread.
    mutable std::mutex m_clickMutex;
    QList<MouseClickAnimation> m_clickAnimations;
    quint64 m_clickSubscription = 0;
};
