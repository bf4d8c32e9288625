// The project's own file server: WebDAV, status.php and OCS over HTTP/1.1 (and TLS), for tests,
// benchmarks and the demo run. Never part of the shipped program.
#pragma once

#include "faulttable.h"
#include "httpmessage.h"
#include "requesthandler.h"
#include "requestjournal.h"
#include "servertree.h"
#include "transferhandler.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QSslConfiguration>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <vector>

class QThread;
class QTimer;

namespace HVC::TestServer {

class ConnectionListener;
class HttpConnection;
class NavigationAppsHandler;
class OcsTermsOfServiceHandler;
class LoginFlowHandler;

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
    QString reportedId;     // the id cloud/user answers; empty: id (a server that mixes up users)
};

// What the connection does with one answered request.
struct ResponsePlan
{
    HttpResponse response;
    Fault::Action action = Fault::Action::Handle;
    int delayMs = 0;
    std::shared_ptr<FaultGate> gate;
    int slowChunkBytes = 0;
    int slowIntervalMs = 0;
    bool slowBodyOnly = false;
    qint64 midBodyBytes = 0;
    bool chunked = false;
    int chunkBytes = 0;
    bool untilClose = false;
    QByteArray endlessUnit;
    qint64 unitCount = -1;
    QByteArray unitTail;
    quint64 sequence = 0;
};

// Listens on one address (127.0.0.1 and a free port by default) and owns its users, their file
// trees, the request journal, the fault table and the endpoint handlers. Tests use it in-process,
// where everything (every call, every request it serves) runs on the thread that owns it:
//   FileServer server;
//   server.addUser("alice", "secret");
//   server.tree("alice").putFile("A/a.txt", "hello");
//   QVERIFY(server.start());
//   ... requests to server.url() / server.davUrl("alice") ...
// With worker threads (setWorkerThreads() before start(), as the executable does) each connection
// lives on one worker and its requests are processed there. Handlers then run under the tree
// lock, shared for GET, HEAD, PROPFIND, OPTIONS, REPORT and SEARCH and exclusive for every other
// method, so a handler written for one thread stays correct; bodies are read and answers sent
// outside it. Users, sessions, journal and faults have locks of their own. Configure the server
// (users, handlers, documents, limits) before start() when it has workers.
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
    void requireClientCertificate(const QList<QSslCertificate> &authorities)
    {
        _clientAuthorities = authorities;
    }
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
    int connectionCount() const;
    // Closes every open connection (keep-alive ones included) without stopping to listen.
    void closeConnections();

    // Threads that serve connections, from the next start() on; 0 (the default) serves them on
    // the server's own thread.
    void setWorkerThreads(int count) { _workerCount = qMax(0, count); }
    int workerThreads() const { return _workerCount; }
    // At most this many open connections; further clients wait until one closes. 0 (the
    // default) derives the limit from the process's file-handle limit.
    void setMaxConnections(int count) { _maxConnections = qMax(0, count); }
    int maxConnections() const;
    // A connection with no request in progress and nothing to send is closed after the idle
    // time-out; one that stops sending in the middle of a request, or takes longer than the
    // request time-out for a request head, gets 408 and is closed. Milliseconds.
    void setIdleTimeout(int milliseconds) { _idleTimeoutMs = qMax(1, milliseconds); }
    int idleTimeout() const { return _idleTimeoutMs; }
    void setRequestTimeout(int milliseconds) { _requestTimeoutMs = qMax(1, milliseconds); }
    int requestTimeout() const { return _requestTimeoutMs; }
    // The lock under which requests do their tree work; code that changes a tree of a server
    // with workers while it serves takes it for writing.
    QReadWriteLock &treeLock() { return _treeLock; }

    // Users and their files. A data directory makes every tree (also of users added later) live
    // on disk below DIR/<user> (0700), with the metadata in DIR/.testserver-metadata-<user>.sqlite
    // (0600) and uploads in progress in DIR/.testserver-staging-<user>.
    bool setDataDirectory(const QString &directory, QString *error = nullptr);
    UserAccount &addUser(const QString &id, const QString &password, const QString &displayName = {});
    UserAccount *user(const QString &id);
    UserAccount *userByLogin(const QString &loginName);
    // Creates a random app password for the user and returns it.
    QString addAppPassword(const QString &id);
    // Removes the app password and ends every session it opened; false when the user has none such.
    bool revokeAppPassword(const QString &id, const QString &appPassword);
    // The id of the user who holds the app password; empty when nobody does.
    QString userOfAppPassword(const QString &appPassword) const;
    ServerTree &tree(const QString &user);
    // The terms-of-service app and the navigation apps, to switch and fill (see ocsaccountapps.h).
    OcsTermsOfServiceHandler &termsOfService() { return *_termsOfService; }
    NavigationAppsHandler &navigationApps() { return *_navigationApps; }
    // Login flows v2 and v1 of the web interface (see loginflowhandler.h).
    LoginFlowHandler &loginFlows() { return *_loginFlows; }

    FaultTable &faults() { return _faults; }
    // Conflict headers, direct downloads and asynchronous completion.
    TransferHandler &transfers() { return *_transfers; }
    RequestJournal &journal() { return _journal; }

    // Documents the endpoints serve. Version-like capability values are JSON strings.
    QJsonObject statusDocument() const;
    void setStatusDocument(const QJsonObject &document);
    // "30.0.2.1": sets status.php's version and versionstring and the capabilities' version.
    void setVersion(const QString &version);
    QJsonObject capabilities() const;
    void setCapabilities(const QJsonObject &capabilities);
    // Merges objects key by key (later handlers announce their features this way).
    void mergeCapabilities(const QJsonObject &capabilities);
    QJsonObject directEditing() const;
    void setDirectEditing(const QJsonObject &document);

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
    void davError(
        HttpResponse &response, int status, const QByteArray &exception, const QString &message) const;

    // For the connections, on their thread: handles one complete request.
    ResponsePlan process(HttpRequest &request);
    // For the connections: whether the body of a request whose head is complete may be read.
    // A request with a body and without valid credentials is refused (the plan's 401) unless a
    // handler takes anonymous bodies there, so no stranger makes the server read megabytes.
    bool admitBody(HttpRequest &head, ResponsePlan *refusal);
    quint64 nextConnectionId() { return ++_connectionIds; }
    void answered(quint64 sequence, int status);
    void connectionOpened(HttpConnection *connection);
    void connectionClosed(HttpConnection *connection);
    // The configuration new connections use; set by start().
    QSslConfiguration connectionTlsConfiguration() const { return _connectionTls; }

