// The profile hovercard of the test server and its action icons.
#include "ocshovercardhandler.h"

#include "avatarhandler.h"

#include <QJsonObject>
#include <QMutexLocker>

namespace HVC::TestServer {

namespace {
    const QByteArray hovercardPrefix = "hovercard/v1/";
    const QByteArray iconPath = "/core/img/actions/";

    QJsonObject action(const QString &title, const QUrl &icon, const QString &link, const QString &appId)
    {
        return QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("icon"), icon.toString()},
            {QStringLiteral("hyperlink"), link}, {QStringLiteral("appId"), appId}};
    }
}

void OcsHovercardHandler::setActions(const QString &user, const QJsonArray &actions)
{
    QMutexLocker locker(&_mutex);
    _actions[user] = actions;
}

QUrl OcsHovercardHandler::iconUrl(const FileServer &server, const QString &name)
{
    QUrl url = server.url();
    url.setPath(url.path() + QString::fromLatin1(iconPath) + name);
    return url;
}

bool OcsHovercardHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    return method == "GET" && endpoint.startsWith(hovercardPrefix) && endpoint.size() > hovercardPrefix.size()
        && !endpoint.mid(hovercardPrefix.size()).contains('/');
}

void OcsHovercardHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &server)
{
    const QString userId = QString::fromUtf8(call.endpoint.mid(hovercardPrefix.size()));
    const UserAccount *user = server.user(userId);
    if (!user) {
        reply.status = 404;
        reply.message = QStringLiteral("User not found");
        reply.data = QJsonArray();
        return;
    }

    QJsonArray actions;
    {
        QMutexLocker locker(&_mutex);
        const auto it = _actions.find(userId);
        if (it != _actions.end()) {
            actions = it->second;
        } else {
            QUrl profile = server.url();
            profile.setPath(profile.path() + QStringLiteral("/u/") + userId);
            actions.append(action(user->displayName, iconUrl(server, QStringLiteral("user.svg")),
                profile.toString(), QStringLiteral("profile")));
            if (!user->email.isEmpty())
                actions.append(action(user->email, iconUrl(server, QStringLiteral("mail.svg")),
                    QStringLiteral("mailto:") + user->email, QStringLiteral("email")));
        }
    }
    reply.data = QJsonObject{{QStringLiteral("userId"), userId},
        {QStringLiteral("displayName"), user->displayName}, {QStringLiteral("actions"), actions}};
}

QByteArray ActionIconHandler::svgIcon(const QByteArray &name)
{
    // One shape per name, so a test can tell the icons apart by their pixels.
    const QByteArray shape = name == "mail"
        ? "<rect x=\"1\" y=\"3\" width=\"14\" height=\"10\" fill=\"#0082c9\"/>"
        : "<circle cx=\"8\" cy=\"8\" r=\"7\" fill=\"#0082c9\"/>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
        + shape + "</svg>";
}

bool ActionIconHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    if (!request.path.startsWith(iconPath))
        return false;
    const QByteArray name = request.path.mid(iconPath.size());
    if (request.method != "GET" && request.method != "HEAD") {
        response.status = 405;
        return true;
    }
    if (name == "logo.png") {
        response.setBody(AvatarHandler::defaultAvatar(), "image/png");
    } else if (name.endsWith(".svg") && name.size() > 4 && !name.contains('/')) {
        response.setBody(svgIcon(name.chopped(4)), "image/svg+xml");
    } else {
        server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such icon"));
    }
    return true;
}

} // namespace HVC::TestServer
