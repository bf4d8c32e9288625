// The interface of one endpoint family of the test server (status, WebDAV, one OCS area, ...).
#pragma once

#include "httpmessage.h"

namespace HVC::TestServer {

class FileServer;

// The server asks its handlers in order; the first that returns true has answered the request
// by filling `response`. A handler keeps no per-request state. With worker threads it runs on
// the thread of the request's connection, under the server's tree lock: shared for the safe
// methods (GET, HEAD, PROPFIND, OPTIONS, REPORT, SEARCH), exclusive for the others.
class RequestHandler
{
public:
    virtual ~RequestHandler() = default;
    virtual bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) = 0;

    // Requests with a body are refused with 401 before the body is read when they carry no
    // valid credentials, unless a handler takes an anonymous body for that head (path, method
    // and headers are set, the body is not).
    virtual bool acceptsAnonymousBody(const HttpRequest &head) const
    {
        Q_UNUSED(head);
        return false;
    }
    // Every handler sees every answered request after the answering handler, under the same
    // lock (handlers that record what clients changed use it); the response is final.
    virtual void observe(const HttpRequest &request, const HttpResponse &response, FileServer &server)
    {
        Q_UNUSED(request);
        Q_UNUSED(response);
        Q_UNUSED(server);
    }
    // A handler that changes state of its own when answering a safe method says so here, and
    // the request runs under the exclusive lock.
    virtual bool changesState(const HttpRequest &request) const
    {
        Q_UNUSED(request);
        return false;
    }
};

} // namespace HVC::TestServer
