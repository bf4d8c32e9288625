// The update server of the tests.
#include "updatehandler.h"

#include <QMutexLocker>

namespace HVC::TestServer {

// Answers requests below one path prefix with the body, status and content type last set, and 404
// until something is set. Tests write these fields and read the queries while requests are served,
// so both sides take _mutex.
UpdateHandler::UpdateHandler(const QByteArray &path)
    : _path(path)
{
}

QByteArray UpdateHandler::document(
    const QString &version, const QString &versionString, const QString &web, const QString &downloadUrl)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<halvaneclient>\n";
    const auto element = [&xml](const char *name, const QString &value) {
        if (!value.isEmpty())
            xml += "  <" + QByteArray(name) + ">" + value.toHtmlEscaped().toUtf8() + "</" + name + ">\n";
    };
    element("version", version);
    element("versionstring", versionString);
    element("web", web);
    element("downloadurl", downloadUrl);
    return xml + "</halvaneclient>\n";
}

void UpdateHandler::setRelease(
    const QString &version, const QString &versionString, const QString &web, const QString &downloadUrl)
{
    setBody(document(version, versionString, web, downloadUrl));
}

void UpdateHandler::setBody(const QByteArray &body, int status, const QByteArray &contentType)
{
    // One lock covers all three fields, so a request cannot pair a new body with an old status.
    const QMutexLocker lock(&_mutex);
    _body = body;
    _status = status;
    _contentType = contentType;
}

QList<QByteArray> UpdateHandler::queries() const
{
    const QMutexLocker lock(&_mutex);
    return _queries;
}

bool UpdateHandler::changesState(const HttpRequest &request) const
{
    // True even for a GET, because handle() appends to the list of queries.
    return request.path.startsWith(_path);
}

bool UpdateHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    Q_UNUSED(server)
    if (!request.path.startsWith(_path))
        return false;
    const QMutexLocker lock(&_mutex);
    // Recorded before the method is checked, so requests refused with 405 are in the list too.
    _queries.append(request.query);
    if (request.method != "GET" && request.method != "HEAD") {
        response.status = 405;
        return true;
    }
    response.status = _status;
    response.setBody(_body, _contentType);
    return true;
}

} // namespace HVC::TestServer
