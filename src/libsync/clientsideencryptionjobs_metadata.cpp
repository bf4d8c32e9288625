// The metadata jobs of one encrypted folder, and its encryption flag.
#include "clientsideencryptionjobs.h"

#include "clientsideencryptionjobs_p.h"
#include "foldermetadata.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

namespace HVC {

using namespace CseJobs;

namespace {

    const QByteArray signatureHeader = QByteArrayLiteral("X-BV-E2EE-SIGNATURE");

    // The three parts are joined with nothing between them, so the segment has to end in its own
    // slash: "meta-data/" with the id 42 gives the base URL followed by meta-data/42.
    QString folderPath(const AccountPtr &account, const char *segment, const QByteArray &fileId)
    {
        return e2eeBaseUrl(account) + QLatin1String(segment) + QString::fromUtf8(fileId);
    }

    // Store and update send the token in the query on API 1 and as a header on API 2, with the
    // signature beside it.
    void addTokenAndSignature(const AccountPtr &account, const QByteArray &token, const QByteArray &signature,
        QNetworkRequest &request, QUrl &url)
    {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        if (isApiV2(account)) {
            request.setRawHeader("e2e-token", token);
            // A store of a 1.x document under API 2 comes here with no signature; the header is
            // then left out, not sent empty.
            if (!signature.isEmpty())
                request.setRawHeader(signatureHeader, signature);
        } else {
            query.addQueryItem(QStringLiteral("e2e-token"), QString::fromUtf8(token));
        }
        url.setQuery(query);
    }

} // namespace

GetMetadataApiJob::GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(account, folderPath(account, "meta-data/", fileId), parent)
    , _fileId(fileId)
{
}

void GetMetadataApiJob::start()
{
    qCDebug(lcCseJob) << "Requesting the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest("GET", jsonUrl(account(), path()), ocsRequest());
    AbstractNetworkJob::start();
}

// Each path emits one signal: error with the HTTP status, error with 0 for an unusable body, or
// jsonReceived.
bool GetMetadataApiJob::finished()
{
    const int status = httpStatus(reply());
    // Only 200 counts: a 204 or a 404 is reported as an error with its own code, and a request
    // without an answer, where httpStatus gives 0, lands here too.
    if (status != 200) {
        qCWarning(lcCseJob) << "error requesting the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return true;
    }
    // A body cut off or not readable is no answer: taken for an empty one, it would be read as a
    // folder without a document, whose first document then replaces the one the server holds.
    QJsonParseError parseError;
    const auto json = QJsonDocument::fromJson(reply()->readAll(), &parseError);
    // Three tests, as each catches something else: a transfer broken off after the 200 header
    // shows in the reply's error, cut text in the parse error, and a valid array such as [] parses
    // well yet is no object.
    if (reply()->error() != QNetworkReply::NoError || parseError.error != QJsonParseError::NoError
        || !json.isObject()) {
        qCWarning(lcCseJob) << "the metadata" << path() << "came incomplete or unreadable:" << errorString()
                            << parseError.errorString();
        // The status was 200 here, so 0 is sent instead; passing the real code would give
        // listeners an error that reads as a success.
        emit error(_fileId, 0);
        return true;
    }
    // Filled before jsonReceived goes out, so the signature is in place when a directly connected
    // slot runs. The API version is asked at this moment, not remembered from start().
    if (isApiV2(account()))
        _signature = reply()->rawHeader(signatureHeader);
    emit jsonReceived(json, status);
    return true;
}

StoreMetaDataApiJob::StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &token, const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(account, folderPath(account, "meta-data/", fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _b64Metadata(b64Metadata)
    , _signature(signature)
{
}

// On API 2 a missing signature is checked before anything is sent. _b64Metadata is parsed directly
// as JSON for this, so whatever its name suggests it has to hold the document's JSON text. An
// empty signature passes only with Version1_2; with another version the job ends without a
// request.
void StoreMetaDataApiJob::start()
{
    // A document of format 1.x has no signature, also where a tree is still held in that format.
    if (isApiV2(account()) && _signature.isEmpty()
        && FolderMetadata::versionOfDocument(QJsonDocument::fromJson(_b64Metadata).object())
            != FolderMetadata::Version1_2) {
        qCWarning(lcCseJob) << "empty signature for" << _fileId;
        // Reported from the event loop: the caller is still inside start().
        QTimer::singleShot(0, this, [this] {
            // No request was sent, so no reply will lead to finished() and the job must report and
            // delete itself. With this as the timer's context, the callback is dropped if the job
            // is destroyed first.
            emit error(_fileId, 0);
            deleteLater();
        });
        return;
    }
    QNetworkRequest request = ocsRequest(true);
    QUrl url = CseJobs::url(account(), path());
    addTokenAndSignature(account(), _token, _signature, request, url);
    qCDebug(lcCseJob) << "sending the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest("POST", url, request, formField("metaData", _b64Metadata));
    AbstractNetworkJob::start();
}

bool StoreMetaDataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error sending the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return true;
    }
    qCDebug(lcCseJob) << "Metadata submitted to the server successfully";
    emit success(_fileId);
    return true;
}

// The document comes before the token here, while the store job takes the token first. Both are
// QByteArray, so swapped arguments compile without complaint and would send the token as the
// document.
UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &b64Metadata, const QByteArray &token, const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(account, folderPath(account, "meta-data/", fileId), parent)
    , _fileId(fileId)
    , _b64Metadata(b64Metadata)
    , _token(token)
    , _signature(signature)
{
}

void UpdateMetadataApiJob::start()
{
    QNetworkRequest request = ocsRequest(true);
    QUrl url = CseJobs::url(account(), path());
    addTokenAndSignature(account(), _token, _signature, request, url);
    qCDebug(lcCseJob) << "updating the metadata for the fileId" << _fileId << "as encrypted";
    // The same encoding as the store job: a query builder's rendering changes between Qt versions.
    sendRequest("PUT", url, request, formField("metaData", _b64Metadata));
    AbstractNetworkJob::start();
}

bool UpdateMetadataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error updating the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return true;
    }
    qCDebug(lcCseJob) << "Metadata submitted to the server successfully";
    emit success(_fileId);
    return true;
}

