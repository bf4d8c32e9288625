// The error classification shared by the transfer steps.
#include "transfererrors.h"

#include <QLoggingCategory>

namespace HVC {

// Turns a failed reply into the item status that tells the sync how serious the failure is, and
// separately extracts the server's own exception name and message. The classification tests the
// network error before the HTTP status, and the first match decides.
Q_LOGGING_CATEGORY(lcTransferErrors, "brevora.sync.propagator", QtInfoMsg)

SyncFileItem::Status classifyError(
    QNetworkReply::NetworkError error, int httpStatus, bool *resourceLocked, const QByteArray &errorBody)
{
    // This error has the value 2 and would fall into the fatal range below, so it must be tested
    // first.
    if (error == QNetworkReply::RemoteHostClosedError)
        return SyncFileItem::NormalError;
    // Connection, SSL, time-out, cancellation and proxy errors: the server is out of reach.
    if (int(error) >= 1 && int(error) <= 199)
        return SyncFileItem::FatalError;
    // A failed precondition is only a soft error.
    if (httpStatus == 412)
        return SyncFileItem::SoftError;
    if (httpStatus == 423) {
        if (resourceLocked)
            *resourceLocked = true;
        return SyncFileItem::FileLocked;
    }
    if (httpStatus == 503) {
        // A server in maintenance stops the run; a storage that is away for a moment does not.
        const bool maintenance = errorBody.contains(R"(>Sabre\DAV\Exception\ServiceUnavailable<)")
            && !errorBody.contains("Storage is temporarily not available");
        // A body containing both texts counts as a storage outage, so it gives NormalError.
        return maintenance ? SyncFileItem::FatalError : SyncFileItem::NormalError;
    }
    return SyncFileItem::NormalError;
}

QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply)
{
    // Checked first because the attribute lookup below dereferences the reply.
    if (!reply) {
        qCDebug(lcTransferErrors) << "Could not parse null reply";
        return {};
    }
    // Without an HTTP status the attribute is invalid and converts to 0, which ends in the empty
    // result.
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus != 400 && httpStatus != 403 && httpStatus != 415)
        return {};

    // peek() leaves the bytes for later readers, but sees only what has arrived and has not been
    // read yet.
    const QByteArray body = reply->peek(reply->bytesAvailable());
    static const QByteArray exceptionTag("<s:exception>");
    static const QByteArray messageTag("<s:message>");
    const qsizetype exceptionStart = body.indexOf(exceptionTag);
    if (exceptionStart < 0) {
        qCDebug(lcTransferErrors) << "Could not parse exception. No <s:exception> tag.";
        return {};
    }
    // With the tag at 0 and 13 characters long, the name starts at 13; for "Foo" the next '<' is
    // at 16, so mid(13, 3) returns it.
    const qsizetype nameStart = exceptionStart + exceptionTag.size();
    const qsizetype nameEnd = body.indexOf('<', nameStart);
    if (nameEnd < 0)
        return {};
    const QByteArray name = body.mid(nameStart, nameEnd - nameStart);

    // Searching from the end of the name ignores a message tag that stands before the exception.
    const qsizetype messageStart = body.indexOf(messageTag, nameEnd);
    if (messageStart < 0) {
        qCDebug(lcTransferErrors) << "Could not parse exception. No <s:message> tag.";
        return {name, {}};
    }
    const qsizetype textStart = messageStart + messageTag.size();
    const qsizetype textEnd = body.indexOf('<', textStart);
    // A message cut off before its closing tag is dropped, but the name is kept.
    if (textEnd < 0)
        return {name, {}};
    return {name, body.mid(textStart, textEnd - textStart)};
}

} // namespace HVC
