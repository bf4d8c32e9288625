// The page a public link leads to.
#include "publiclinkhandler.h"

#include "fileserver.h"
#include "ocssharinghandler.h"

#include <QDate>

namespace HVC::TestServer {

namespace {
    const QByteArray linkPrefix = "/index.php/s/";
    constexpr int typeLink = 3;

    QByteArray html(const QByteArray &title, const QByteArray &body)
    {
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title
            + "</title></head>\n<body>" + body + "</body></html>\n";
    }

    void page(HttpResponse &response, int status, const QByteArray &title, const QByteArray &body = {})
    {
        response.status = status;
        response.setBody(html(title, "<h1>" + title + "</h1>" + body), "text/html; charset=utf-8");
    }

    // The password of a Basic authorization header; the user name is not asked for.
    QString basicPassword(const HttpRequest &request)
    {
        const QByteArray header = request.headers.value("Authorization");
        if (!header.startsWith("Basic "))
            return {};
        const QByteArray decoded = QByteArray::fromBase64(header.mid(6).trimmed());
        const qsizetype colon = decoded.indexOf(':');
        return colon < 0 ? QString() : QString::fromUtf8(decoded.mid(colon + 1));
    }
}

PublicLinkHandler::PublicLinkHandler(const OcsSharingHandler &sharing)
    : _sharing(sharing)
{
}

bool PublicLinkHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    if (!request.path.startsWith(linkPrefix))
        return false;
    if (request.method != "GET" && request.method != "HEAD") {
        page(response, 405, "Method not allowed");
        response.headers.set("Allow", "GET, HEAD");
        return true;
    }
    QByteArray token = request.path.mid(linkPrefix.size());
    if (token.endsWith("/download"))
        token.chop(int(qstrlen("/download")));
    std::optional<OcsSharingHandler::ShareRecord> link;
    if (!token.isEmpty() && !token.contains('/')) {
        for (const auto &share : _sharing.shares()) {
            if (share.shareType == typeLink && share.token.toUtf8() == token)
                link = share;
        }
    }
    const bool expired = link && link->expiration.isValid() && link->expiration < QDate::currentDate();
    const QString owner = link && !link->fileOwner.isEmpty() ? link->fileOwner
        : link                                               ? link->owner
                                                             : QString();
    const ServerNode *node = link && !expired ? server.tree(owner).find(link->path.toUtf8()) : nullptr;
    if (!node) {
        page(response, 404, "File not found",
            "<p>The link is not valid, has expired or its item is gone.</p>");
        return true;
    }
    if (!link->password.isEmpty() && basicPassword(request) != link->password) {
        page(response, 401, "This share is password-protected");
        response.headers.set("WWW-Authenticate", "Basic realm=\"Shared link\", charset=\"UTF-8\"");
        return true;
    }

    const QByteArray name = ServerTree::escapeXml(node->name);
    if (node->isDirectory) {
        QByteArray list;
        for (const auto &[childName, child] : node->children)
            list += "<li>" + ServerTree::escapeXml(childName) + (child->isDirectory ? "/" : "") + "</li>";
        page(response, 200, name, "<ul>" + list + "</ul>");
    } else {
        response.status = 200;
        response.setBody(server.tree(owner).readContent(node), "application/octet-stream");
        // The name is quoted, and only its own bytes: none may end the header's value.
        QByteArray fileName = node->name;
        fileName.replace('"', '_').replace('\\', '_').replace('\r', '_').replace('\n', '_');
        response.headers.set("Content-Disposition", "attachment; filename=\"" + fileName + '"');
        response.headers.set("Last-Modified", httpDate(node->mtime));
    }
    if (request.method == "HEAD") {
        response.headers.set("Content-Length", QByteArray::number(response.body.size()));
        response.body.clear();
    }
    return true;
}

} // namespace HVC::TestServer
