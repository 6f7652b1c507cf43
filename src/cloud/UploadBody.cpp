#include "cloud/UploadBody.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

UploadBody::UploadBody(QList<Piece> pieces, QObject* parent)
    : QIODevice(parent)
    , m_pieces(std::move(pieces))
{
    for (const Piece& piece : m_pieces)
        m_size += piece.size();
    // Unbuffered: the pieces are in memory or read on demand already, a buffer would only copy
    // them once more.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool UploadBody::seek(qint64 position)
{
    if (!QIODevice::seek(position))
        return false;
    m_offset = position;
    return true;
}

qint64 UploadBody::readData(char* data, qint64 maxSize)
{
    qint64 copied = 0;
    qint64 at = m_offset;
    for (const Piece& piece : m_pieces) {
        if (copied == maxSize)
            break;
        const qint64 size = piece.size();
        if (at >= size) {
            at -= size;
            continue;
        }
        const qint64 count = std::min<qint64>(size - at, maxSize - copied);
        if (!piece.file) {
            std::memcpy(data + copied, piece.bytes.constData() + at, static_cast<size_t>(count));
            copied += count;
            at = 0;
            continue;
        }
        // At its offset, whatever else reads the descriptor: a resent body starts over with no
        // seek of the file to undo.
        ssize_t got = -1;
        do
            got = ::pread(piece.file->file().handle(), data + copied, static_cast<size_t>(count), at);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            setErrorString(got < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                   : QStringLiteral("the file ended before the size it was opened with"));
            return -1;
        }
        copied += got;
        // A short read returns what there is; the rest comes with the next call.
        if (got < count)
            break;
        at = 0;
    }
    m_offset += copied;
    return copied;
}
