// One notification action sent to the server.
#include "notificationconfirmjob.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>

namespace HVC {

Q_LOGGING_CATEGORY(lcNotificationsJob, "brevora.gui.notifications", QtInfoMsg)

namespace {
    // Only this exact declaration marks an OCS XML reply; one with an encoding does not.
    const QLatin1String ocsXmlDeclaration("<?xml version=\"1.0\"?>");
}

NotificationConfirmJob::NotificationConfirmJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
{
    setIgnoreCredentialFailure(true);
}

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

void NotificationConfirmJob::start()
{
    const QString scheme = _link.scheme();
    if (!_link.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        qCWarning(lcNotificationsJob)
            << "Attempt to trigger invalid URL: " << _link.toString(QUrl::RemoveUserInfo);
        // The caller counts the request until its end, so even a refused one ends.
        QTimer::singleShot(0, this, [this] {
            emit jobFinished(QString(), 0);
            deleteLater();
        });
        return;
    }

    QNetworkRequest request;
    request.setRawHeader("Ocs-APIREQUEST", "true");
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    // An empty body, never the query: without a device a POST would send the query as its body.
    if (_verb == "POST" || _verb == "PUT") {
        auto *device = new QBuffer;
        device->open(QIODevice::ReadOnly);
        sendRequest(_verb, _link, request, device);
    } else {
        sendRequest(_verb, _link, request);
    }
    AbstractNetworkJob::start();
}

bool NotificationConfirmJob::finished()
{
    const QString replyText = QString::fromUtf8(reply()->readAll());
    int replyCode = 0;
    if (replyText.contains(ocsXmlDeclaration)) {
        static const QRegularExpression statusCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
        const auto match = statusCode.match(replyText);
        if (match.hasMatch()) {
            bool ok = false;
            replyCode = match.captured(1).toInt(&ok);
            if (!ok)
                replyCode = 0;
        }
    }
    emit jobFinished(replyText, replyCode);
    return true;
}

} // namespace HVC
