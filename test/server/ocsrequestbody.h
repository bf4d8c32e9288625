// Request bodies of OCS calls as the endpoints read them: a JSON object or an HTML form.
#pragma once

#include "httpmessage.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace HVC::TestServer {

// The body as a JSON object; nothing when it is not one (an empty body gives an empty object).
std::optional<QJsonObject> jsonObjectBody(const HttpRequest &request);

// The fields of an "application/x-www-form-urlencoded" body in their order, decoded; nothing
// when the content type is another.
std::optional<QList<QPair<QString, QString>>> formBody(const HttpRequest &request);

} // namespace HVC::TestServer
