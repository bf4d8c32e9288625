// The page a public link leads to ("<base>/index.php/s/<token>"), as a browser opens it: the
// shared file as a download, a shared folder as a minimal page that names what it holds.
#pragma once

#include "requesthandler.h"

namespace HVC::TestServer {

class OcsSharingHandler;

// GET and HEAD, without login: the link's token is the right to read. A link with a password
// asks for it by Basic authentication (any user name); an unknown or expired link, or one whose
// item is gone, is 404. Reads the sharing handler's links as they are at each request, so it
// must not outlive that handler (both belong to one server).
class PublicLinkHandler : public RequestHandler
{
public:
    explicit PublicLinkHandler(const OcsSharingHandler &sharing);
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;

private:
    const OcsSharingHandler &_sharing;
};

} // namespace HVC::TestServer
