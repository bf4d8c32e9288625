// The unauthenticated probes: "status.php" (also below "brevora/") and "index.php/204".
#pragma once

#include "requesthandler.h"

namespace HVC::TestServer {

// Serves the server's status document as compact JSON and answers "index.php/204" with 204.
class StatusHandler : public RequestHandler
{
public:
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;
    // The probes need no login, so neither does a small body sent to them.
    bool acceptsAnonymousBody(const HttpRequest &head) const override;
};

} // namespace HVC::TestServer
