// The project's own file server: WebDAV, status.php and OCS over HTTP/1.1 (and TLS), for tests,
// benchmarks and the demo run. Never part of the shipped program.
#include "fileserver.h"
#include "avatarhandler.h"
#include "connectionlistener.h"
#include "davhandler.h"
#include "httpconnection.h"
#include "loginflowhandler.h"
#include "ocsaccountapps.h"
#include "ocshandlers.h"
#include "statushandler.h"
#include "theminghandler.h"
#include "userlockhandler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Runs an HTTP or HTTPS server whose listener passes accepted descriptors to contexts, on worker
// threads or on the server's own thread, where each becomes a connection. For a request,
// admitBody() judges from the head whether the body is welcome, and process() journals it, applies
// a planned fault, offers it to the handlers in list order under the tree lock and lets
// finishResponse() add the last headers and a session cookie. Accounts with sessions, documents,
// trees and connections each have a mutex, as worker threads share them. The handler list has
// none, so it has to be complete before requests arrive.
Q_LOGGING_CATEGORY(lcTestServer, "brevora.testserver", QtInfoMsg)

namespace HVC::TestServer {

namespace {
    // What a test keeps under a server's address outlives the server (keychain entries named
    // after its URL, above all): a port given out again later in the same test session would
    // hand one test's leftovers to another. The session's servers therefore take each port once,
    // recorded in a bitmap in the session's private folder. False when port was taken before;
    // outside a session every port is new.
    bool claimPortOfSession(quint16 port)
    {
        const QByteArray session = qgetenv("TOLVARY_TEST_SESSION");
        if (session.isEmpty())
            return true;
        const QByteArray path = session + "/server-ports";
        // A file that cannot be opened counts as a new port, so a missing session folder does not
        // keep a server from starting. O_NOFOLLOW refuses a symbolic link in the file's place.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return true;
        bool fresh = true;
        // The lock spans the read and the write, so two test processes cannot both find the same
        // bit clear. Closing the descriptor releases it.
        if (::flock(fd, LOCK_EX) == 0) {
            unsigned char byte = 0;
            // One bit per port: 8081 is bit 1 of byte 1010, as 1010 * 8 = 8080. All 65,536 ports
            // fit in 8,192 bytes.
            const off_t offset = port / 8;
            const unsigned char bit = static_cast<unsigned char>(1u << (port % 8));
            // Reading past the end of the file yields no byte, which means that no port of this
            // group was recorded yet.
            if (::pread(fd, &byte, 1, offset) != 1)
                byte = 0;
            fresh = (byte & bit) == 0;
            byte |= bit;
            if (fresh && ::pwrite(fd, &byte, 1, offset) != 1)
                qCWarning(lcTestServer) << "could not record port" << port << "in" << path;
        }
        ::close(fd);
        return fresh;
    }

    // Descends where both sides hold an object; otherwise the value in extra wins, and arrays are
    // replaced as a whole. Merging {"files": {"undelete": true}} into the capabilities changes
    // that entry and keeps "versioning" beside it.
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
        // The range is filled in 32-bit words, so bytes must be a multiple of 4 or the tail stays
        // uninitialized. 24 bytes are 6 words and give a token of 32 characters.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
        return QString::fromLatin1(
            raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }

    constexpr char sessionCookieName[] = "tv_session";
    // Sessions live a day, as their cookie says; beyond this many the oldest ends first.
    constexpr qint64 sessionLifetimeSecs = 24 * 3600;
    constexpr qsizetype maxSessions = 10000;
    // File handles kept free of connections: the data directory, SQLite, the event loop.
    constexpr int reservedHandles = 64;
    constexpr int firstAcceptBackoffMs = 50;
    constexpr int lastAcceptBackoffMs = 2000;

    // What a request authenticated as, for finishResponse: the request runs on one thread from
    // process() to its end, and one thread serves one request at a time.
    struct RequestAuthentication
    {
        bool authenticated = false;
        FileServer::Authentication auth;
        // True as soon as an Authorization header was sent, even if its credentials were refused;
        // finishResponse() looks at it together with authenticated.
        bool byHeader = false;
    };
    thread_local RequestAuthentication currentRequest;

