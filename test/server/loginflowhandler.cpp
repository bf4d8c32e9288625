// The login flows of the test server.
#include "loginflowhandler.h"

#include "fileserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

namespace HVC::TestServer {

namespace {
    // Plays both browser logins for the paths below. In v2, startFlow() stores a flow under a
    // random id and hands out its token, flowPage() or grant() writes a login name into that flow,
    // and the next poll() with the token turns it into an app password, once. In v1,
    // legacyFlowPage() checks the password and hands out the app password at once, with no stored
    // state. handle() applies the test's switches before it chooses the v2 step. Flows and
    // switches are shared by requests and the test's own calls, so they are read and written under
    // _mutex.
    const QByteArray startPath = "/index.php/login/v2";
    const QByteArray pollPath = "/index.php/login/v2/poll";
    const QByteArray flowPrefix = "/index.php/login/v2/flow/";
    const QByteArray legacyPath = "/index.php/login/flow";
    constexpr qint64 maxFormBytes = 16 * 1024;

    // The count must be a multiple of 4: the buffer starts uninitialized and is filled in whole
    // 32-bit words. For 32 bytes that is 8 words, which give 64 hex digits.
    QString randomHex(int bytes)
    {
        QByteArray data(bytes, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
        return QString::fromLatin1(data.toHex());
    }

    // Form encoding: "+" is a blank, then percent escapes.
    QString formValue(const QByteArray &body, const QString &name)
    {
        // The blanks must come before the percent escapes are decoded, or an escaped plus would
        // turn into a blank too: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c". A field that is
        // missing gives an empty string.
        const QUrlQuery query(QString::fromUtf8(body).replace(QLatin1Char('+'), QLatin1Char(' ')));
        return query.queryItemValue(name, QUrl::FullyDecoded);
    }

    QByteArray formEncode(const QString &value)
    {
        // The reverse of formValue(): the blank is left out of the percent encoding so that it can
        // become "+", while a real plus is already "%2B" by then. "a b+c" gives "a+b%2Bc".
        return QUrl::toPercentEncoding(value, " ").replace(' ', '+');
    }

    QByteArray htmlEscape(const QString &text)
    {
        // Double quotes are escaped as well, so the result fits inside a quoted attribute and not
        // just between tags.
        return text.toHtmlEscaped().toUtf8();
    }

    // Serves the first view and the refusals alike; a refused login gets its name back in the
    // field, but not its password. The field names "user" and "password" are the ones the POST
    // branches read with formValue().
    QByteArray loginForm(const QByteArray &action, const QString &user, const QString &message)
    {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Log in</title></head><body>"
               "<p id=\"message\">"
            + htmlEscape(message)
            + "</p>"
              "<form method=\"post\" action=\""
            + action
            + "\">"
              "<input id=\"user\" name=\"user\" value=\""
            + htmlEscape(user)
            + "\"><input id=\"password\" name=\"password\" type=\"password\">"
              "<button id=\"loginButton\" type=\"submit\">Log in</button></form></body></html>";
    }

    bool passwordMatches(FileServer &server, const QString &loginName, const QString &password)
    {
        // Either the account's password or one of its app passwords will do. An empty password is
        // refused first, so an account that has none set cannot be logged in to by leaving the
        // field blank.
        const auto *user = server.userByLogin(loginName);
        return user && !password.isEmpty()
            && (user->password == password || user->appPasswords.contains(password));
    }

    void sendJson(HttpResponse &response, int status, const QJsonObject &object)
    {
        response.status = status;
        response.setBody(
            QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
    }
} // namespace

bool LoginFlowHandler::acceptsAnonymousBody(const HttpRequest &head) const
{
    // Decides from the head alone, before there is a body to look at. A missing Content-Length
    // counts as 0 and passes, one that is no number is refused, and 16384 bytes is the largest
    // length let through. The paths must stay in step with those handle() serves, since these
    // forms are posted by clients that have no login yet.
    bool ok = false;
    const qint64 length = head.headers.value("Content-Length", "0").toLongLong(&ok);
    if (!ok || length > maxFormBytes || head.method != "POST")
        return false;
    return head.path == startPath || head.path == pollPath || head.path.startsWith(flowPrefix)
        || head.path == legacyPath;
}

bool LoginFlowHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    const bool v2 =
        request.path == startPath || request.path == pollPath || request.path.startsWith(flowPrefix);
    if (!v2 && request.path != legacyPath)
        return false;

    // Login flow v1 is answered before the switches are looked at, so neither the error nor the
    // 503 touches it.
    if (request.path == legacyPath) {
        legacyFlowPage(request, response, server);
        return true;
    }
    {
        // The block ends the lock before the v2 steps below, which lock the same non-recursive
        // mutex themselves and would otherwise deadlock.
        QMutexLocker lock(&_mutex);
        if (_unavailable) {
            sendJson(response, 503, QJsonObject{{QStringLiteral("error"), QStringLiteral("maintenance")}});
            return true;
        }
        // The error replaces the answers of the start and poll addresses; the login page stays
        // usable. The 503 above has no such exception and also wins when both are set.
        if (!_error.isEmpty() && !request.path.startsWith(flowPrefix)) {
            sendJson(response, 400, QJsonObject{{QStringLiteral("error"), _error}});
            return true;
        }
    }
    if (request.path == startPath) {
        if (request.method != "POST") {
            response.status = 405;
            return true;
        }
        startFlow(response, server);
    } else if (request.path == pollPath) {
        if (request.method != "POST") {
            response.status = 405;
            return true;
        }
        poll(request, response, server);
    } else {
        // What follows the prefix is the flow id: "/index.php/login/v2/flow/ab12" gives "ab12".
        flowPage(request, response, server, QString::fromUtf8(request.path.mid(flowPrefix.size())));
    }
    return true;
}

// Changes the scheme and nothing else, so host, port and path stay those of the server. The switch
// comes in as an argument because callers read it while they hold the mutex; locking here again
// would deadlock.
QString LoginFlowHandler::baseUrl(FileServer &server, bool forceHttp) const
{
    auto url = server.url();
    if (forceHttp)
        url.setScheme(QStringLiteral("http"));
    return url.toString();
}

void LoginFlowHandler::startFlow(HttpResponse &response, FileServer &server)
{
    QMutexLocker lock(&_mutex);
    Flow flow;
    // Token and id are drawn separately: the client polls with the token, while the login link
    // carries just the id, so the link does not give the token away.
    flow.token = randomHex(32);
    const auto flowId = randomHex(16);
    _flows.insert(flowId, flow);
    // The hash has no order of its own; this list is what lets tokens() answer oldest first.
    _flowOrder.append(flowId);
    const QJsonObject poll{
        {QStringLiteral("token"), flow.token},
        {QStringLiteral("endpoint"), QString(baseUrl(server, _httpEndpoint) + QString::fromLatin1(pollPath))},
    };
    // The login link keeps the server's own scheme even while the poll endpoint is forced to
    // "http".
    const QString login = baseUrl(server, false) + QString::fromLatin1(flowPrefix) + flowId;
    sendJson(response, 200, QJsonObject{{QStringLiteral("poll"), poll}, {QStringLiteral("login"), login}});
}

// Ends with a 404 and an empty JSON list for an unknown token, one not granted yet and one already
// used, so a client cannot tell them apart.
void LoginFlowHandler::poll(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    const auto token = formValue(request.body, QStringLiteral("token"));
    QMutexLocker lock(&_mutex);
    for (auto &flow : _flows) {
        if (flow.token != token || token.isEmpty())
            continue;
        // Counted before the outcome is known, so polls that end in 404 are part of what polls()
        // reports.
        ++flow.polls;
        if (flow.grantedUser.isEmpty() || flow.used)
            break;
        // Set under the same lock as the check above, so of two polls at the same time just one
        // gets the credentials.
        flow.used = true;
        const auto *user = server.userByLogin(flow.grantedUser);
        if (!user)
            break;
        QJsonObject granted{
            {QStringLiteral("server"), baseUrl(server, _httpEndpoint)},
            {QStringLiteral("loginName"), user->loginName},
        };
        // Without the switch, the app password is created here and not when the user logs in, so a
        // flow that nobody polls leaves none behind.
        if (!_omitAppPassword)
            granted.insert(QStringLiteral("appPassword"), server.addAppPassword(user->id));
        sendJson(response, 200, granted);
        return;
    }
    response.status = 404;
    response.setBody("[]", "application/json; charset=utf-8");
}

void LoginFlowHandler::flowPage(
    const HttpRequest &request, HttpResponse &response, FileServer &server, const QString &flowId)
{
    const QByteArray action = server.basePath() + flowPrefix + flowId.toUtf8();
    if (request.method == "GET") {
        QMutexLocker lock(&_mutex);
        // GET checks just that the id exists, so a used link still shows the form; its POST is
        // then refused below.
        if (!_flows.contains(flowId)) {
            response.status = 404;
            response.setBody(
                loginForm(action, {}, QStringLiteral("This login link is not valid.")), "text/html");
            return;
        }
        response.setBody(loginForm(action, request.queryItem(QStringLiteral("user")),
                             QStringLiteral("Connect your desktop client")),
            "text/html; charset=utf-8");
        return;
    }
    if (request.method != "POST") {
        response.status = 405;
        return;
    }
    const auto loginName = formValue(request.body, QStringLiteral("user"));
    const auto password = formValue(request.body, QStringLiteral("password"));
    // The password is checked before the link, so a wrong password on an unknown link gives 403,
    // not 404.
    if (!passwordMatches(server, loginName, password)) {
        response.status = 403;
        response.setBody(
            loginForm(action, loginName, QStringLiteral("Wrong login or password.")), "text/html");
        return;
    }
    QMutexLocker lock(&_mutex);
    auto it = _flows.find(flowId);
    if (it == _flows.end() || it->used) {
        response.status = 404;
        response.setBody(
            loginForm(action, loginName, QStringLiteral("This login link is not valid.")), "text/html");
        return;
    }
    // Hands out nothing yet: this is the state poll() waits for. A second login before that poll
    // replaces the name.
    it->grantedUser = loginName;
    response.setBody("<!DOCTYPE html><html><body><p id=\"message\">Account connected</p></body></html>",
        "text/html; charset=utf-8");
}

void LoginFlowHandler::legacyFlowPage(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    const QByteArray action = server.basePath() + legacyPath;
    if (request.method == "GET") {
        response.setBody(loginForm(action, {}, QStringLiteral("Log in to connect your client")),
            "text/html; charset=utf-8");
        return;
    }
    if (request.method != "POST") {
        response.status = 405;
        return;
    }
    const auto loginName = formValue(request.body, QStringLiteral("user"));
    const auto password = formValue(request.body, QStringLiteral("password"));
    if (!passwordMatches(server, loginName, password)) {
        response.status = 403;
        response.setBody(
            loginForm(action, loginName, QStringLiteral("Wrong login or password.")), "text/html");
        return;
    }
    const auto *user = server.userByLogin(loginName);
    // passwordMatches() has already found this login, so the user is used without another null
    // check. Each successful POST makes a new app password.
    const auto appPassword = server.addAppPassword(user->id);
    response.status = 303;
    // Name and password are encoded so that an "&" or blank in them cannot break up the address:
    // the login name "a&b c" is sent as "user:a%26b+c".
    response.headers.set("Location",
        "bv://login/server:" + server.url().toString().toUtf8() + "&user:" + formEncode(loginName)
            + "&password:" + formEncode(appPassword));
}

void LoginFlowHandler::setHttpEndpoint(bool on)
{
    // Read when an answer is built, so it also changes the granted reply of flows that were
    // started earlier.
    QMutexLocker lock(&_mutex);
    _httpEndpoint = on;
}

void LoginFlowHandler::setOmitAppPassword(bool on)
{
    QMutexLocker lock(&_mutex);
    _omitAppPassword = on;
}

void LoginFlowHandler::setError(const QString &error)
{
    QMutexLocker lock(&_mutex);
    _error = error;
}

void LoginFlowHandler::setUnavailable(bool on)
{
    QMutexLocker lock(&_mutex);
    _unavailable = on;
}

// Needs no password and does not check the name; poll() looks the user up when it answers.
bool LoginFlowHandler::grant(const QString &token, const QString &loginName)
{
    QMutexLocker lock(&_mutex);
    for (auto &flow : _flows) {
        if (flow.token == token) {
            flow.grantedUser = loginName;
            return true;
        }
    }
    return false;
}

QStringList LoginFlowHandler::tokens() const
{
    QMutexLocker lock(&_mutex);
    QStringList result;
    // Flows are not removed, so used tokens stay in the list.
    for (const auto &flowId : _flowOrder)
        result.append(_flows.value(flowId).token);
    return result;
}

int LoginFlowHandler::polls(const QString &token) const
{
    QMutexLocker lock(&_mutex);
    for (const auto &flow : _flows) {
        if (flow.token == token)
            return flow.polls;
    }
    // An unknown token gives the same 0 as one that was not polled yet.
    return 0;
}

} // namespace HVC::TestServer
