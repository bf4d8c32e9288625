// The PROPPATCH job.
#include "proppatchjob.h"

#include <QBuffer>
#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcProppatchJob, "brevora.sync.networkjob.proppatch", QtInfoMsg)

ProppatchJob::ProppatchJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void ProppatchJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcProppatchJob) << "Proppatch with no properties!";

    QByteArray propertyLines;
    for (auto it = _properties.constBegin(); it != _properties.constEnd(); ++it) {
        QByteArray name = it.key();
        QByteArray ns;
        const qsizetype colon = name.lastIndexOf(':');
        if (colon >= 0) {
            ns = name.left(colon);
            name = name.mid(colon + 1);
        }
        propertyLines += "    <" + name;
        if (!ns.isEmpty())
            propertyLines += " xmlns=\"" + ns + "\" ";
        propertyLines += ">" + it.value() + "</" + name + ">\n";
    }
    const QByteArray xml = "<?xml version=\"1.0\" ?>\n"
                           "<d:propertyupdate xmlns:d=\"DAV:\">\n"
                           "  <d:set><d:prop>\n"
        + propertyLines
        + "  </d:prop></d:set>\n"
          "</d:propertyupdate>\n";

    auto *buffer = new QBuffer(this);
    buffer->setData(xml);
    buffer->open(QIODevice::ReadOnly);
    sendRequest("PROPPATCH", makeDavUrl(path()), QNetworkRequest(), buffer);
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    QNetworkReply *const reply = this->reply();
    qCInfo(lcProppatchJob) << "PROPPATCH of" << reply->request().url().toString(QUrl::RemoveUserInfo)
                           << "FINISHED WITH STATUS" << replyStatusString();

    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode == 207) {
        emit success();
    } else {
        qCWarning(lcProppatchJob) << "*not* successful, http result code is" << httpCode
                                  << (httpCode == 302
                                             ? reply->header(QNetworkRequest::LocationHeader).toString()
                                             : QString());
        emit finishedWithError();
    }
    return true;
}

} // namespace HVC
