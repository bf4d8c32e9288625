// The ETag request job.
#include "requestetagjob.h"

#include "utility.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QXmlStreamReader>

namespace HVC {

// Fetches the ETag of one resource and hands it on as a result or an error. start() sends the
// PROPFIND and lets the base class watch the reply; finished() runs once the reply has ended,
// checks the status, reads the XML and emits exactly one finishedWithResult on whichever path it
// takes. Its return value of true is the same on success and on failure.
Q_LOGGING_CATEGORY(lcEtagJob, "brevora.sync.networkjob.etag", QtInfoMsg)

RequestEtagJob::RequestEtagJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void RequestEtagJob::start()
{
    QNetworkRequest request;
    // Depth 0 limits the answer to the resource itself; WebDAV lets a server take a PROPFIND
    // without this header as one for the whole tree.
    request.setRawHeader("Depth", "0");

    const QByteArray xml("<?xml version=\"1.0\" ?>\n"
                         "<d:propfind xmlns:d=\"DAV:\">\n"
                         "  <d:prop>\n"
                         "    <d:getetag/>\n"
                         "  </d:prop>\n"
                         "</d:propfind>\n");
    // The body is read after this function has returned, so the buffer belongs to the job and not
    // to the stack.
    auto *buffer = new QBuffer(this);
    buffer->setData(xml);
    buffer->open(QIODevice::ReadOnly);

    QNetworkReply *const reply = sendRequest("PROPFIND", makeDavUrl(path()), request, buffer);
    if (reply->error() != QNetworkReply::NoError)
        qCWarning(lcEtagJob) << "request network error: " << replyErrorStringForLog(*reply);
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    QNetworkReply *const reply = this->reply();
    qCInfo(lcEtagJob) << "Request Etag of" << reply->request().url().toString(QUrl::RemoveUserInfo)
                      << "FINISHED WITH STATUS" << replyStatusString();

    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // 207 Multi-Status is how a PROPFIND succeeds. A plain 200, such as a login page sent in its
    // place, ends as an error here.
    if (httpCode != 207 || reply->error() != QNetworkReply::NoError) {
        emit finishedWithResult(HttpError{httpCode, errorString()});
        return true;
    }

    QXmlStreamReader reader(reply);
    reader.addExtraNamespaceDeclaration(
        QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));
    QByteArray etag;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.namespaceUri() != u"DAV:"
            || reader.name() != u"getetag")
            continue;
        // Reads up to the closing tag. A child element inside getetag raises a reader error, which
        // the check after the loop turns into a failed result.
        const QByteArray text = reader.readElementText().toUtf8();
        const QByteArray parsed = Utility::normalizeEtag(text);
        // Text that normalizes to nothing is kept as the server sent it, so an ETag of unusual
        // form still counts as one.
        etag += parsed.isEmpty() ? text : parsed;
    }

    // A cut or garbled reply, or one without any ETag, tells nothing about the resource: taking it
    // as an empty ETag would look like a change on every poll.
    if (reader.hasError()) {
        qCWarning(lcEtagJob) << "Invalid ETag reply for"
                             << reply->request().url().toString(QUrl::RemoveUserInfo) << reader.errorString();
        emit finishedWithResult(HttpError{httpCode, tr("The server's reply could not be read.")});
        return true;
    }
    if (etag.isEmpty()) {
        qCWarning(lcEtagJob) << "ETag reply without an ETag for"
                             << reply->request().url().toString(QUrl::RemoveUserInfo);
        emit finishedWithResult(HttpError{httpCode, tr("The server's reply did not contain an ETag.")});
        return true;
    }

    // An unreadable date does not fail the job: the time is then an invalid QDateTime and the ETag
    // is still reported.
    const std::optional<qint64> seconds = Utility::parseHttpDate(QString::fromLatin1(responseTimestamp()));
    const QDateTime time = seconds ? QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC) : QDateTime();
    emit etagRetrieved(etag, time);
    emit finishedWithResult(etag);
    return true;
}

} // namespace HVC
