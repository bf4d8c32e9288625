// The profile hovercard of the test server: the OCS call that lists a user's profile actions,
// and the small action icons it points at, served from the same host.
#pragma once

#include "ocshandler.h"

#include <QJsonArray>
#include <QMutex>

#include <map>

namespace HVC::TestServer {

// GET "hovercard/v1/<user id>" (any authenticated user may ask for any known one; 404 for an
// unknown one). The actions are a profile link and, with an e-mail address, a mail link, both
// with SVG icons of this server, unless the test sets others. Its state is guarded.
class OcsHovercardHandler : public OcsHandler
{
public:
    // Served as they are: the test may give odd entries (no title, a number instead of an object).
    void setActions(const QString &user, const QJsonArray &actions);

    // Where the built-in icon of that name ("user", "mail", "logo.png") is served.
    static QUrl iconUrl(const FileServer &server, const QString &name);

protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;

private:
    mutable QMutex _mutex;
    std::map<QString, QJsonArray> _actions;
};

// GET "core/img/actions/<name>": the icons above, without authentication, as servers publish
// their images. "<name>.svg" is SVG, "logo.png" a PNG, anything else 404.
class ActionIconHandler : public RequestHandler
{
public:
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;

    static QByteArray svgIcon(const QByteArray &name);
};

} // namespace HVC::TestServer
