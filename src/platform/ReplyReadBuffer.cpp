#include "platform/ReplyReadBuffer.h"

#include <QMetaObject>
#include <QNetworkReply>

namespace platform {

void limitReadBuffer(QNetworkReply* reply, qint64 bytes)
{
    reply->setReadBufferSize(bytes);
    // Queued behind Qt's own start of the request.
    QMetaObject::invokeMethod(reply, [reply, bytes] { reply->setReadBufferSize(bytes); }, Qt::QueuedConnection);
}

} // namespace platform
