// The server features of the file manager's menu.
#include "menufeatures.h"

#include "fileserver.h"

#include <QJsonArray>
#include <QJsonObject>

namespace TestSupport {

void offerMenuFeatures(HVC::TestServer::FileServer &server)
{
    // The objects nest as the capabilities do: public links have a switch of their own inside
    // files_sharing, next to the one for the sharing interface. Versions are written as strings
    // ("1.0", "2.0"), switches as JSON booleans.
    server.mergeCapabilities(QJsonObject{
        {QStringLiteral("files"), QJsonObject{{QStringLiteral("locking"), QStringLiteral("1.0")}}},
        {QStringLiteral("end-to-end-encryption"),
            QJsonObject{
                {QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}},
        {QStringLiteral("files_sharing"),
            QJsonObject{{QStringLiteral("api_enabled"), true},
                {QStringLiteral("public"), QJsonObject{{QStringLiteral("enabled"), true}}}}},
    });
    // The editor is stored under the same word as its id. It names text/markdown as its one type,
    // while optionalMimetypes and creators are present but empty.
    server.setDirectEditing(
        QJsonObject{{QStringLiteral("editors"),
                        QJsonObject{{QStringLiteral("text"),
                            QJsonObject{{QStringLiteral("id"), QStringLiteral("text")},
                                {QStringLiteral("name"), QStringLiteral("Text")},
                                {QStringLiteral("mimetypes"), QJsonArray{QStringLiteral("text/markdown")}},
                                {QStringLiteral("optionalMimetypes"), QJsonArray()}}}}},
            {QStringLiteral("creators"), QJsonObject()}});
}

} // namespace TestSupport
