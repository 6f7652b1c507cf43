#pragma once

#include "platform/AppError.h"
#include "platform/RegularFile.h"

#include <QString>

#include <memory>
#include <optional>

// The file an upload of the video preview sends, opened once: a regular file (a FIFO or a device in
// its place is refused unread), named by its first bytes as the MP4 or GIF it is, and handed to the
// transfer as the opened file, read a piece at a time as the data goes out, never whole. A file whose
// size is no longer the size it was opened with has changed under the upload, which then fails.
class VideoUploadFile {
public:
    // The user's words for a file that changed while it was uploaded.
    static const QString changedText;

    // Opens `path` on the calling thread; none, with `error` set (the system's words, "not a regular
    // file (a FIFO)", or that the bytes are neither MP4 nor GIF), when it is nothing to send.
    static std::shared_ptr<VideoUploadFile> open(const QString& path, platform::AppError* error);

    // The opened file, for the request body or the transfer program.
    const std::shared_ptr<platform::RegularFile>& file() const { return m_file; }
    // Its size when it was opened: what the transfer sends.
    qint64 size() const { return m_file->size(); }
    // "video-" + seconds since 1970 + ".mp4" or ".gif", by the first bytes.
    const QString& uploadName() const { return m_name; }
    // Once the transfer has ended: the failure when the file's size is not the size it was opened with.
    std::optional<platform::AppError> changed() const;

private:
    std::shared_ptr<platform::RegularFile> m_file;
    QString m_name;
};
