#pragma once

#include <QtGlobal>

class QNetworkReply;

namespace platform {

// Limits how far Qt reads `reply`'s answer ahead of its reader to `bytes`: past that, the thread
// that reads the socket waits until the reader has taken some. Qt starts a request that carries a
// body a turn of the event loop after it was made, and a limit set before then never reaches that
// thread, which then takes the whole answer into memory as fast as the server sends it; so the limit
// is set now and again once the request has started. GUI thread, right after the request is made.
void limitReadBuffer(QNetworkReply* reply, qint64 bytes);

} // namespace platform
