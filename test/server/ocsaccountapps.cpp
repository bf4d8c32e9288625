// The terms-of-service and navigation-apps endpoints.
#include "ocsaccountapps.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace HVC::TestServer {

// Answers the terms-of-service and navigation-apps calls from state the test sets. The terms
// handler keeps flags that TermsOfServiceGate reads to block WebDAV paths, so signing through the
// endpoint also opens the files again. NavigationAppsHandler answers a matching ETag itself and
// passes other requests to its inner Endpoint, which reads the owner's list under the owner's
// mutex.
bool OcsTermsOfServiceHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    return (endpoint == "apps/terms_of_service/terms" && method == "GET")
        || (endpoint == "apps/terms_of_service/sign_terms" && method == "POST");
}

void OcsTermsOfServiceHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &server)
{
    Q_UNUSED(server)
    if (!_enabled) {
        reply.status = 404;
        reply.message = QStringLiteral("The terms of service app is not enabled");
        return;
    }
    if (call.endpoint == "apps/terms_of_service/sign_terms") {
        // Reached just while the app is on; a call to a switched-off app leaves the flag alone.
        _hasSigned = true;
        return;
    }
    reply.data = QJsonObject{
        {QStringLiteral("terms"), QJsonArray{}},
        {QStringLiteral("languages"), QJsonObject{}},
        {QStringLiteral("hasSigned"), bool(_hasSigned)},
    };
}

bool TermsOfServiceGate::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    const bool files = request.path.startsWith("/remote.php/dav/") || request.path == "/remote.php/dav"
        || request.path.startsWith("/remote.php/webdav");
    if (!files || !_terms.refusesFiles())
        return false;
    // The login is checked before the terms, so a request without a valid user does not get the
    // terms error.
    if (!server.requireUser(request, response))
        return true;
    server.davError(response, 403, "HVA\\TermsOfService\\TermsNotSignedException",
        QStringLiteral("Terms of service not signed!"));
    return true;
}

NavigationAppsHandler::NavigationAppsHandler()
    : _endpoint(*this)
{
}

void NavigationAppsHandler::setApps(const QJsonArray &apps)
{
    QMutexLocker lock(&_mutex);
    _apps = apps;
}

QByteArray NavigationAppsHandler::etag() const
{
    QMutexLocker lock(&_mutex);
    const auto content = QJsonDocument(_apps).toJson(QJsonDocument::Compact);
    // The quotes belong to the ETag. The hash is over the compact JSON, so setting an equal list
    // again keeps the ETag.
    return '"' + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex() + '"';
}

bool NavigationAppsHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    const bool ours = request.path.startsWith("/ocs/v2.php/core/navigation/apps") && request.method == "GET";
    // A matching ETag with a failed login gets no 304 but goes on to the endpoint.
    if (ours && request.headers.value("If-None-Match") == etag() && server.authenticate(request)) {
        response.status = 304;
        response.headers.set("ETag", etag());
        return true;
    }
    return _endpoint.handle(request, response, server);
}

bool NavigationAppsHandler::Endpoint::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    return endpoint == "core/navigation/apps" && method == "GET";
}

void NavigationAppsHandler::Endpoint::answer(const OcsCall &call, OcsReply &reply, FileServer &server)
{
    Q_UNUSED(call)
    Q_UNUSED(server)
    {
        // The block frees the mutex before etag() below locks it again; it is not recursive.
        QMutexLocker lock(&_owner._mutex);
        reply.data = _owner._apps;
    }
    reply.headers.set("ETag", _owner.etag());
}

} // namespace HVC::TestServer
