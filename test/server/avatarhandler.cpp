// Users' avatar pictures, under "remote.php/dav/avatars" and the older "index.php/avatar".
#include "avatarhandler.h"
#include "fileserver.h"

namespace HVC::TestServer {

QByteArray AvatarHandler::defaultAvatar()
{
    // A 4x4 PNG in the product colour.
    static const char png[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04"
        "\x08\x02\x00\x00\x00\x26\x93\x09\x29\x00\x00\x00\x0f\x49\x44\x41\x54\x78\x9c\x63\x60\x68\x3a\x89"
        "\x40\xc4\x71\x00\x0d\xa2\x14\xb1\x97\xbb\xca\xad\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    return QByteArray(png, sizeof png - 1);
}

bool AvatarHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    QList<QByteArray> segments = pathSegments(request.path);
    bool dav = false;
    if (segments.size() == 5 && segments.at(0) == "remote.php" && segments.at(1) == "dav"
        && segments.at(2) == "avatars")
        dav = true;
    else if (!(segments.size() == 4 && segments.at(0) == "index.php" && segments.at(1) == "avatar"))
        return false;
    if (request.method != "GET" && request.method != "HEAD") {
        response.status = 405;
        return true;
    }
    if (!server.requireUser(request, response))
        return true;
    QByteArray size = segments.last();
    if (dav) {
        if (!size.endsWith(".png")) {
            server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such avatar"));
            return true;
        }
        size.chop(4);
    }
    bool ok = false;
    size.toInt(&ok);
    const UserAccount *u = server.user(QString::fromUtf8(segments.at(segments.size() - 2)));
    if (!ok || !u) {
        server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such avatar"));
        return true;
    }
    response.setBody(u->avatar.isEmpty() ? defaultAvatar() : u->avatar, "image/png");
    return true;
}

} // namespace HVC::TestServer
