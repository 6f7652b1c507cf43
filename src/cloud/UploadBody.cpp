#include "cloud/UploadBody.h"

#include <algorithm>
#include <cstring>

UploadBody::UploadBody(QList<QByteArray> pieces, QObject* parent)
    : QIODevice(parent)
    , m_pieces(std::move(pieces))
{
    for (const QByteArray& piece : m_pieces)
        m_size += piece.size();
    // Unbuffered: the pieces are in memory already, a buffer would only copy them once more.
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
    for (const QByteArray& piece : m_pieces) {
        if (copied == maxSize)
            break;
        if (at >= piece.size()) {
            at -= piece.size();
            continue;
        }
        const qint64 count = std::min<qint64>(piece.size() - at, maxSize - copied);
        std::memcpy(data + copied, piece.constData() + at, static_cast<size_t>(count));
        copied += count;
        at = 0;
    }
    m_offset += copied;
    return copied;
}