DeleteMetadataApiJob::DeleteMetadataApiJob(
    const AccountPtr &account, const QByteArray &fileId, const QByteArray &token, QObject *parent)
    : AbstractNetworkJob(account, folderPath(account, "meta-data/", fileId), parent)
    , _fileId(fileId)
    , _token(token)
{
}

void DeleteMetadataApiJob::start()
{
    QNetworkRequest request = ocsRequest();
    // Here the token travels as a header whatever the API version; the version switch in
    // addTokenAndSignature is not used, and no signature is sent.
    request.setRawHeader("e2e-token", _token);
    sendRequest("DELETE", CseJobs::url(account(), path()), request);
    AbstractNetworkJob::start();
    qCDebug(lcCseJob) << "Starting the request to remove the metadata.";
}

bool DeleteMetadataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error removing metadata for" << path() << errorString() << status
                            << "Full Error Log" << reply()->readAll();
        emit error(_fileId, status);
        return true;
    }
    emit success(_fileId);
    return true;
}

SetEncryptionFlagApiJob::SetEncryptionFlagApiJob(
    const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction, QObject *parent)
    : AbstractNetworkJob(account, folderPath(account, "encrypted/", fileId), parent)
    , _fileId(fileId)
    , _flagAction(flagAction)
{
}

void SetEncryptionFlagApiJob::start()
{
    qCDebug(lcCseJob) << "marking the file with id" << _fileId << "as"
                      << (_flagAction == Set ? "encrypted" : "non-encrypted") << ".";
    // Both actions use the same encrypted/ URL and differ only in the verb: Set sends PUT, any
    // other value sends DELETE. No token goes with the request.
    sendRequest(_flagAction == Set ? "PUT" : "DELETE", CseJobs::url(account(), path()), ocsRequest());
    AbstractNetworkJob::start();
}

bool SetEncryptionFlagApiJob::finished()
{
    const int status = httpStatus(reply());
    // readAll runs only when debug output is enabled for the category, because qCDebug skips its
    // arguments otherwise. Nothing below may depend on the body having been read or on it still
    // being there.
    qCDebug(lcCseJob) << "Encryption Flag Return" << reply()->readAll();
    if (status != 200) {
        qCWarning(lcCseJob) << "Setting the encrypted flag failed with" << path() << errorString() << status;
        // Unlike the metadata jobs, this error signal also carries the error text.
        emit error(_fileId, status, errorString());
        return true;
    }
    emit success(_fileId);
    return true;
}

} // namespace HVC
