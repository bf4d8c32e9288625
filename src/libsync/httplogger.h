// One log line per HTTP request that leaves the access manager and one per response, with
// secrets hidden. Lines go to "sync.httplogger" at info level, which is off unless switched on.
#pragma once

#include "tolvarysynclib.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

class QIODevice;
class QNetworkReply;

namespace HVC {
namespace HttpLogger {

    // Writes the request line at once and the response line when the reply finishes. Does
    // nothing (and never will for this reply) while the category's info messages are off.
    TOLVARYSYNC_EXPORT void logRequest(
        QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *outgoingData);

    // The method of a request: the standard names, or the custom verb (empty when unset).
    TOLVARYSYNC_EXPORT QByteArray requestVerb(
        QNetworkAccessManager::Operation operation, const QNetworkRequest &request);

    // The preview limit of a body in one log line.
    constexpr qint64 PeekSize = 1024 * 1024;

    // A header value as it may appear in a log: credentials and cookies are replaced, and any
    // address in it (a redirect's Location) loses its user information.
    TOLVARYSYNC_EXPORT QByteArray redactedHeaderValue(const QByteArray &name, const QByteArray &value);

    // A body preview with the values of fields named like passwords, tokens and secrets replaced.
    TOLVARYSYNC_EXPORT QByteArray redactedBody(const QByteArray &body, const QString &contentType);

} // namespace HttpLogger
} // namespace HVC
