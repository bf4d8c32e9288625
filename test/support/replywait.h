// Waits for a network reply in a local event loop, so the in-process test server answers meanwhile.
#pragma once

class QNetworkReply;

namespace TestSupport {

// True when the reply finished within the time-out (it may have finished already).
bool waitForFinished(QNetworkReply *reply, int timeoutMs = 10000);

} // namespace TestSupport
