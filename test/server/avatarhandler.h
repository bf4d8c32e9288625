// Users' avatar pictures, under "remote.php/dav/avatars" and the older "index.php/avatar".
#pragma once

#include "requesthandler.h"

namespace HVC::TestServer {

// GET remote.php/dav/avatars/<user>/<size>.png and index.php/avatar/<user>/<size>: the user's
// avatar bytes (a small built-in PNG unless a test set one); 404 for unknown users.
class AvatarHandler : public RequestHandler
{
public:
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;
    static QByteArray defaultAvatar();
};

} // namespace HVC::TestServer
