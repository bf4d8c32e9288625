// Endpoints a server's client-integration app declares for file actions: any verb below
// "ocs/v1.php/apps/fileactions/" or "ocs/v2.php/apps/fileactions/" answers one canned JSON body.
#pragma once

#include "requesthandler.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>

namespace HVC::TestServer {

// Logged-in users only. The body is sent exactly as set, so a test controls the envelope, the
// status code and anything at the top level; what clients sent is in the journal.
class FileActionsHandler : public RequestHandler
{
public:
    static constexpr char pathPrefix[] = "apps/fileactions/";

    // An OCS v2 envelope with status 200 and this data.
    static QByteArray ocsReply(const QJsonObject &data, int statusCode = 200);
    // One "rows" entry with these children ({"element", "text", "url"} objects).
    static QJsonObject resultRoot(const QJsonArray &children);

    void setReply(const QByteArray &body, int httpStatus = 200);

    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;

private:
    mutable QMutex _mutex;
    QByteArray _body = ocsReply({});
    int _httpStatus = 200;
};

} // namespace HVC::TestServer
