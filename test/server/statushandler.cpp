// The unauthenticated probes: "status.php" (also below "brevora/") and "index.php/204".
#include "statushandler.h"
#include "fileserver.h"

#include <QJsonDocument>

namespace HVC::TestServer {

namespace {
    // Answers two status paths and a 204 path before any login, and limits the body accepted with
    // such a request; handle() leaves the response untouched for other paths.
    constexpr qint64 maxAnonymousBody = 64 * 1024;

    bool isProbe(const QByteArray &path)
    {
        return path == "/status.php" || path == "/brevora/status.php" || path == "/index.php/204";
    }
} // namespace

bool StatusHandler::acceptsAnonymousBody(const HttpRequest &head) const
{
    bool ok = false;
    const qint64 length = head.headers.value("Content-Length").toLongLong(&ok);
    // A missing or non-numeric Content-Length leaves ok false, so the body is refused even on a
    // probe path. 65536 bytes still pass, 65537 do not.
    return isProbe(head.path) && ok && length <= maxAnonymousBody;
}

bool StatusHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    if (request.path == "/status.php" || request.path == "/brevora/status.php") {
        if (request.method != "GET" && request.method != "HEAD") {
            response.status = 405;
            response.headers.set("Allow", "GET, HEAD");
            return true;
        }
        response.setBody(QJsonDocument(server.statusDocument()).toJson(QJsonDocument::Compact),
            "application/json; charset=utf-8");
        return true;
    }
    // Unlike the status paths, this one answers 204 whatever the method.
    if (request.path == "/index.php/204") {
        response.status = 204;
        return true;
    }
    return false;
}

} // namespace HVC::TestServer
