// How every transfer step judges a failed reply: the item status of a network error and HTTP
// status, and the server's exception read from a WebDAV error body.
#pragma once

#include "syncfileitem.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QPair>

namespace HVC {

// The item status of a failed request. `resourceLocked`, when given, is set to true for a 423
// and left alone otherwise; the body is only looked at for a 503 (maintenance is fatal).
TOLVARYSYNC_EXPORT SyncFileItem::Status classifyError(QNetworkReply::NetworkError error, int httpStatus,
    bool *resourceLocked = nullptr, const QByteArray &errorBody = QByteArray());

// The exception class and message of a WebDAV error body of a 400, 403 or 415 reply, read
// without consuming the body; both empty otherwise.
TOLVARYSYNC_EXPORT QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply);

} // namespace HVC
