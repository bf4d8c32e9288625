// Lock tokens of locked files.
#include "lockhandler.h"

#include "davnamespaces.h"
#include "fileserver.h"
#include "servertree.h"

#include <QUrl>

namespace HVC::TestServer {

namespace {

    // Changing requests on locked files are answered with 423 here unless their If header names
    // the file together with its lock token. The handler narrows a request down step by step, from
    // method and path prefix to user, node and lock property, and returns false without touching
    // the response as soon as one step does not apply. It returns true only after it has written
    // the error reply.
    const QByteArray filesPrefix = "/remote.php/dav/files/";

    bool changesResource(const QByteArray &method)
    {
        return method == "DELETE" || method == "MOVE" || method == "PUT" || method == "PROPPATCH";
    }

} // namespace

bool LockTokenHandler::ifHeaderGrants(
    const QByteArray &ifHeader, const QByteArray &rawPath, const QByteArray &token)
{
    // Tagged lists: "<resource> (<state-token>) <resource> (...)".
    qsizetype pos = 0;
    while ((pos = ifHeader.indexOf('<', pos)) >= 0) {
        const qsizetype end = ifHeader.indexOf('>', pos);
        if (end < 0)
            return false;
        const QByteArray tag = ifHeader.mid(pos + 1, end - pos - 1);
        const qsizetype listStart = ifHeader.indexOf('(', end);
        const qsizetype listEnd = listStart < 0 ? -1 : ifHeader.indexOf(')', listStart);
        if (listEnd < 0)
            return false;
        const QByteArray list = ifHeader.mid(listStart + 1, listEnd - listStart - 1).trimmed();
        const QUrl url = QUrl::fromEncoded(tag, QUrl::StrictMode);
        // An absolute URL is cut down to its path so that it compares with the request's path;
        // both stay percent-encoded, so a different escaping of the same name does not match.
        const QByteArray taggedPath =
            url.isValid() ? url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) : tag;
        // The list must consist of this one token; a list with further conditions does not match.
        if (taggedPath == rawPath && list == "<opaquelocktoken:" + token + ">")
            return true;
        // Continuing behind the list keeps the "<" of its state token from being read as the next
        // resource.
        pos = listEnd + 1;
    }
    return false;
}

bool LockTokenHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    if (!changesResource(request.method) || !request.path.startsWith(filesPrefix))
        return false;
    const QByteArray rest = request.path.mid(filesPrefix.size());
    const qsizetype slash = rest.indexOf('/');
    // Covers a missing slash (-1) and an empty user name (0). "ann/docs/a.txt" gives 3, hence user
    // "ann" and path "docs/a.txt".
    if (slash <= 0)
        return false;
    const QString user = QString::fromUtf8(rest.left(slash));
    if (!server.user(user))
        return false;
    const ServerNode *node = server.tree(user).find(rest.mid(slash + 1));
    if (!node)
        return false;
    const QByteArray locked = node->properties.value(ServerTree::propertyKey(bvNamespaceC, "lock"));
    // A node without the property yields an empty value here and so counts as unlocked.
    if (locked != "1")
        return false;
    const QByteArray token = node->properties.value(ServerTree::propertyKey(bvNamespaceC, "lock-token"));
    if (ifHeaderGrants(request.headers.value("If"), request.rawPath, token))
        return false;
    server.davError(response, 423, "OCA\\DAV\\Connector\\Sabre\\Exception\\FileLocked",
        QStringLiteral("The file is locked"));
    return true;
}

} // namespace HVC::TestServer
