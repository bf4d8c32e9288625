// Bounds on a reply that code outside the network jobs reads, which bound their own
// (AbstractNetworkJob::setReplyLimits): on its body's size and on the time it takes.
#pragma once

#include "tolvarysynclib.h"

#include <QString>

class QNetworkReply;

namespace HVC {

// Watches the reply from now on, through its RequestBounds (a second call only tightens the bound): once its announced length or the bytes received pass maxBytes,
// the refusal is logged with the URL (without user info) and the reply aborted, so it finishes
// with OperationCanceledError and its body is never held past the bound. The reply's read buffer
// becomes readBufferSizeFor(maxBytes), so the network thread never reads further ahead (call it
// before the event loop runs); the body may be read as it comes or once the reply has finished.
// Main thread, or the reply's thread.
TOLVARYSYNC_EXPORT void limitReplySize(QNetworkReply *reply, qint64 maxBytes);

// Aborts the reply unless it has finished within msec from now, however steadily it trickles:
// the refusal is logged with the URL and replySizeRefusal tells it. The timer is the reply's
// "deadline" property, so NetworkJobTimeoutPauser stops it while a dialog about the reply is
// open. The reply's thread.
TOLVARYSYNC_EXPORT void limitReplyTime(QNetworkReply *reply, qint64 msec);

// Sets the reply's read buffer size again, as it is then, once the network library has started
// the request, and once more when the request has gone out. A request with a body starts only
// when the event loop runs, and a size set before that never reaches the network thread, which
// then reads ahead without end. Call it once, right after the reply is made. Main thread.
TOLVARYSYNC_EXPORT void keepReadBufferSizeOnStart(QNetworkReply *reply);

// The read buffer of a reply bounded at maxBytes. The network library may stop filling a
// reply's buffer short of its size by up to one read from the network (tens of kilobytes), so
// the buffer goes past the bound by much more than that: a body past the bound still shows in
// it, and a body at the bound completes.
constexpr qint64 replyReadBufferMarginBytes = 1024 * 1024;
constexpr qint64 readBufferSizeFor(qint64 maxBytes)
{
    return maxBytes + replyReadBufferMarginBytes;
}

// Why limitReplySize or limitReplyTime aborted the reply, as a user-visible text; empty when
// neither did.
TOLVARYSYNC_EXPORT QString replySizeRefusal(const QNetworkReply *reply);

// The refusal texts, shared with the network jobs' own bound: an announced length past the bound,
// and a body that grew past it.
TOLVARYSYNC_EXPORT QString announcedReplyTooLarge(qint64 length, qint64 maxBytes);
TOLVARYSYNC_EXPORT QString receivedReplyTooLarge(qint64 maxBytes);
TOLVARYSYNC_EXPORT QString replyTooSlow(qint64 msec);

} // namespace HVC
