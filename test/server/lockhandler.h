// Enforces the lock tokens of locked files: a change to a file the server holds locked needs the
// lock's token in an "If" header that names exactly that file.
#pragma once

#include "requesthandler.h"

namespace HVC::TestServer {

// A file is locked while its "lock" property (family namespace) is "1"; its token is the
// "lock-token" property. DELETE, MOVE, PUT and PROPPATCH of such a file are refused with 423
// unless "If" holds a tagged list "<URL> (<opaquelocktoken:TOKEN>)" whose URL, absolute or
// a path, is the request's own percent-encoded one. Otherwise it leaves the request to the
// handlers after it. Prepend it: tests that lock files add it themselves.
class LockTokenHandler : public RequestHandler
{
public:
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;

    // Whether the header grants the token for the resource at rawPath (encoded, below the
    // host); a URL in the header may carry any scheme and authority of this server.
    static bool ifHeaderGrants(
        const QByteArray &ifHeader, const QByteArray &rawPath, const QByteArray &token);
};

} // namespace HVC::TestServer
