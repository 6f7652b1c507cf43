#include "video/VideoFileKind.h"

#include "platform/RegularFile.h"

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
    // Only a regular file is read: a FIFO put in a video's place would hold the caller's thread.
    platform::RegularFile file;
    if (!file.open(path))
        return VideoFileKind::other;
    return of(file.file().read(signatureLength));
}

} // namespace VideoFileKinds