    // These methods share the tree lock with each other, unless a handler's changesState() asks
    // for exclusive access. A method not named here runs alone.
    bool isSafeMethod(const QByteArray &method)
    {
        return method == "GET" || method == "HEAD" || method == "PROPFIND" || method == "OPTIONS"
            || method == "REPORT" || method == "SEARCH";
    }
} // namespace

FileServer::FileServer(QObject *parent)
    : QObject(parent)
    , _wwwAuthenticate(R"(Basic realm="Tolvary test server", charset="UTF-8")")
{
    _acceptRetry.setSingleShot(true);
    // While the server is paused at its connection limit, the timer must not resume accepting;
    // slotFreed() does that once there is room.
    connect(&_acceptRetry, &QTimer::timeout, this, [this] {
        if (_listener && !_pausedForLimit)
            _listener->resumeAccepting();
    });
    // The first handler to return true answers a request, so the order of this list is an order of
    // precedence.
    _handlers.push_back(std::make_unique<StatusHandler>());
    auto loginFlows = std::make_unique<LoginFlowHandler>();
    // The plain pointer is taken before the move, which leaves the unique_ptr empty. The object
    // stays at its address, owned by _handlers.
    _loginFlows = loginFlows.get();
    _handlers.push_back(std::move(loginFlows));
    auto terms = std::make_unique<OcsTermsOfServiceHandler>();
    _termsOfService = terms.get();
    // The gate refers to a handler that joins the list further down. Moving its unique_ptr does
    // not move the object, so the reference stays good.
    _handlers.push_back(std::make_unique<TermsOfServiceGate>(*_termsOfService));
    // Before the file handlers: it answers LOCK and UNLOCK with "X-User-Lock".
    _handlers.push_back(std::make_unique<UserLockHandler>());
    auto transfers = std::make_unique<TransferHandler>();
    _transfers = transfers.get();
    _handlers.push_back(std::move(transfers));
    _handlers.push_back(std::make_unique<DavHandler>());
    _handlers.push_back(std::make_unique<AvatarHandler>());
    _handlers.push_back(std::make_unique<ThemingHandler>());
    _handlers.push_back(std::make_unique<OcsCapabilitiesHandler>());
    _handlers.push_back(std::make_unique<OcsUserHandler>());
    _handlers.push_back(std::make_unique<OcsAppPasswordHandler>());
    _handlers.push_back(std::make_unique<OcsDirectEditingHandler>());
    _handlers.push_back(std::move(terms));
    auto navigationApps = std::make_unique<NavigationAppsHandler>();
    _navigationApps = navigationApps.get();
    _handlers.push_back(std::move(navigationApps));

    _status = QJsonObject{
        {QStringLiteral("installed"), true},
        {QStringLiteral("maintenance"), false},
        {QStringLiteral("needsDbUpgrade"), false},
        {QStringLiteral("edition"), QString()},
        {QStringLiteral("productname"), QStringLiteral("Tolvary Test Server")},
        {QStringLiteral("extendedSupport"), false},
    };
    _capabilities = QJsonObject{
        {QStringLiteral("core"),
            QJsonObject{{QStringLiteral("pollinterval"), 60},
                {QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav")}}},
        {QStringLiteral("files"),
            QJsonObject{{QStringLiteral("bigfilechunking"), false}, {QStringLiteral("undelete"), false},
                {QStringLiteral("versioning"), false},
                {QStringLiteral("blacklisted_files"), QJsonArray{QStringLiteral(".htaccess")}}}},
        {QStringLiteral("checksums"),
            QJsonObject{
                {QStringLiteral("supportedTypes"),
                    QJsonArray{QStringLiteral("SHA1"), QStringLiteral("MD5"), QStringLiteral("SHA256"),
                        QStringLiteral("SHA3-256"), QStringLiteral("ADLER32")}},
                {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")}}},
        {QStringLiteral("files_sharing"), QJsonObject{{QStringLiteral("api_enabled"), false}}},
    };
    _directEditing =
        QJsonObject{{QStringLiteral("editors"), QJsonObject()}, {QStringLiteral("creators"), QJsonObject()}};
    // Has to follow both assignments above: it inserts the version into _status and _capabilities,
    // and assigning them afterwards would drop it.
    setVersion(QStringLiteral("30.0.2.1"));
}

FileServer::~FileServer()
{
    // Connections hold a pointer to this server, so they and the worker threads have to be gone
    // before its members are destroyed.
    stop();
}

void FileServer::setTlsConfiguration(const QSslConfiguration &configuration)
{
    // start() copies this into _connectionTls, so a change made while listening does not reach
    // that copy before the next start.
    _tls = configuration;
}

bool FileServer::start(const QHostAddress &address, quint16 port)
{
    // A second start() is a restart: the old listener gives up its port first, so the same port
    // can be asked for again.
    stop();
    _connectionTls = _tls;
    // On the server side, VerifyPeer has the client's certificate requested and checked against
    // these authorities. Without any authorities the configuration stays as given.
    if (!_tls.isNull() && !_clientAuthorities.isEmpty()) {
        _connectionTls.setCaCertificates(_clientAuthorities);
        _connectionTls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    }
    // Ports this session gave out before stay held while another is sought, so the system
    // cannot offer them again; a given port (a restart at the same address) is taken as it is.
    std::vector<std::unique_ptr<ConnectionListener>> usedBefore;
    for (;;) {
        _listener = new ConnectionListener(this);
        _listener->setListenBacklogSize(128);
        if (!_listener->listen(address, port)) {
            _errorString = _listener->errorString();
            delete _listener;
            _listener = nullptr;
            return false;
        }
        // The tests run from left to right, so a given port is not recorded in the session's
        // bitmap. After 200 rejected ports the next one is accepted even if it was used before,
        // which ends the search.
        if (port != 0 || usedBefore.size() >= 200 || claimPortOfSession(_listener->serverPort()))
            break;
        // The vector takes ownership and closes the rejected listeners when start() returns. They
        // were not connected to onIncoming(), which happens below for the chosen one.
        usedBefore.emplace_back(_listener);
    }
    connect(_listener, &ConnectionListener::descriptorAccepted, this, &FileServer::onIncoming);
    connect(_listener, &QTcpServer::acceptError, this, &FileServer::onAcceptError);
    QUrl u;
    u.setScheme(_tls.isNull() ? QStringLiteral("http") : QStringLiteral("https"));
    QHostAddress host = _listener->serverAddress();
    if (host == QHostAddress::Any || host == QHostAddress::AnyIPv4)
        host = QHostAddress::LocalHost;
    else if (host == QHostAddress::AnyIPv6)
        host = QHostAddress::LocalHostIPv6;
    u.setHost(host.toString());
    u.setPort(_listener->serverPort());
    _url = u;
    // Connections are reported from the event loop, so none can reach place() before this call has
    // filled _contexts. place() divides by its size and needs at least one entry.
    startWorkers();
    if (_workerCount > 0)
        qCInfo(lcTestServer) << "listening at" << url().toString() << "with" << _workerCount
                             << "worker threads";
    else
        qCInfo(lcTestServer) << "listening at" << url().toString();
    return true;
}

void FileServer::stop()
{
    // Intake ends before the workers do; otherwise a new descriptor could arrive when no context
    // is left to take it.
    if (_listener) {
        _listener->close();
        delete _listener;
        _listener = nullptr;
    }
    _acceptRetry.stop();
    _acceptBackoffMs = 0;
    _pausedForLimit = false;
    // These descriptors were accepted but have no HttpConnection to own them yet, so they have to
    // be closed by hand.
    for (const qintptr fd : _waiting)
        ::close(int(fd));
    _waiting.clear();
    stopWorkers();
    _url = QUrl();
}

void FileServer::startWorkers()
{
    // Without workers, one context on the server's own thread stands in, so place() and
    // stopWorkers() work the same way in both modes.
    if (_workerCount == 0) {
        _contexts.push_back(new QObject(this));
        return;
    }
    for (int i = 0; i < _workerCount; ++i) {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("testserver-worker-%1").arg(i));
        // Made without a parent, because Qt refuses to move an object with a parent to another
        // thread.
        auto *context = new QObject;
        context->moveToThread(thread);
        thread->start();
        // A thread makes its event loop's wake-up handles when it first runs, which on a loaded
        // machine can come after the listener took every free handle: the loop library then
        // aborts the process. Wait for the loop to run before anything is accepted.
        QMetaObject::invokeMethod(
            context, [] {}, Qt::BlockingQueuedConnection);
        _workers.push_back(thread);
        _contexts.push_back(context);
    }
}

void FileServer::stopWorkers()
{
    // Deleting a context deletes its connections, on their thread.
    for (QObject *context : _contexts) {
        // A blocking call to the current thread would wait for itself forever, so a context living
        // here is deleted directly. For the others, connections queued earlier by place() are made
        // first and then deleted with their context.
        if (context->thread() == QThread::currentThread())
            delete context;
        else
            QMetaObject::invokeMethod(
                context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    }
    _contexts.clear();
    for (QThread *thread : _workers) {
        // quit() ends the event loop and wait() lets the thread finish; deleting a QThread that is
        // still running aborts the process.
        thread->quit();
        thread->wait();
        delete thread;
    }
    _workers.clear();
    _nextContext = 0;
}

bool FileServer::isListening() const
{
    return _listener && _listener->isListening();
}

quint16 FileServer::port() const
{
    // 0 means that the server is not listening.
    return _listener ? _listener->serverPort() : 0;
}

QUrl FileServer::url() const
{
    QUrl u = _url;
    // Before start() and after stop() there is no address, so the result is a placeholder on the
    // loopback host with port 0. The base path is added in either case.
    if (u.isEmpty()) {
        u.setScheme(_tls.isNull() ? QStringLiteral("http") : QStringLiteral("https"));
        u.setHost(QHostAddress(QHostAddress::LocalHost).toString());
        u.setPort(0);
    }
    if (!_basePath.isEmpty())
        u.setPath(QString::fromUtf8(_basePath));
    return u;
}

void FileServer::setBasePath(const QByteArray &decodedPath)
{
    // Stored either empty or with a leading slash: the segments "cloud" and "dav" become
    // "/cloud/dav". stripBasePath() and url() rely on this form.
    _basePath = pathSegments(decodedPath).join('/');
    if (!_basePath.isEmpty())
        _basePath.prepend('/');
}

QUrl FileServer::davUrl(const QString &user) const
{
    QUrl u = url();
    // With the base path "/cloud" and the user "alice" the path becomes
    // "/cloud/remote.php/dav/files/alice/".
    u.setPath(u.path() + QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/'));
    return u;
}

int FileServer::connectionCount() const
{
    const QMutexLocker lock(&_connectionsMutex);
    return int(_connections.size());
}

int FileServer::maxConnections() const
{
    // A limit that was set explicitly wins and is not checked against the process's file handles.
    if (_maxConnections > 0)
        return _maxConnections;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 4096;
    // A soft limit of 1024 with 4 workers leaves 1024 - 64 - 16 = 944 connections. The limit is
    // made signed first, since a small one, such as 50, gives a negative number here, which the
    // bounds below raise to 8.
    const qint64 free = qint64(limit.rlim_cur) - reservedHandles - 4 * qint64(_workerCount);
    return int(qBound(qint64(8), free, qint64(4096)));
}

void FileServer::closeConnections()
{
    if (_workers.empty()) {
        std::set<HttpConnection *> connections;
        {
            // The set is copied and the lock released before close() runs on this same thread:
            // connectionClosed() takes the same mutex, which is not recursive, and erases from the
            // set being walked.
            const QMutexLocker lock(&_connectionsMutex);
            connections = _connections;
        }
        for (auto *c : connections)
            c->close();
        return;
    }
    // A connection leaves the set before it is deleted, so each one here is still alive.
    const QMutexLocker lock(&_connectionsMutex);
    // Queued, so each connection closes on its own thread and nothing but the posting happens
    // under the lock.
    for (auto *c : _connections)
        QMetaObject::invokeMethod(c, &HttpConnection::close, Qt::QueuedConnection);
}

void FileServer::onIncoming(qintptr descriptor)
{
    // A successful accept shows that file handles are available again, so the next failure starts
    // from the shortest wait.
    _acceptBackoffMs = 0;
    if (_open.load() >= maxConnections()) {
        // Clients beyond the limit wait in the kernel's queue until a connection closes.
        if (!_pausedForLimit) {
            qCInfo(lcTestServer) << "at the limit of" << maxConnections() << "connections; new ones wait";
            _listener->pauseAccepting();
            _pausedForLimit = true;
        }
        // This descriptor is already accepted, so it is kept and not dropped. slotFreed() places
        // it later, in order of arrival.
        _waiting.push_back(descriptor);
        return;
    }
    place(descriptor);
}

void FileServer::place(qintptr descriptor)
{
    // Counted before the connection exists, because a worker may make it later; otherwise a burst
    // of clients could pass the limit while their connections are still queued. connectionClosed()
    // takes the count back.
    ++_open;
    // Contexts take turns: with three of them, descriptors go to 0, 1, 2 and then 0 again.
    QObject *context = _contexts.at(_nextContext++ % _contexts.size());
    // Runs on the context's thread, as a connection's Qt objects belong to the thread that creates
    // them.
    auto make = [this, descriptor, context] { new HttpConnection(descriptor, this, context); };
    if (context->thread() == QThread::currentThread())
        make();
    else
        QMetaObject::invokeMethod(context, make, Qt::QueuedConnection);
}

void FileServer::slotFreed()
{
    // Descriptors held back go first, and accepting resumes below once none is left, so newcomers
    // cannot overtake them.
    while (!_waiting.empty() && _open.load() < maxConnections()) {
        const qintptr fd = _waiting.front();
        _waiting.pop_front();
        place(fd);
    }
    if (_pausedForLimit && _waiting.empty() && _open.load() < maxConnections() && _listener) {
        _pausedForLimit = false;
        // With a retry pending after a failed accept, the timer resumes accepting when it fires.
        // Its check of _pausedForLimit passes by then, as the flag was cleared just above.
        if (!_acceptRetry.isActive())
            _listener->resumeAccepting();
    }
}

void FileServer::onAcceptError()
{
    // Out of file handles, typically: QTcpServer has paused. Try again later instead of spinning
    // on a listening socket that stays readable, and instead of giving up on every client.
    _acceptBackoffMs =
        _acceptBackoffMs == 0 ? firstAcceptBackoffMs : qMin(2 * _acceptBackoffMs, lastAcceptBackoffMs);
    qCWarning(lcTestServer) << "accepting a connection failed:"
                            << (_listener ? _listener->errorString() : QString()) << "- retrying in"
                            << _acceptBackoffMs << "ms";
    // Failures in a row wait 50, 100, 200, 400, 800, 1600 and then 2000 ms each time. Until the
    // timer fires, clients stay in the kernel's queue.
    _acceptRetry.start(_acceptBackoffMs);
}

void FileServer::connectionOpened(HttpConnection *connection)
{
    const QMutexLocker lock(&_connectionsMutex);
    _connections.insert(connection);
}

void FileServer::connectionClosed(HttpConnection *connection)
{
    {
        const QMutexLocker lock(&_connectionsMutex);
        // A second call for the same connection finds nothing to erase and returns, so _open goes
        // down once per connection.
        if (_connections.erase(connection) == 0)
            return;
    }
    // Lowered before slotFreed() is posted, which would otherwise find the server still full. The
    // call is queued because _waiting and the listener belong to the server's thread, while this
    // may run on a worker.
    --_open;
    QMetaObject::invokeMethod(this, &FileServer::slotFreed, Qt::QueuedConnection);
}

bool FileServer::setDataDirectory(const QString &directory, QString *error)
{
    const QString absolute = QDir(directory).absolutePath();
    // Looked up before mkpath() creates it: the private mode 0700 is meant for a new directory,
    // and one that existed keeps its permissions.
    const bool existed = QFileInfo::exists(absolute);
    if (!QDir().mkpath(absolute)
        || (!existed && ::chmod(QFile::encodeName(absolute).constData(), 0700) != 0)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(directory);
        return false;
    }
    const QMutexLocker lock(&_treesMutex);
    _dataDirectory = absolute;
    // Trees that exist already are backed here, later ones when tree() makes them. For "alice" the
    // files go to "alice" and the metadata to ".testserver-metadata-alice.sqlite" in the data
    // directory. The first failure ends the loop, with earlier trees already backed.
    for (auto &[id, tree] : _trees) {
        if (!tree->setBacking(_dataDirectory + QLatin1Char('/') + id,
                _dataDirectory + QStringLiteral("/.testserver-metadata-") + id + QStringLiteral(".sqlite"),
                error))
            return false;
    }
    return true;
}

UserAccount &FileServer::addUser(const QString &id, const QString &password, const QString &displayName)
{
    UserAccount *u = nullptr;
    {
        const QMutexLocker lock(&_accountsMutex);
        // An existing id is updated, not refused: login name, password and display name are
        // overwritten, while its app passwords stay.
        u = &_users[id];
        u->id = id;
        u->loginName = id;
        u->password = password;
        u->displayName = displayName.isEmpty() ? id : displayName;
    }
    tree(id);
    return *u;
}

UserAccount *FileServer::user(const QString &id)
{
    // The lock covers the lookup, not what the caller later does through the pointer. Null means
    // that the id is unknown.
    const QMutexLocker lock(&_accountsMutex);
    const auto it = _users.find(id);
    return it == _users.end() ? nullptr : &it->second;
}

UserAccount *FileServer::userByLogin(const QString &loginName)
{
    const QMutexLocker lock(&_accountsMutex);
    // Accounts are keyed by id and the login name may differ from it, so this has to search them
    // all.
    for (auto &[id, u] : _users) {
        if (u.loginName == loginName)
            return &u;
    }
    return nullptr;
}

QString FileServer::addAppPassword(const QString &id)
{
    const QMutexLocker lock(&_accountsMutex);
    const auto it = _users.find(id);
    if (it == _users.end())
        return {};
    // Letters and digits, as a server's app passwords are: a client's command line takes a value
    // that starts with "--" for an option, and one in 4,096 of the URL-safe tokens did.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString pw;
    // The array's size includes the closing zero byte, hence the - 1: indexes run from 0 to 61.
    for (int i = 0; i < 64; ++i)
        pw += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    it->second.appPasswords.append(pw);
    return pw;
}

QString FileServer::userOfAppPassword(const QString &appPassword) const
{
    const QMutexLocker lock(&_accountsMutex);
    // An empty result means that no account has this password, and an empty password gets that
    // answer without a search.
    if (appPassword.isEmpty())
        return {};
    for (const auto &[id, u] : _users) {
        if (u.appPasswords.contains(appPassword))
            return id;
    }
    return {};
}

bool FileServer::revokeAppPassword(const QString &id, const QString &appPassword)
{
    const QMutexLocker lock(&_accountsMutex);
    const auto it = _users.find(id);
    // The last test also does the removal. It is reached for a known user and a non-empty
    // password, so in other cases nothing changes.
    if (it == _users.end() || appPassword.isEmpty() || it->second.appPasswords.removeAll(appPassword) == 0)
        return false;
    // Sessions opened with the password end with it. Each is listed twice, by token in _sessions
    // and by order in _sessionsByAge, and has to leave both.
    for (auto s = _sessions.begin(); s != _sessions.end();) {
        if (s->user == id && s->appPassword == appPassword) {
            _sessionsByAge.erase(s->order);
            s = _sessions.erase(s);
        } else {
            ++s;
        }
    }
    return true;
}

ServerTree &FileServer::tree(const QString &user)
{
    const QMutexLocker lock(&_treesMutex);
    auto &slot = _trees[user];
    // The tree is made on first use with the lock held throughout, so two threads asking for the
    // same new user get the same tree. The reference stays good after the lock, since the tree
    // lives on the heap.
    if (!slot) {
        slot = std::make_unique<ServerTree>();
        if (!_dataDirectory.isEmpty()) {
            QString error;
            // A failure is logged and the tree is returned all the same, so the caller has no
            // error to handle.
            if (!slot->setBacking(_dataDirectory + QLatin1Char('/') + user,
                    _dataDirectory + QStringLiteral("/.testserver-metadata-") + user
                        + QStringLiteral(".sqlite"),
                    &error))
                qCWarning(lcTestServer) << "cannot back the tree of" << user << error;
        }
    }
    return *slot;
}

QJsonObject FileServer::statusDocument() const
{
    const QMutexLocker lock(&_documentsMutex);
    return _status;
}

void FileServer::setStatusDocument(const QJsonObject &document)
{
    const QMutexLocker lock(&_documentsMutex);
    _status = document;
}

QJsonObject FileServer::capabilities() const
{
    const QMutexLocker lock(&_documentsMutex);
    return _capabilities;
}

void FileServer::setCapabilities(const QJsonObject &capabilities)
{
    const QMutexLocker lock(&_documentsMutex);
    _capabilities = capabilities;
}

QJsonObject FileServer::directEditing() const
{
    const QMutexLocker lock(&_documentsMutex);
    return _directEditing;
}

void FileServer::setDirectEditing(const QJsonObject &document)
{
    const QMutexLocker lock(&_documentsMutex);
    _directEditing = document;
}

void FileServer::setVersion(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    const QString versionString = parts.mid(0, 3).join(QLatin1Char('.'));
    const QMutexLocker lock(&_documentsMutex);
    _status.insert(QStringLiteral("version"), version);
    _status.insert(QStringLiteral("versionstring"), versionString);
    _capabilities.insert(QStringLiteral("version"),
        QJsonObject{{QStringLiteral("major"), parts.value(0).toInt()},
            {QStringLiteral("minor"), parts.value(1).toInt()},
            {QStringLiteral("micro"), parts.value(2).toInt()}, {QStringLiteral("string"), versionString},
            {QStringLiteral("edition"), QString()}, {QStringLiteral("extendedSupport"), false}});
}

void FileServer::mergeCapabilities(const QJsonObject &capabilities)
{
    const QMutexLocker lock(&_documentsMutex);
    // Read and written under one lock. Calling capabilities() and then setCapabilities() instead
    // could lose a change made in between.
    _capabilities = mergeObjects(_capabilities, capabilities);
}

void FileServer::prependHandler(std::unique_ptr<RequestHandler> handler)
{
    // Goes ahead of the built-in handlers and so can answer a request in their place.
    _handlers.insert(_handlers.begin(), std::move(handler));
}

void FileServer::addHandler(std::unique_ptr<RequestHandler> handler)
{
    _handlers.push_back(std::move(handler));
}

std::optional<FileServer::Authentication> FileServer::authenticate(const HttpRequest &request)
{
    const QByteArray header = request.headers.value("Authorization");
    currentRequest.byHeader = !header.isEmpty();
    // A header that was sent decides alone: with a wrong password in it, a valid session cookie
    // does not help.
    const std::optional<Authentication> auth = header.isEmpty() ? sessionLogin(request) : basicLogin(header);
    // On failure currentRequest.auth keeps whatever an earlier request on this thread left there,
    // so this flag has to be checked before it is read.
    currentRequest.authenticated = auth.has_value();
    if (auth)
        currentRequest.auth = *auth;
    return auth;
}

std::optional<FileServer::Authentication> FileServer::basicLogin(const QByteArray &header)
{
    if (!header.startsWith("Basic "))
        return std::nullopt;
    const QByteArray decoded = QByteArray::fromBase64(header.mid(6).trimmed());
    // The first colon separates the two: "alice:a:b" is the login "alice" with the password "a:b".
    // A login name therefore cannot contain a colon.
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    const QString login = QString::fromUtf8(decoded.left(colon));
    const QString password = QString::fromUtf8(decoded.mid(colon + 1));
    const QMutexLocker lock(&_accountsMutex);
    for (const auto &[id, u] : _users) {
        if (u.loginName != login)
            continue;
        // An account without a password of its own does not accept an empty one; it can be entered
        // with an app password alone.
        if (!u.password.isEmpty() && password == u.password)
            return Authentication{u.id, {}, false};
        // The app password is passed along so that a session opened by this request can be tied to
        // it and end when it is revoked.
        if (u.appPasswords.contains(password))
            return Authentication{u.id, password, false};
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<FileServer::Authentication> FileServer::sessionLogin(const HttpRequest &request)
{
    if (!_sessionCookies)
        return std::nullopt;
    const QByteArray prefix = QByteArray(sessionCookieName) + '=';
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QMutexLocker lock(&_accountsMutex);
    // A client may send several cookies of this name. One that is unknown, expired or revoked is
    // skipped, so it does not hide a good one after it.
    for (const auto &part : request.headers.value("Cookie").split(';')) {
        const QByteArray c = part.trimmed();
        if (!c.startsWith(prefix))
            continue;
        const auto it = _sessions.constFind(c.mid(prefix.size()));
        if (it == _sessions.constEnd() || it->expiresSecs <= now)
            continue;
        // A session is worth no more than the password that opened it.
        const auto u = _users.find(it->user);
        if (u == _users.end()
            || (!it->appPassword.isEmpty() && !u->second.appPasswords.contains(it->appPassword)))
            continue;
        // Marked as coming from a cookie, with no app password, so finishResponse() does not open
        // another session for it.
        return Authentication{it->user, {}, true};
    }
    return std::nullopt;
}

bool FileServer::requireUser(const HttpRequest &request, HttpResponse &response, Authentication *auth)
{
    const auto a = authenticate(request);
    if (!a) {
        // The response is now a complete 401, so a handler that gets false has nothing to add.
        // auth may be null and is written on success alone.
        unauthorized(response);
        return false;
    }
    if (auth)
        *auth = *a;
    return true;
}

void FileServer::unauthorized(HttpResponse &response) const
{
    // davError() replaces the whole response, so the challenge header has to be set after it.
    davError(response, 401, "DAV\\Exception\\NotAuthenticated",
        QStringLiteral("No valid credentials were sent for this resource"));
    if (!_wwwAuthenticate.isEmpty())
        response.headers.set("WWW-Authenticate", _wwwAuthenticate);
}

void FileServer::davError(
    HttpResponse &response, int status, const QByteArray &exception, const QString &message) const
{
    // Starts afresh, so headers and body that a handler had set before the error do not leak into
    // it.
    response = HttpResponse();
    response.status = status;
    const QByteArray text = ServerTree::escapeXml(message.toUtf8());
    response.setBody("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://halvane.org/ns/exception\">\n"
                     "  <s:exception>"
            + ServerTree::escapeXml(exception)
            + "</s:exception>\n"
              "  <s:message>"
            + text
            + "</s:message>\n"
              "</d:error>\n",
        "application/xml; charset=utf-8");
    // The header carries the plain message; XML escaping is for the body.
    if (_errorStringHeader)
        response.headers.set("HV-ErrorString", message.toUtf8());
}

bool FileServer::stripBasePath(HttpRequest &request) const
{
    if (_basePath.isEmpty() || request.path == "*")
        return true;
    // The slash keeps "/cloudy/x" from matching the base path "/cloud". From "/cloud/status.php"
    // the handlers see "/status.php", with its leading slash kept.
    if (!request.path.startsWith(QByteArray(_basePath + '/')))
        return false;
    request.path = request.path.mid(_basePath.size());
    return true;
}

bool FileServer::admitBody(HttpRequest &head, ResponsePlan *refusal)
{
    // The thread may have served another request before, whose login must not count for this one.
    currentRequest.authenticated = false;
    currentRequest.byHeader = false;
    // A fault aimed at the request answers it as the test wants, credentials or not.
    if (authenticate(head) || _faults.targets(head))
        return true;
    // A copy, because stripBasePath() shortens the path, while the journal and process() need it
    // as it was sent.
    HttpRequest below = head;
    if (stripBasePath(below) && below.pathIsValid) {
        for (const auto &h : _handlers) {
            if (h->acceptsAnonymousBody(below))
                return true;
        }
    }
    // A refused request does not go through process(), so it gets its journal entry and signal
    // here. Admitted ones return earlier and are recorded there.
    head.sequence = _journal.record(head);
    refusal->sequence = head.sequence;
    Q_EMIT requestReceived(head.sequence);
    unauthorized(refusal->response);
    // The client may still be sending the body. On a connection kept open those bytes would be
    // read as the next request.
    refusal->response.closeConnection = true;
    finishResponse(head, refusal->response);
    return false;
}

ResponsePlan FileServer::process(HttpRequest &request)
{
    ResponsePlan plan;
    // Recorded before the base path is stripped and before a fault applies, so the journal shows
    // the path as sent, even for a request that gets no answer.
    request.sequence = _journal.record(request);
    plan.sequence = request.sequence;
    Q_EMIT requestReceived(request.sequence);
    currentRequest.authenticated = false;
    currentRequest.byHeader = false;

    const std::optional<Fault> fault = _faults.take(request);
    if (fault) {
        plan.action = fault->action();
        plan.delayMs = fault->delayMs();
        plan.gate = fault->gate();
        plan.slowChunkBytes = fault->slowChunkBytes();
        plan.slowIntervalMs = fault->slowIntervalMs();
        plan.slowBodyOnly = fault->isSlowBodyOnly();
        plan.midBodyBytes = fault->bytes();
        plan.chunked = fault->isChunked();
        plan.chunkBytes = fault->chunkBytes();
        // Chunked transfer marks its own end, so it takes precedence when a fault asks for both.
        plan.untilClose = fault->isUntilClose() && !plan.chunked;
        plan.endlessUnit = fault->endlessUnit();
        plan.unitCount = fault->unitCount();
        plan.unitTail = fault->unitTail();
    }

    HttpResponse &response = plan.response;
    // A canned reply or redirect bypasses the handlers, and so do the two actions excluded below:
    // the tree stays as it was. With other actions the handlers do run, so an upload can take
    // effect though its reply is cut short.
    if (fault && (plan.action == Fault::Action::Reply || plan.action == Fault::Action::Redirect)) {
        response = fault->response();
    } else if (plan.action != Fault::Action::NoAnswer && plan.action != Fault::Action::CloseBeforeReply) {
        bool handled = false;
        if (!stripBasePath(request)) {
            davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("Outside of this server"));
            handled = true;
        }
        if (!handled && !request.pathIsValid) {
            davError(response, 400, "DAV\\Exception\\BadRequest", QStringLiteral("Invalid request path"));
            handled = true;
        } else if (!handled && request.method == "OPTIONS" && request.path == "*") {
            response.status = 200;
            response.headers.set("DAV", "1, 3");
            handled = true;
        }
        if (!handled) {
            // One handler that would change state is enough to need the write lock, even for a
            // GET. It has to be known beforehand, as QReadWriteLock cannot turn a read lock into a
            // write lock.
            bool exclusive = !isSafeMethod(request.method);
            for (size_t i = 0; !exclusive && i < _handlers.size(); ++i)
                exclusive = _handlers[i]->changesState(request);
            if (exclusive)
                _treeLock.lockForWrite();
            else
                _treeLock.lockForRead();
            for (size_t i = 0; !handled && i < _handlers.size(); ++i)
                handled = _handlers[i]->handle(request, response, *this);
            // Observers run before the lock is released, so they see the tree as the answering
            // handler left it. Each handler is told, including the one that answered.
            if (handled) {
                for (const auto &handler : _handlers)
                    handler->observe(request, response, *this);
            }
            _treeLock.unlock();
        }
        if (!handled)
            davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such endpoint"));
    }

    if (fault) {
        // set() replaces a header of the same name, so the fault's value wins over a handler's.
        for (const auto &h : fault->extraHeaders().fields())
            response.headers.set(h.first, h.second);
        // With a body of 100 bytes and bytes() of 40, Truncate leaves 40 bytes and Oversize makes
        // 140 by adding "x" characters.
        if (plan.action == Fault::Action::Truncate)
            response.body.truncate(fault->bytes());
        else if (plan.action == Fault::Action::Oversize)
            response.body.append(QByteArray(fault->bytes(), 'x'));
        else if (plan.action == Fault::Action::Rewrite && !fault->rewriteFrom().isEmpty())
            response.body.replace(fault->rewriteFrom(), fault->rewriteTo());
        // A length set earlier described the unaltered body, or a transfer that is not framed by a
        // length, so it is taken out.
        if (plan.action == Fault::Action::Truncate || plan.action == Fault::Action::Oversize
            || plan.action == Fault::Action::Rewrite || plan.chunked || plan.untilClose)
            response.headers.remove("Content-Length");
    }
    finishResponse(request, response);
    return plan;
}

void FileServer::finishResponse(const HttpRequest &request, HttpResponse &response)
{
    response.headers.set("Date", httpDateNow());
    // A name that a handler or a fault has set stays.
    if (!response.headers.contains("Server"))
        response.headers.add("Server", "tolvary-testserver");
    const Authentication *auth = currentRequest.authenticated ? &currentRequest.auth : nullptr;
    // A session is opened for a login by header that succeeded and was not answered with an error.
    // Requests that no handler authenticated, canned replies among them, get no cookie.
    if (!_sessionCookies || !auth || !currentRequest.byHeader || auth->viaCookie || response.status >= 400)
        return;
    const QByteArray prefix = QByteArray(sessionCookieName) + '=';
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QMutexLocker lock(&_accountsMutex);
    for (const auto &part : request.headers.value("Cookie").split(';')) {
        const QByteArray c = part.trimmed();
        if (c.startsWith(prefix)) {
            const auto it = _sessions.constFind(c.mid(prefix.size()));
            // A client that already sent a live session of this user keeps it. One of another user
            // does not count, so a change of login gets a new cookie.
            if (it != _sessions.constEnd() && it->expiresSecs > now && it->user == auth->user)
                return;
        }
    }
    // The oldest session ends when there are too many; the others stay.
    while (_sessions.size() >= maxSessions && !_sessionsByAge.empty()) {
        _sessions.remove(_sessionsByAge.begin()->second);
        _sessionsByAge.erase(_sessionsByAge.begin());
    }
    const QByteArray token = randomToken(24).toLatin1();
    const quint64 order = ++_sessionCount;
    // Both containers get the session under the same lock; revokeAppPassword() and the eviction
    // above need the order to find one entry from the other.
    _sessions.insert(token, Session{auth->user, auth->appPassword, now + sessionLifetimeSecs, order});
    _sessionsByAge.emplace(order, token);
    response.headers.add("Set-Cookie",
        QByteArray(sessionCookieName) + '=' + token + "; Expires=" + httpDate(now + sessionLifetimeSecs)
            + "; Path=/; HttpOnly; SameSite=Lax");
}

void FileServer::answered(quint64 sequence, int status)
{
    // The journal entry was made when the request came in, before its status was known, so the
    // sequence number links the two.
    _journal.setStatus(sequence, status);
}

} // namespace HVC::TestServer
