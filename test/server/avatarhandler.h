// Users' avatar pictures, under "remote.php/dav/avatars" and the older "index.php/avatar".
#pragma once

#include "requesthandler.h"

namespace HVC::TestServer {

struct UserAccount;

// GET remote.php/dav/avatars/<user>/<size>.png and index.php/avatar/<user>/<size>: the user's
// avatar bytes (a square PNG of the size asked for, 1 to 1024 pixels, unless a test set one);
// 404 for unknown users and other sizes.
class AvatarHandler : public RequestHandler
{
public:
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;
    // A picture of one colour, the product's, size pixels square.
    static QByteArray defaultAvatar(int size = 4);
    // The picture of a user without one of their own, size pixels square: the first letter of
    // the display name (else the id) in white on a colour taken from the name, never the
    // product's blue.
    static QByteArray userAvatar(const UserAccount &user, int size);
};

} // namespace HVC::TestServer
