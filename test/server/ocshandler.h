// The common frame of every OCS endpoint family of the test server: paths below "ocs/v1.php" and
// "ocs/v2.php", the "OCS-APIREQUEST" rule, authentication and the OCS envelope.
#pragma once

#include "requesthandler.h"
#include "fileserver.h"

#include <QJsonValue>

namespace HVC::TestServer {

// One OCS call as an endpoint sees it.
struct OcsCall
{
    const HttpRequest &request;
    int apiVersion;      // 1 or 2
    QByteArray endpoint; // below "ocs/vN.php/", without query, e.g. "cloud/capabilities"
    std::optional<FileServer::Authentication> auth;
};

// An endpoint's answer: `status` 0 is success (OCS 100 for v1, 200 for v2); any other value is
// an HTTP-like failure code (404, 403, ...) mapped onto both API versions as servers do.
struct OcsReply
{
    int status = 0;
    QJsonValue data = QJsonObject();
    QString message;
    HttpHeaders headers;
};

// Derived handlers name the endpoints they serve. Stateless; runs on the server's thread.
// Replies are compact JSON (no blank after ":") with "format=json", XML otherwise.
class OcsHandler : public RequestHandler
{
public:
    enum class Authentication { Required, Optional };

    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) final;
    // Endpoints with optional authentication take bodies from anyone.
    bool acceptsAnonymousBody(const HttpRequest &head) const override;

    // The envelope, also for tests that build replies of their own.
    static void render(const OcsCall &call, const OcsReply &reply, HttpResponse &response);

protected:
    virtual bool accepts(const QByteArray &endpoint, const QByteArray &method) const = 0;
    virtual Authentication authentication() const { return Authentication::Required; }
    virtual void answer(const OcsCall &call, OcsReply &reply, FileServer &server) = 0;
};

} // namespace HVC::TestServer
