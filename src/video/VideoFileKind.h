#pragma once

#include <QByteArray>
#include <QString>

// What a video file holds, told by its first bytes: neither its name nor the history's label says
// what a file is (a GIF saved from a recording is listed as "Видео …" like the recording).
enum class VideoFileKind {
    mp4,   // an ISO base media file: an "ftyp" box first
    gif,   // "GIF87a" or "GIF89a"
    other, // anything else, an empty or unreadable file included
};

namespace VideoFileKinds {

// How many leading bytes `of` needs to tell the kinds apart.
constexpr int signatureLength = 12;
// The kind of a file that begins with `bytes`.
VideoFileKind of(const QByteArray& bytes);
// The kind of the file at `path` by its first bytes; `other` when it cannot be read or is no
// regular file (a FIFO, a device), which is never waited on.
VideoFileKind ofFile(const QString& path);

} // namespace VideoFileKinds