Q_SIGNALS:
    void requestReceived(quint64 sequence);

private:
    struct Session
    {
        QString user;
        QString appPassword; // the one that opened it; empty for the main password
        qint64 expiresSecs = 0;
        quint64 order = 0;
    };

    void onIncoming(qintptr descriptor);
    void place(qintptr descriptor);
    void slotFreed();
    void onAcceptError();
    void finishResponse(const HttpRequest &request, HttpResponse &response);
    bool stripBasePath(HttpRequest &request) const;
    std::optional<Authentication> basicLogin(const QByteArray &authorization);
    std::optional<Authentication> sessionLogin(const HttpRequest &request);
    void startWorkers();
    void stopWorkers();

    ConnectionListener *_listener = nullptr;
    QSslConfiguration _tls;
    QSslConfiguration _connectionTls;
    QList<QSslCertificate> _clientAuthorities;
    QString _errorString;
    QUrl _url; // computed by start(), read by handlers on any thread

    // Connections: created and deleted on their own thread, counted here.
    mutable QMutex _connectionsMutex;
    std::set<HttpConnection *> _connections;
    std::atomic<quint64> _connectionIds{0};
    std::atomic<int> _open{0};
    std::deque<qintptr> _waiting; // accepted beyond the connection limit, served in order
    bool _pausedForLimit = false;
    // A member, made with the server: it outlives every accept error and every stop.
    QTimer _acceptRetry{this};
    int _acceptBackoffMs = 0;
    int _workerCount = 0;
    int _maxConnections = 0;
    int _idleTimeoutMs = 60000;
    int _requestTimeoutMs = 60000;
    // One context object per thread that serves connections; connections are its children.
    std::vector<QThread *> _workers;
    std::vector<QObject *> _contexts;
    size_t _nextContext = 0;

    QReadWriteLock _treeLock;
    mutable QMutex _accountsMutex; // users' passwords and the sessions
    mutable QMutex _treesMutex;
    mutable QMutex _documentsMutex;
    std::map<QString, UserAccount> _users;
    std::map<QString, std::unique_ptr<ServerTree>> _trees;
    QString _dataDirectory;
    QByteArray _basePath;

    FaultTable _faults;
    RequestJournal _journal;
    std::vector<std::unique_ptr<RequestHandler>> _handlers;
    // Owned by _handlers.
    OcsTermsOfServiceHandler *_termsOfService = nullptr;
    LoginFlowHandler *_loginFlows = nullptr;
    NavigationAppsHandler *_navigationApps = nullptr;
    TransferHandler *_transfers = nullptr;
    size_t _standardHandlersStart = 0;

    QJsonObject _status;
    QJsonObject _capabilities;
    QJsonObject _directEditing;
    QByteArray _wwwAuthenticate;
    bool _sessionCookies = true;
    bool _errorStringHeader = false;
    qint64 _maxBodySize = qint64(1) << 31;
    QHash<QByteArray, Session> _sessions;
    std::map<quint64, QByteArray> _sessionsByAge;
    quint64 _sessionCount = 0;
};

} // namespace HVC::TestServer
