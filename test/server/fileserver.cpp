// The project's own file server: WebDAV, status.php and OCS over HTTP/1.1 (and TLS), for tests,
// benchmarks and the demo run. Never part of the shipped program.
#include "fileserver.h"
#include "davhandler.h"
#include "httpconnection.h"
#include "avatarhandler.h"
#include "ocshandlers.h"
#include "statushandler.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

Q_LOGGING_CATEGORY(lcTestServer, "brevora.testserver", QtInfoMsg)

namespace HVC::TestServer {

namespace {
    QJsonObject mergeObjects(QJsonObject base, const QJsonObject &extra)
    {
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            if (it.value().isObject() && base.value(it.key()).isObject())
                base.insert(it.key(), mergeObjects(base.value(it.key()).toObject(), it.value().toObject()));
            else
                base.insert(it.key(), it.value());
        }
        return base;
    }

    QString randomToken(int bytes)
    {
        QByteArray raw(bytes, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
        return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }

    constexpr char sessionCookieName[] = "tv_session";
} // namespace

FileServer::FileServer(QObject *parent)
    : QObject(parent)
    , _wwwAuthenticate(R"(Basic realm="Tolvary test server", charset="UTF-8")")
{
    _handlers.push_back(std::make_unique<StatusHandler>());
    _handlers.push_back(std::make_unique<DavHandler>());
    _handlers.push_back(std::make_unique<AvatarHandler>());
    _handlers.push_back(std::make_unique<OcsCapabilitiesHandler>());
    _handlers.push_back(std::make_unique<OcsUserHandler>());
    _handlers.push_back(std::make_unique<OcsAppPasswordHandler>());
    _handlers.push_back(std::make_unique<OcsDirectEditingHandler>());

    _status = QJsonObject{
        {QStringLiteral("installed"), true},
        {QStringLiteral("maintenance"), false},
        {QStringLiteral("needsDbUpgrade"), false},
        {QStringLiteral("edition"), QString()},
        {QStringLiteral("productname"), QStringLiteral("Tolvary Test Server")},
        {QStringLiteral("extendedSupport"), false},
    };
    _capabilities = QJsonObject{
        {QStringLiteral("core"), QJsonObject{{QStringLiteral("pollinterval"), 60},
                                             {QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav")}}},
        {QStringLiteral("files"), QJsonObject{{QStringLiteral("bigfilechunking"), false},
                                              {QStringLiteral("undelete"), false},
                                              {QStringLiteral("versioning"), false},
                                              {QStringLiteral("blacklisted_files"), QJsonArray{QStringLiteral(".htaccess")}}}},
        {QStringLiteral("checksums"), QJsonObject{{QStringLiteral("supportedTypes"),
                                                   QJsonArray{QStringLiteral("SHA1"), QStringLiteral("MD5"),
                                                              QStringLiteral("SHA256"), QStringLiteral("SHA3-256"),
                                                              QStringLiteral("ADLER32")}},
                                                  {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")}}},
        {QStringLiteral("files_sharing"), QJsonObject{{QStringLiteral("api_enabled"), false}}},
    };
    _directEditing = QJsonObject{{QStringLiteral("editors"), QJsonObject()},
                                 {QStringLiteral("creators"), QJsonObject()}};
    setVersion(QStringLiteral("30.0.2.1"));
}

FileServer::~FileServer()
{
    stop();
}

void FileServer::setTlsConfiguration(const QSslConfiguration &configuration)
{
    _tls = configuration;
}

bool FileServer::start(const QHostAddress &address, quint16 port)
{
    stop();
    if (!_tls.isNull()) {
        auto *ssl = new QSslServer(this);
        QSslConfiguration configuration = _tls;
        if (!_clientAuthorities.isEmpty()) {
            configuration.setCaCertificates(_clientAuthorities);
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        }
        ssl->setSslConfiguration(configuration);
        // A peer that refuses our certificate is a normal test case, not a server failure.
        connect(ssl, &QSslServer::errorOccurred, this, [](QSslSocket *, QAbstractSocket::SocketError e) {
            qCInfo(lcTestServer) << "TLS connection failed:" << e;
        });
        _listener = ssl;
    } else {
        _listener = new QTcpServer(this);
    }
    _listener->setMaxPendingConnections(256);
    connect(_listener, &QTcpServer::pendingConnectionAvailable, this, &FileServer::onNewConnection);
    if (!_listener->listen(address, port)) {
        _errorString = _listener->errorString();
        delete _listener;
        _listener = nullptr;
        return false;
    }
    qCInfo(lcTestServer) << "listening at" << url().toString();
    return true;
}

void FileServer::stop()
{
    if (_listener) {
        _listener->close();
        delete _listener;
        _listener = nullptr;
    }
    const auto connections = _connections;
    _connections.clear();
    for (auto *c : connections)
        delete c;
}

bool FileServer::isListening() const
{
    return _listener && _listener->isListening();
}

quint16 FileServer::port() const
{
    return _listener ? _listener->serverPort() : 0;
}

QUrl FileServer::url() const
{
    QUrl u;
    u.setScheme(_tls.isNull() ? QStringLiteral("http") : QStringLiteral("https"));
    QHostAddress host = _listener ? _listener->serverAddress() : QHostAddress(QHostAddress::LocalHost);
    if (host == QHostAddress::Any || host == QHostAddress::AnyIPv4)
        host = QHostAddress::LocalHost;
    else if (host == QHostAddress::AnyIPv6)
        host = QHostAddress::LocalHostIPv6;
    u.setHost(host.toString());
    u.setPort(port());
    if (!_basePath.isEmpty())
        u.setPath(QString::fromUtf8(_basePath));
    return u;
}

void FileServer::setBasePath(const QByteArray &decodedPath)
{
    _basePath = pathSegments(decodedPath).join('/');
    if (!_basePath.isEmpty())
        _basePath.prepend('/');
}

QUrl FileServer::davUrl(const QString &user) const
{
    QUrl u = url();
    u.setPath(u.path() + QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/'));
    return u;
}

void FileServer::closeConnections()
{
    const auto connections = _connections;
    for (auto *c : connections)
        c->close();
}

void FileServer::onNewConnection()
{
    while (_listener && _listener->hasPendingConnections()) {
        QTcpSocket *socket = _listener->nextPendingConnection();
        if (!socket)
            break;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto *c = new HttpConnection(socket, qobject_cast<QSslSocket *>(socket) != nullptr, this);
        _connections.insert(c);
    }
}

void FileServer::connectionClosed(HttpConnection *connection)
{
    _connections.erase(connection);
}

bool FileServer::setDataDirectory(const QString &directory, QString *error)
{
    if (!QDir().mkpath(directory)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(directory);
        return false;
    }
    _dataDirectory = QDir(directory).absolutePath();
    for (auto &[id, tree] : _trees) {
        if (!tree->setBacking(_dataDirectory + QLatin1Char('/') + id,
                              _dataDirectory + QStringLiteral("/.testserver-metadata-") + id + QStringLiteral(".json"), error))
            return false;
    }
    return true;
}

UserAccount &FileServer::addUser(const QString &id, const QString &password, const QString &displayName)
{
    UserAccount &u = _users[id];
    u.id = id;
    u.loginName = id;
    u.password = password;
    u.displayName = displayName.isEmpty() ? id : displayName;
    tree(id);
    return u;
}

UserAccount *FileServer::user(const QString &id)
{
    const auto it = _users.find(id);
    return it == _users.end() ? nullptr : &it->second;
}

UserAccount *FileServer::userByLogin(const QString &loginName)
{
    for (auto &[id, u] : _users) {
        if (u.loginName == loginName)
            return &u;
    }
    return nullptr;
}

QString FileServer::addAppPassword(const QString &id)
{
    UserAccount *u = user(id);
    if (!u)
        return {};
    const QString pw = randomToken(48);
    u->appPasswords.append(pw);
    return pw;
}

ServerTree &FileServer::tree(const QString &user)
{
    auto &slot = _trees[user];
    if (!slot) {
        slot = std::make_unique<ServerTree>();
        if (!_dataDirectory.isEmpty()) {
            QString error;
            if (!slot->setBacking(_dataDirectory + QLatin1Char('/') + user,
                                  _dataDirectory + QStringLiteral("/.testserver-metadata-") + user + QStringLiteral(".json"), &error))
                qCWarning(lcTestServer) << "cannot back the tree of" << user << error;
        }
    }
    return *slot;
}

void FileServer::setVersion(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    const QString versionString = parts.mid(0, 3).join(QLatin1Char('.'));
    _status.insert(QStringLiteral("version"), version);
    _status.insert(QStringLiteral("versionstring"), versionString);
    _capabilities.insert(QStringLiteral("version"),
                         QJsonObject{{QStringLiteral("major"), parts.value(0).toInt()},
                                     {QStringLiteral("minor"), parts.value(1).toInt()},
                                     {QStringLiteral("micro"), parts.value(2).toInt()},
                                     {QStringLiteral("string"), versionString},
                                     {QStringLiteral("edition"), QString()},
                                     {QStringLiteral("extendedSupport"), false}});
}

void FileServer::mergeCapabilities(const QJsonObject &capabilities)
{
    _capabilities = mergeObjects(_capabilities, capabilities);
}

void FileServer::prependHandler(std::unique_ptr<RequestHandler> handler)
{
    _handlers.insert(_handlers.begin(), std::move(handler));
}

void FileServer::addHandler(std::unique_ptr<RequestHandler> handler)
{
    _handlers.push_back(std::move(handler));
}

std::optional<FileServer::Authentication> FileServer::authenticate(const HttpRequest &request)
{
    const QByteArray header = request.headers.value("Authorization");
    if (!header.isEmpty()) {
        _currentAuthByHeader = true;
        if (!header.startsWith("Basic "))
            return std::nullopt;
        const QByteArray decoded = QByteArray::fromBase64(header.mid(6).trimmed());
        const qsizetype colon = decoded.indexOf(':');
        if (colon < 0)
            return std::nullopt;
        UserAccount *u = userByLogin(QString::fromUtf8(decoded.left(colon)));
        if (!u)
            return std::nullopt;
        const QString password = QString::fromUtf8(decoded.mid(colon + 1));
        if (!u->password.isEmpty() && password == u->password)
            return _currentAuth = Authentication{u->id, {}, false};
        if (u->appPasswords.contains(password))
            return _currentAuth = Authentication{u->id, password, false};
        return std::nullopt;
    }
    const QByteArray cookies = request.headers.value("Cookie");
    for (const auto &part : cookies.split(';')) {
        const QByteArray c = part.trimmed();
        const QByteArray prefix = QByteArray(sessionCookieName) + '=';
        if (_sessionCookies && c.startsWith(prefix)) {
            const auto it = _sessions.constFind(c.mid(prefix.size()));
            if (it != _sessions.constEnd() && user(*it))
                return _currentAuth = Authentication{*it, {}, true};
        }
    }
    return std::nullopt;
}

bool FileServer::requireUser(const HttpRequest &request, HttpResponse &response, Authentication *auth)
{
    const auto a = authenticate(request);
    if (!a) {
        unauthorized(response);
        return false;
    }
    if (auth)
        *auth = *a;
    return true;
}

void FileServer::unauthorized(HttpResponse &response) const
{
    davError(response, 401, "DAV\\Exception\\NotAuthenticated",
             QStringLiteral("No valid credentials were sent for this resource"));
    if (!_wwwAuthenticate.isEmpty())
        response.headers.set("WWW-Authenticate", _wwwAuthenticate);
}

void FileServer::davError(HttpResponse &response, int status, const QByteArray &exception, const QString &message) const
{
    response = HttpResponse();
    response.status = status;
    const QByteArray text = ServerTree::escapeXml(message.toUtf8());
    response.setBody("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://halvane.org/ns/exception\">\n"
                     "  <s:exception>" + ServerTree::escapeXml(exception) + "</s:exception>\n"
                     "  <s:message>" + text + "</s:message>\n"
                     "</d:error>\n",
                     "application/xml; charset=utf-8");
    if (_errorStringHeader)
        response.headers.set("HV-ErrorString", message.toUtf8());
}

ResponsePlan FileServer::process(HttpRequest &request)
{
    ResponsePlan plan;
    request.sequence = _journal.record(request);
    plan.sequence = request.sequence;
    Q_EMIT requestReceived(request.sequence);
    _currentAuth.reset();
    _currentAuthByHeader = false;

    const std::optional<Fault> fault = _faults.take(request);
    if (fault) {
        plan.action = fault->action();
        plan.delayMs = fault->delayMs();
        plan.slowChunkBytes = fault->slowChunkBytes();
        plan.slowIntervalMs = fault->slowIntervalMs();
        plan.midBodyBytes = fault->bytes();
    }

    HttpResponse &response = plan.response;
    if (fault && (plan.action == Fault::Action::Reply || plan.action == Fault::Action::Redirect)) {
        response = fault->response();
    } else if (plan.action != Fault::Action::NoAnswer && plan.action != Fault::Action::CloseBeforeReply) {
        bool handled = false;
        if (!_basePath.isEmpty() && request.path != "*") {
            if (request.path.startsWith(QByteArray(_basePath + '/'))) {
                request.path = request.path.mid(_basePath.size());
            } else {
                davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("Outside of this server"));
                handled = true;
            }
        }
        if (!handled && !request.pathIsValid) {
            davError(response, 400, "DAV\\Exception\\BadRequest", QStringLiteral("Invalid request path"));
            handled = true;
        } else if (!handled && request.method == "OPTIONS" && request.path == "*") {
            response.status = 200;
            response.headers.set("DAV", "1, 3");
            handled = true;
        }
        for (size_t i = 0; !handled && i < _handlers.size(); ++i)
            handled = _handlers[i]->handle(request, response, *this);
        if (!handled)
            davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such endpoint"));
    }

    if (fault) {
        for (const auto &h : fault->extraHeaders().fields())
            response.headers.set(h.first, h.second);
        if (plan.action == Fault::Action::Truncate)
            response.body.truncate(fault->bytes());
        else if (plan.action == Fault::Action::Oversize)
            response.body.append(QByteArray(fault->bytes(), 'x'));
        if (plan.action == Fault::Action::Truncate || plan.action == Fault::Action::Oversize)
            response.headers.remove("Content-Length");
    }
    finishResponse(request, response);
    return plan;
}

void FileServer::finishResponse(const HttpRequest &request, HttpResponse &response)
{
    response.headers.set("Date", httpDateNow());
    if (!response.headers.contains("Server"))
        response.headers.add("Server", "tolvary-testserver");
    if (_sessionCookies && _currentAuth && _currentAuthByHeader && !_currentAuth->viaCookie && response.status < 400) {
        bool hasSession = false;
        for (const auto &part : request.headers.value("Cookie").split(';'))
            hasSession |= _sessions.contains(part.trimmed().mid(qstrlen(sessionCookieName) + 1));
        if (!hasSession) {
            if (_sessions.size() > 10000)
                _sessions.clear();
            const QByteArray token = randomToken(24).toLatin1();
            _sessions.insert(token, _currentAuth->user);
            response.headers.add("Set-Cookie", QByteArray(sessionCookieName) + '=' + token + "; Expires="
                                     + httpDate(QDateTime::currentSecsSinceEpoch() + 24 * 3600)
                                     + "; Path=/; HttpOnly; SameSite=Lax");
        }
    }
}

void FileServer::answered(quint64 sequence, int status)
{
    _journal.setStatus(sequence, status);
}

} // namespace HVC::TestServer
