#pragma once

#include "video/VideoExportFormat.h"
#include "video/VideoFileKind.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What the video preview can make of a file, by what the file is: the formats it offers, whether a
// format needs a GIF made, and the name an upload goes under. The name follows the bytes sent, so
// the extension (and with it the cloud's content type) never disagrees with them.
class VideoExportPlan {
public:
    // The formats a file of `kind` can be saved and uploaded in, in the format switch's order: a
    // video as it is and, when `gifConversionAllowed` (its duration allows one), as a GIF made of
    // it; a GIF as it is only (no MP4 is made of a GIF); other content only as a GIF made of it.
    static QList<VideoExportFormat> offeredFormats(VideoFileKind kind, bool gifConversionAllowed);
    // Whether `format` of a file of `kind` is a GIF to be made; otherwise the file goes as it is.
    static bool convertsToGIF(VideoFileKind kind, VideoExportFormat format);
    // "video-" + seconds since 1970 + ".mp4" for MP4 bytes or ".gif" for GIF bytes; none for
    // bytes that are neither.
    static std::optional<QString> uploadName(const QByteArray& data);
    // The user's words when the bytes to upload are neither MP4 nor GIF.
    static const QString unknownContentText;
};
