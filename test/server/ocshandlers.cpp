// The account-level OCS endpoints: capabilities, user data, app password revocation and the list
// of direct editors. Each is one small handler; later endpoint families add handlers of their own.
#include "ocshandlers.h"

#include "ocsrequestbody.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace HVC::TestServer {

bool OcsCapabilitiesHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    return endpoint == "cloud/capabilities" && method == "GET";
}

void OcsCapabilitiesHandler::answer(const OcsCall &, OcsReply &reply, FileServer &server)
{
    QJsonObject caps = server.capabilities();
    const QJsonValue version = caps.take(QStringLiteral("version"));
    QJsonObject files = caps.value(QStringLiteral("files")).toObject();
    if (!files.contains(QStringLiteral("directEditing"))) {
        const QByteArray doc = QJsonDocument(server.directEditing()).toJson(QJsonDocument::Compact);
        files.insert(QStringLiteral("directEditing"),
            QJsonObject{{QStringLiteral("url"),
                            QString(server.url().toString()
                                + QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing"))},
                {QStringLiteral("etag"),
                    QString::fromLatin1(QCryptographicHash::hash(doc, QCryptographicHash::Md5).toHex())}});
        caps.insert(QStringLiteral("files"), files);
    }
    reply.data = QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("capabilities"), caps}};
}

bool OcsUserHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    return endpoint == "cloud/user" && method == "GET";
}

void OcsUserHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &server)
{
    const UserAccount *u = server.user(call.auth->user);
    const qint64 used = server.tree(u->id).root()->size();
    const qint64 quota = u->quotaBytes;
    const qint64 free = quota < 0 ? quota : qMax<qint64>(0, quota - used);
    reply.data = QJsonObject{
        {QStringLiteral("enabled"), true},
        {QStringLiteral("id"), u->reportedId.isEmpty() ? u->id : u->reportedId},
        {QStringLiteral("display-name"), u->displayName},
        {QStringLiteral("displayname"), u->displayName},
        {QStringLiteral("email"), u->email.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(u->email)},
        {QStringLiteral("quota"),
            QJsonObject{{QStringLiteral("free"), free}, {QStringLiteral("used"), used},
                {QStringLiteral("total"), quota < 0 ? used : quota},
                {QStringLiteral("relative"), quota > 0 ? double(used) * 100.0 / double(quota) : 0.0},
                {QStringLiteral("quota"), quota}}},
    };
}

bool OcsAppPasswordHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    return endpoint == "core/apppassword" && method == "DELETE";
}

void OcsAppPasswordHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &server)
{
    if (call.auth->appPassword.isEmpty()) {
        reply.status = 403;
        reply.message = QStringLiteral("This request did not use an app password");
        return;
    }
    server.revokeAppPassword(call.auth->user, call.auth->appPassword);
    reply.data = QJsonArray();
}

bool OcsDirectEditingHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    return (endpoint == "apps/files/api/v1/directEditing" && method == "GET")
        || (endpoint == "apps/files/api/v1/directEditing/open" && method == "POST");
}

void OcsDirectEditingHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &server)
{
    if (call.endpoint == "apps/files/api/v1/directEditing") {
        reply.data = server.directEditing();
        return;
    }
    // Opening: a known editor and an existing file of the user give the editor's address. The
    // parameters come in the query or, as a POST without body sends its query, in a form body.
    const auto form = formBody(call.request);
    const auto parameter = [&](const QString &name) {
        if (call.request.hasQueryItem(name))
            return call.request.queryItem(name);
        for (const auto &[key, value] : form.value_or(QList<QPair<QString, QString>>()))
            if (key == name)
                return value;
        return QString();
    };
    const QString editorId = parameter(QStringLiteral("editorId"));
    QString path = parameter(QStringLiteral("path"));
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    const QJsonObject editors = server.directEditing().value(QStringLiteral("editors")).toObject();
    if (editorId.isEmpty() || !editors.contains(editorId)) {
        reply.status = 400;
        reply.message = QStringLiteral("Invalid editor");
        return;
    }
    const ServerNode *node = server.tree(call.auth->user).find(path.toUtf8());
    if (!node) {
        reply.status = 404;
        reply.message = QStringLiteral("File not found");
        return;
    }
    const QByteArray seed = path.toUtf8() + '/' + editorId.toUtf8();
    const QByteArray token = QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex();
    const QString url = server.url().toString() + QStringLiteral("/apps/") + editorId
        + QStringLiteral("/edit/") + QString::fromLatin1(token);
    reply.data = QJsonObject{{QStringLiteral("url"), url}};
}

} // namespace HVC::TestServer
