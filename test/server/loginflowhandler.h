// The browser logins of the server's web interface: login flow v2 (a token to poll and a page
// that grants it) and login flow v1 (a form that answers with a "bv://login/..." address).
#pragma once

#include "requesthandler.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace HVC::TestServer {

// Login flow v2:
// - POST "index.php/login/v2" gives {"poll": {"token", "endpoint"}, "login"}; the login link is
//   "index.php/login/v2/flow/<id>".
// - POST of "token=<token>" to the endpoint answers 404 until the token is granted, then once
//   {"server", "loginName", "appPassword"} with a new app password of the user; the token is
//   then used up.
// - GET of the login link shows a form (its "user" query item fills the name); POST of
//   "user=...&password=..." with the user's login name and password grants the token.
// Login flow v1:
// - GET "index.php/login/flow" shows a form; POST of the right user and password answers 303 to
//   "bv://login/server:<url>&user:<login name>&password:<new app password>", the name and the
//   password form-encoded ("+" for a blank).
// Hooks change what v2 answers: an "http" poll endpoint and server even over TLS, no
// "appPassword" in the granted reply, an error object (400), or 503 for everything.
// Every call is in the server's journal. Thread-safe (its own mutex).
class LoginFlowHandler : public RequestHandler
{
public:
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;
    bool acceptsAnonymousBody(const HttpRequest &head) const override;

    void setHttpEndpoint(bool on);
    void setOmitAppPassword(bool on);
    // Empty: no error.
    void setError(const QString &error);
    void setUnavailable(bool on);

    // As if the user had logged in on the link's page; false for an unknown token.
    bool grant(const QString &token, const QString &loginName);
    // The tokens handed out, oldest first.
    [[nodiscard]] QStringList tokens() const;
    // How often the token was polled.
    [[nodiscard]] int polls(const QString &token) const;

private:
    struct Flow
    {
        QString token;
        QString grantedUser; // login name; empty until granted
        bool used = false;
        int polls = 0;
    };

    void startFlow(HttpResponse &response, FileServer &server);
    void poll(const HttpRequest &request, HttpResponse &response, FileServer &server);
    void flowPage(
        const HttpRequest &request, HttpResponse &response, FileServer &server, const QString &flowId);
    void legacyFlowPage(const HttpRequest &request, HttpResponse &response, FileServer &server);
    [[nodiscard]] QString baseUrl(FileServer &server, bool forceHttp) const;

    mutable QMutex _mutex;
    QHash<QString, Flow> _flows; // by flow id
    QStringList _flowOrder;
    bool _httpEndpoint = false;
    bool _omitAppPassword = false;
    QString _error;
    bool _unavailable = false;
};

} // namespace HVC::TestServer
