#include "video/VideoFileKind.h"

#include <QFile>

namespace VideoFileKinds {

VideoFileKind of(const QByteArray& bytes)
{
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return VideoFileKind::gif;
    // Every ISO base media file (MP4 and its kin) opens with its file-type box: a 4-byte size, then "ftyp".
    if (bytes.size() >= 8 && bytes.mid(4, 4) == "ftyp")
        return VideoFileKind::mp4;
    return VideoFileKind::other;
}

VideoFileKind ofFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return VideoFileKind::other;
    return of(file.read(signatureLength));
}

} // namespace VideoFileKinds
