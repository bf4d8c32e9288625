// The server's file-type icons.
#include "theminghandler.h"
#include "fileserver.h"

namespace HVC::TestServer {

namespace {
    const QByteArray fileTypeIcon = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" "
                                    "viewBox=\"0 0 32 32\"><path d=\"M7 3h12l7 7v19H7z\" fill=\"#0082c9\"/>"
                                    "<path d=\"M19 3v7h7z\" fill=\"#035a85\"/></svg>";
}

bool ThemingHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &)
{
    const QList<QByteArray> segments = pathSegments(request.path);
    // The path must have exactly seven segments:
    // index.php/apps/theming/img/core/filetypes/text.svg matches, while a shorter or deeper one
    // returns false and stays unhandled here. The type name is not looked at beyond its ".svg"
    // ending.
    if (!(segments.size() == 7 && segments.at(0) == "index.php" && segments.at(1) == "apps"
            && segments.at(2) == "theming" && segments.at(3) == "img" && segments.at(4) == "core"
            && segments.at(5) == "filetypes" && segments.at(6).endsWith(".svg")))
        return false;
    // The path is already claimed, so another method ends here with 405 and true instead of
    // falling through as unhandled.
    if (request.method != "GET" && request.method != "HEAD") {
        response.status = 405;
        return true;
    }
    response.setBody(fileTypeIcon, "image/svg+xml");
    return true;
}

} // namespace HVC::TestServer
