// WebDAV DELETE request.
#include "deletejob.h"

namespace HVC {

DeleteJob::DeleteJob(
    AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &headers, QObject *parent)
    : SimpleFileJob(std::move(account), path, parent)
    , _headers(headers)
{
}

DeleteJob::DeleteJob(
    AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers, QObject *parent)
    : SimpleFileJob(std::move(account), QString(), parent)
    , _headers(headers)
    , _url(url)
{
}

void DeleteJob::start()
{
    QNetworkRequest req;
    if (!_folderToken.isEmpty())
        req.setRawHeader("e2e-token", _folderToken);
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        req.setRawHeader(it.key(), it.value());
    // After the extra headers, so that it wins over one of the same name.
    if (_skipTrashbin)
        req.setRawHeader("X-BV-Skip-Trashbin", "true");

    if (_url.isValid())
        startRequest("DELETE", _url, req);
    else
        startRequest("DELETE", req);
}

} // namespace HVC
