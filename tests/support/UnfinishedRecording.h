#pragma once
// Recordings as the recorder writes them, for the recovery tests: the fragmented in-progress file
// beside the name the recording is filed under.
#include "platform/Mp4Writer.h"
#include "recording/ScreenRecorder.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <memory>

namespace test {

// A started writer of the in-progress file of `finishedPath`; null when it could not start.
inline std::shared_ptr<platform::Mp4Writer> startFragmentedRecording(const QString& finishedPath, QSize size = QSize(160, 120))
{
    auto writer = platform::Mp4Writer::create(ScreenRecorder::inProgressPath(finishedPath));
    if (!writer)
        return nullptr;
    writer->setLayout(platform::Mp4Writer::Layout::Fragmented);
    platform::Mp4VideoSettings video;
    video.size = size;
    if (!writer->addVideoTrack(video) || !writer->startWriting())
        return nullptr;
    return writer;
}

// Frames `from` to `from + count - 1` at 30 a second, each a colour of its own; false when one was
// not taken.
inline bool appendFrames(platform::Mp4Writer& writer, int from, int count, QSize size = QSize(160, 120), int tint = 0)
{
    QImage frame(size, QImage::Format_RGB32);
    for (int i = from; i < from + count; ++i) {
        frame.fill(QColor(i * 7 % 256, 90, (40 + tint) % 256));
        if (writer.appendVideoFrame(frame, i / 30.0) != platform::Mp4Writer::AppendResult::Appended)
            return false;
    }
    return true;
}

// A recording of `frames` left as a kill leaves it: only the fragments handed on.
inline bool leaveUnfinished(const QString& finishedPath, int frames, QSize size = QSize(160, 120), int tint = 0)
{
    auto writer = startFragmentedRecording(finishedPath, size);
    if (!writer || !appendFrames(*writer, 0, frames, size, tint))
        return false;
    writer->abandonWriting();
    return true;
}

} // namespace test
