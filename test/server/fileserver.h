// The project's own file server: WebDAV, status.php and OCS over HTTP/1.1 (and TLS), for tests,
// benchmarks and the demo run. Never part of the shipped program.
#pragma once

#include "faulttable.h"
#include "httpmessage.h"
#include "requesthandler.h"
#include "requestjournal.h"
#include "servertree.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>

#include <map>
#include <set>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;

namespace HVC::TestServer {

class HttpConnection;

// One account of the server. `loginName` is what Basic authentication sends; `id` is the user id
// in WebDAV paths (the same unless a test makes them differ).
struct UserAccount
{
    QString id;
    QString loginName;
    QString password;
    QString displayName;
    QString email;
    QStringList appPasswords;
    qint64 quotaBytes = -3; // -3: unlimited, as the quota properties say it
    QByteArray avatar;      // image bytes; empty: a built-in picture
};

// What the connection does with one answered request.
struct ResponsePlan
{
    HttpResponse response;
    Fault::Action action = Fault::Action::Handle;
    int delayMs = 0;
    int slowChunkBytes = 0;
    int slowIntervalMs = 0;
    qint64 midBodyBytes = 0;
    quint64 sequence = 0;
};

// Listens on one address (127.0.0.1 and a free port by default) and owns its users, their file
// trees, the request journal, the fault table and the endpoint handlers. Lives on one thread;
// every call, and every request it serves, runs there. Tests use it in-process:
//   FileServer server;
//   server.addUser("alice", "secret");
//   server.tree("alice").putFile("A/a.txt", "hello");
//   QVERIFY(server.start());
//   ... requests to server.url() / server.davUrl("alice") ...
class FileServer : public QObject
{
    Q_OBJECT
public:
    struct Authentication
    {
        QString user;
        QString appPassword; // the app password used, empty for the main password or a cookie
        bool viaCookie = false;
    };

    // Registers the standard handlers: status, WebDAV files, avatars and the OCS endpoints.
    explicit FileServer(QObject *parent = nullptr);
    ~FileServer() override;

    // TLS for the next start(); an empty configuration means plain HTTP.
    void setTlsConfiguration(const QSslConfiguration &configuration);
    // With TLS, from the next start() on: refuse the handshake of a client that presents no
    // certificate issued by one of these authorities (none: no client certificate is asked for).
    void requireClientCertificate(const QList<QSslCertificate> &authorities) { _clientAuthorities = authorities; }
    bool start(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    void stop();
    bool isListening() const;
    QString errorString() const { return _errorString; }
    quint16 port() const;
    // Serves everything below a path prefix such as "/sub" (none by default), as a server
    // installed in a sub-folder of its host. Requests outside it get 404.
    void setBasePath(const QByteArray &decodedPath);
    QByteArray basePath() const { return _basePath; }
    // "http://127.0.0.1:PORT" (https with TLS) plus the base path, without a trailing slash.
    QUrl url() const;
    QUrl davUrl(const QString &user) const;
    int connectionCount() const { return int(_connections.size()); }
    // Closes every open connection (keep-alive ones included) without stopping to listen.
    void closeConnections();

    // Users and their files. A data directory makes every tree (also of users added later) live
    // on disk below DIR/<user>, with the metadata in DIR/.testserver-metadata-<user>.json.
    bool setDataDirectory(const QString &directory, QString *error = nullptr);
    UserAccount &addUser(const QString &id, const QString &password, const QString &displayName = {});
    UserAccount *user(const QString &id);
    UserAccount *userByLogin(const QString &loginName);
    // Creates a random app password for the user and returns it.
    QString addAppPassword(const QString &id);
    ServerTree &tree(const QString &user);

    FaultTable &faults() { return _faults; }
    RequestJournal &journal() { return _journal; }

    // Documents the endpoints serve. Version-like capability values are JSON strings.
    QJsonObject statusDocument() const { return _status; }
    void setStatusDocument(const QJsonObject &document) { _status = document; }
    // "30.0.2.1": sets status.php's version and versionstring and the capabilities' version.
    void setVersion(const QString &version);
    QJsonObject capabilities() const { return _capabilities; }
    void setCapabilities(const QJsonObject &capabilities) { _capabilities = capabilities; }
    // Merges objects key by key (later handlers announce their features this way).
    void mergeCapabilities(const QJsonObject &capabilities);
    QJsonObject directEditing() const { return _directEditing; }
    void setDirectEditing(const QJsonObject &document) { _directEditing = document; }

    // Authentication behaviour.
    void setWwwAuthenticate(const QByteArray &challenge) { _wwwAuthenticate = challenge; }
    QByteArray wwwAuthenticate() const { return _wwwAuthenticate; }
    void setSessionCookies(bool on) { _sessionCookies = on; }
    // Adds "HV-ErrorString" with the message to every WebDAV error reply.
    void setErrorStringHeader(bool on) { _errorStringHeader = on; }
    void setMaxBodySize(qint64 bytes) { _maxBodySize = bytes; }
    qint64 maxBodySize() const { return _maxBodySize; }

    // Handlers are asked in order: prepended ones before the standard ones, added ones after.
    void prependHandler(std::unique_ptr<RequestHandler> handler);
    void addHandler(std::unique_ptr<RequestHandler> handler);

    // For handlers: Basic authentication (login name with password or app password), or the
    // session cookie when no Authorization header is sent. Wrong credentials never fall back to
    // the cookie.
    std::optional<Authentication> authenticate(const HttpRequest &request);
    // Authenticates, or fills a 401 reply and returns false.
    bool requireUser(const HttpRequest &request, HttpResponse &response, Authentication *auth = nullptr);
    void unauthorized(HttpResponse &response) const;
    // A WebDAV error document ("d:error" with "s:exception" and "s:message").
    void davError(HttpResponse &response, int status, const QByteArray &exception, const QString &message) const;

    // For the connections: handles one complete request.
    ResponsePlan process(HttpRequest &request);
    quint64 nextConnectionId() { return ++_connectionIds; }
    void answered(quint64 sequence, int status);
    void connectionClosed(HttpConnection *connection);

Q_SIGNALS:
    void requestReceived(quint64 sequence);

private:
    void onNewConnection();
    void finishResponse(const HttpRequest &request, HttpResponse &response);

    QTcpServer *_listener = nullptr;
    QSslConfiguration _tls;
    QList<QSslCertificate> _clientAuthorities;
    QString _errorString;
    std::set<HttpConnection *> _connections;
    quint64 _connectionIds = 0;

    std::map<QString, UserAccount> _users;
    std::map<QString, std::unique_ptr<ServerTree>> _trees;
    QString _dataDirectory;
    QByteArray _basePath;

    FaultTable _faults;
    RequestJournal _journal;
    std::vector<std::unique_ptr<RequestHandler>> _handlers;
    size_t _standardHandlersStart = 0;

    QJsonObject _status;
    QJsonObject _capabilities;
    QJsonObject _directEditing;
    QByteArray _wwwAuthenticate;
    bool _sessionCookies = true;
    bool _errorStringHeader = false;
    qint64 _maxBodySize = qint64(1) << 31;
    QHash<QByteArray, QString> _sessions;
    std::optional<Authentication> _currentAuth; // of the request being processed
    bool _currentAuthByHeader = false;
};

} // namespace HVC::TestServer
