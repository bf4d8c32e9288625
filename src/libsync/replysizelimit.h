// A bound on the body of a reply that is read whole into memory by code outside the network
// jobs, which bound their own (AbstractNetworkJob::setReplyLimits).
#pragma once

#include "tolvarysynclib.h"

#include <QString>

class QNetworkReply;

namespace HVC {

// Watches the reply from now on: once its announced length or the bytes received pass maxBytes,
// the refusal is logged with the URL (without user info) and the reply aborted, so it finishes
// with OperationCanceledError and its body is never held past the bound. Main thread, or the
// reply's thread.
TOLVARYSYNC_EXPORT void limitReplySize(QNetworkReply *reply, qint64 maxBytes);

// Why limitReplySize aborted the reply, as a user-visible text; empty when it did not.
TOLVARYSYNC_EXPORT QString replySizeRefusal(const QNetworkReply *reply);

// The refusal texts, shared with the network jobs' own bound: an announced length past the bound,
// and a body that grew past it.
TOLVARYSYNC_EXPORT QString announcedReplyTooLarge(qint64 length, qint64 maxBytes);
TOLVARYSYNC_EXPORT QString receivedReplyTooLarge(qint64 maxBytes);

} // namespace HVC
