// Request bodies of OCS calls.
#include "ocsrequestbody.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace HVC::TestServer {

std::optional<QJsonObject> jsonObjectBody(const HttpRequest &request)
{
    if (request.body.trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QList<QPair<QString, QString>>> formBody(const HttpRequest &request)
{
    const QByteArray type = request.headers.value("Content-Type").split(';').first().trimmed().toLower();
    if (type != "application/x-www-form-urlencoded")
        return std::nullopt;
    QByteArray text = request.body;
    text.replace('+', ' ');
    QList<QPair<QString, QString>> fields;
    for (const auto &item : QUrlQuery(QString::fromUtf8(text)).queryItems(QUrl::FullyDecoded))
        fields.append(item);
    return fields;
}

} // namespace HVC::TestServer
