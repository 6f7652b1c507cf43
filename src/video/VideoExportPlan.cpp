#include "video/VideoExportPlan.h"

#include "uploads/UploadFileNames.h"

const QString VideoExportPlan::unknownContentText = QStringLiteral("Файл не является видео MP4 или GIF");

QList<VideoExportFormat> VideoExportPlan::offeredFormats(VideoFileKind kind, bool gifConversionAllowed)
{
    switch (kind) {
    case VideoFileKind::gif:
        return {VideoExportFormat::gif};
    case VideoFileKind::mp4:
        if (gifConversionAllowed)
            return {VideoExportFormat::mp4, VideoExportFormat::gif};
        return {VideoExportFormat::mp4};
    case VideoFileKind::other:
        break;
    }
    if (gifConversionAllowed)
        return {VideoExportFormat::gif};
    return {};
}

bool VideoExportPlan::convertsToGIF(VideoFileKind kind, VideoExportFormat format)
{
    return format == VideoExportFormat::gif && kind != VideoFileKind::gif;
}

std::optional<QString> VideoExportPlan::uploadName(const QByteArray& data)
{
    const VideoFileKind kind = VideoFileKinds::of(data);
    if (kind == VideoFileKind::other)
        return std::nullopt;
    const VideoExportFormat format = kind == VideoFileKind::gif ? VideoExportFormat::gif : VideoExportFormat::mp4;
    return QStringLiteral("video-") + UploadFileNames::secondsSince1970Text() + QLatin1Char('.')
           + VideoExportFormats::fileExtension(format);
}
