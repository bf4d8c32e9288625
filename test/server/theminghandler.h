// The server's file-type icons, under "index.php/apps/theming/img/core/filetypes".
#pragma once

#include "requesthandler.h"

namespace HVC::TestServer {

// GET index.php/apps/theming/img/core/filetypes/<type>.svg: a small document icon for every
// type, as the server's theming app has one for each; public, like the server's.
class ThemingHandler : public RequestHandler
{
public:
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;
};

} // namespace HVC::TestServer
