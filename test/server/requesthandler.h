// The interface of one endpoint family of the test server (status, WebDAV, one OCS area, ...).
#pragma once

#include "httpmessage.h"

namespace HVC::TestServer {

class FileServer;

// The server asks its handlers in order; the first that returns true has answered the request
// by filling `response`. A handler keeps no per-request state and runs on the server's thread.
class RequestHandler
{
public:
    virtual ~RequestHandler() = default;
    virtual bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) = 0;
};

} // namespace HVC::TestServer
