// The stock Apache fixture.
#include "apachedav.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

namespace TestSupport {

namespace {

    const QString modulesFolder = QStringLiteral("/usr/lib/apache2/modules");

    QString apacheBinary()
    {
        return QStandardPaths::findExecutable(QStringLiteral("apache2"), {QStringLiteral("/usr/sbin")});
    }

    // Root starts it, as CI does: its children then serve as the web server's user, who must own
    // what they write (the logs, the lock database, the served files).
    bool giveToServerUser(const QString &path, const passwd *user)
    {
        return ::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) == 0;
    }

    QByteArray logValue(const QString &field)
    {
        return field == QLatin1String("-") ? QByteArray() : field.toLatin1();
    }

} // namespace

QString ApacheDav::missing()
{
    if (apacheBinary().isEmpty())
        return QStringLiteral("/usr/sbin/apache2 is not installed (Debian package apache2-bin)");
    if (!QFile::exists(modulesFolder + QStringLiteral("/mod_dav_fs.so")))
        return QStringLiteral("Apache's mod_dav_fs is not installed (Debian package apache2-bin)");
    return {};
}

ApacheDav::ApacheDav(const ApacheDavOptions &options)
    : _options(options)
    // Started by root, the server's children reach its folder as the web server's user, who may
    // not pass a private temporary folder of the test's: the folder is made in /tmp then, itself
    // private to that user.
    , _root(::geteuid() == 0 ? QStringLiteral("/tmp/tolvary-apache-XXXXXX") : QString())
    , _client(std::make_unique<QNetworkAccessManager>())
{
    _why = missing();
    if (!_why.isEmpty())
        return;
    // Both slashes are relied on later: davFolder() appends the path without its last character to
    // the document root, and davUrl() needs the closing slash so that "a.txt" resolves inside the
    // folder rather than in place of its last segment.
    if (!_root.isValid() || !_options.davPath.startsWith('/') || !_options.davPath.endsWith('/')) {
        _why = QStringLiteral("no folder for apache2");
        return;
    }
    const QString root = _root.path();
    if (!QDir().mkpath(davFolder())) {
        _why = QStringLiteral("the served folder could not be made");
        return;
    }
    QFile users(root + QStringLiteral("/users"));
    if (!users.open(QIODevice::WriteOnly)) {
        _why = QStringLiteral("the user file could not be written");
        return;
    }
    // One line in htpasswd form: the name, then the Base64 of the raw SHA-1 digest, not of its hex
    // text. The file is closed before Apache starts, so the line is out of the buffer by then.
    users.write(_options.user + ":{SHA}"
        + QCryptographicHash::hash(_options.password, QCryptographicHash::Sha1).toBase64() + '\n');
    users.close();
    if (::geteuid() == 0) {
        const passwd *user = ::getpwnam("www-data");
        // The temporary folder itself comes first; then, for a davPath of "/a/b/", the loop hands
        // over htdocs/a/b, htdocs/a and htdocs. The next parent is the temporary folder, which no
        // longer matches the prefix, so the walk stops there. A missing user or one failed chown
        // ends it early.
        bool owned = user && giveToServerUser(root, user);
        // Every folder from the document root down to the served one.
        for (QString folder = davFolder(); owned && folder.startsWith(root + QStringLiteral("/htdocs"));
             folder = QFileInfo(folder).path())
            owned = giveToServerUser(folder, user);
        if (!owned) {
            _why = QStringLiteral("no www-data user to run apache2 as");
            return;
        }
    }
    // A free port may be taken by another program before Apache binds it: a few tries.
    for (int attempt = 0; attempt < 3 && !_valid; ++attempt)
        _valid = start(apacheBinary());
}

ApacheDav::~ApacheDav()
{
    // The client goes first, with the connections it kept open. Waiting for the process matters
    // because _root is destroyed after this body and removes the folder that holds the server's
    // logs and pid file.
    _client.reset();
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.terminate();
    if (!_process.waitForFinished(10000)) {
        _process.kill();
        _process.waitForFinished(10000);
    }
}

QByteArray ApacheDav::configuration() const
{
    const QString root = _root.path();
    QByteArray conf;
    auto line = [&conf](const QString &text) { conf += text.toUtf8() + '\n'; };
    line(QStringLiteral("ServerRoot \"%1\"").arg(root));
    line(QStringLiteral("Listen 127.0.0.1:%1").arg(_port));
    line(QStringLiteral("ServerName 127.0.0.1"));
    line(QStringLiteral("PidFile \"%1/apache.pid\"").arg(root));
    line(QStringLiteral("DefaultRuntimeDir \"%1\"").arg(root));
    line(QStringLiteral("Mutex file:%1 default").arg(root));
    line(QStringLiteral("ErrorLog \"%1/error.log\"").arg(root));
    line(QStringLiteral("LogLevel warn"));
    // log() parses this format, so its expression must change with it. A line reads GET /a.txt 200
    // "gzip" "-" "gzip, br", with %U the path without its query and %>s the final status.
    line(QStringLiteral("LogFormat \"%m %U %>s \\\"%{Content-Encoding}o\\\" \\\"%{Range}i\\\" "
                        "\\\"%{Accept-Encoding}i\\\"\" requests"));
    line(QStringLiteral("CustomLog \"%1/access.log\" requests").arg(root));
    QStringList modules{QStringLiteral("mpm_event"), QStringLiteral("authn_core"),
        QStringLiteral("authz_core"), QStringLiteral("authn_file"), QStringLiteral("auth_basic"),
        QStringLiteral("authz_user"), QStringLiteral("dav"), QStringLiteral("dav_fs"),
        QStringLiteral("mime")};
    // AddOutputFilterByType, used further down, belongs to mod_filter, so either compressor needs
    // it.
    if (_options.deflate || _options.brotli)
        modules << QStringLiteral("filter");
    if (_options.deflate)
        modules << QStringLiteral("deflate");
    if (_options.brotli)
        modules << QStringLiteral("brotli");
    for (const QString &m : std::as_const(modules))
        line(QStringLiteral("LoadModule %1_module %2/mod_%1.so").arg(m, modulesFolder));
    // Apache applies these only when root starts it. The name must match the owner the constructor
    // gave the folder to, or the children could not write the lock database.
    if (::geteuid() == 0) {
        line(QStringLiteral("User www-data"));
        line(QStringLiteral("Group www-data"));
    }
    line(QStringLiteral("KeepAlive On"));
    line(QStringLiteral("MaxKeepAliveRequests 0"));
    // Types of its own: nothing is read from the system's configuration.
    line(QStringLiteral("TypesConfig /dev/null"));
    const QString textTypes =
        QStringLiteral("text/plain text/html application/json text/css application/xml");
    // With an empty types file these lines are what gives a file its type; without them the
    // compression filters, chosen by type, would find nothing to match.
    line(QStringLiteral("AddType text/plain .txt"));
    line(QStringLiteral("AddType text/html .html"));
    line(QStringLiteral("AddType application/json .json"));
    line(QStringLiteral("AddType text/css .css"));
    line(QStringLiteral("AddType application/xml .xml"));
    line(QStringLiteral("DavLockDB \"%1/davlock\"").arg(root));
    line(QStringLiteral("DocumentRoot \"%1/htdocs\"").arg(root));
    line(QStringLiteral("<Directory \"%1\">").arg(davFolder()));
    line(QStringLiteral("  Dav On"));
    line(QStringLiteral("  AuthType Basic"));
    line(QStringLiteral("  AuthName dav"));
    line(QStringLiteral("  AuthUserFile \"%1/users\"").arg(root));
    line(QStringLiteral("  Require valid-user"));
    if (_options.brotli)
        line(QStringLiteral("  AddOutputFilterByType BROTLI_COMPRESS %1").arg(textTypes));
    if (_options.deflate)
        line(QStringLiteral("  AddOutputFilterByType DEFLATE %1").arg(textTypes));
    line(QStringLiteral("</Directory>"));
    // A server-wide setting only.
    if (!_options.alterETag.isEmpty()) {
        // Apache refuses to start on a directive that no loaded module knows, so each setting is
        // written only along with its module.
        if (_options.brotli)
            line(QStringLiteral("BrotliAlterETag %1").arg(QString::fromLatin1(_options.alterETag)));
        if (_options.deflate)
            line(QStringLiteral("DeflateAlterETag %1").arg(QString::fromLatin1(_options.alterETag)));
    }
    return conf;
}

bool ApacheDav::start(const QString &binary)
{
    QTcpServer probe; // a free unprivileged port
    if (!probe.listen(QHostAddress::LocalHost)) {
        _why = QStringLiteral("no free port");
        return false;
    }
    // The port is noted for configuration() and url(), then the probe lets go of it, because
    // Apache cannot bind a port that is still being listened on.
    _port = probe.serverPort();
    probe.close();
    QFile file(_root.filePath(QStringLiteral("apache.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        _why = QStringLiteral("the configuration could not be written");
        return false;
    }
    file.write(configuration());
    file.close();

    _process.setProcessChannelMode(QProcess::MergedChannels);
    // Running in the foreground keeps Apache the child of _process; if it detached, the process
    // state would say nothing about the server and the destructor could not end it.
    _process.start(binary, {QStringLiteral("-f"), file.fileName(), QStringLiteral("-DFOREGROUND")});
    // A successful connection is the sign of readiness. When refusals come at once, 200 rounds
    // with 50 ms pauses last about 10 s; with the full 100 ms for each connection attempt, about
    // 30 s.
    for (int i = 0; i < 200 && _process.state() != QProcess::NotRunning; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, _port);
        if (socket.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    QFile errors(_root.filePath(QStringLiteral("error.log")));
    errors.open(QIODevice::ReadOnly);
    _why = QStringLiteral("apache2 did not start: ") + QString::fromUtf8(_process.readAll())
        + QString::fromUtf8(errors.readAll());
    // The process must be over before another attempt, since QProcess does not start a second
    // program while one runs.
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(10000);
    }
    return false;
}

QUrl ApacheDav::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(_port));
}

QUrl ApacheDav::davUrl() const
{
    return url().resolved(QUrl(QString::fromUtf8(_options.davPath)));
}

QString ApacheDav::davFolder() const
{
    // Dropping the closing slash makes "/" give htdocs itself and "/x/" give htdocs/x.
    return _root.path() + QStringLiteral("/htdocs") + QString::fromUtf8(_options.davPath.chopped(1));
}

QByteArray ApacheDav::Reply::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

ApacheDav::Reply ApacheDav::request(const QByteArray &verb, const QByteArray &path, const QByteArray &body,
    const QList<QPair<QByteArray, QByteArray>> &headers)
{
    // The path has to arrive percent-encoded, such as "a%20b.txt", and without a leading slash,
    // which would resolve from the server's root instead of davPath.
    QNetworkRequest request(davUrl().resolved(QUrl::fromEncoded(path)));
    const QByteArray credentials = _options.user + ':' + _options.password;
    request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    // Applied last, so a caller's header replaces one set above, even Authorization. A caller that
    // passes its own Accept-Encoding also gets the body as it was sent, because Qt then leaves
    // decompression to the caller.
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    QNetworkReply *reply = _client->sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Reply result;
    // HTTP error statuses are returned like any other. A connection that fails finishes without a
    // status attribute, whose toInt() is 0, the same status as after a timeout.
    if (reply->isFinished()) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.headers = reply->rawHeaderPairs();
    } else {
        reply->abort();
    }
    reply->deleteLater();
    return result;
}

QList<ApacheLogEntry> ApacheDav::log()
{
    // Apache logs a request once it has answered it: the probe's line comes after the lines of
    // everything answered before it was sent.
    const QByteArray probe = "/.log-probe-" + QByteArray::number(++_probes);
    // Sent without credentials: it is the log line that counts, not the status. The counter gives
    // each probe its own path, so an earlier call's line cannot be taken for this one's.
    QNetworkRequest request(url().resolved(QUrl::fromEncoded(probe)));
    QNetworkReply *reply = _client->get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    reply->deleteLater();

    // Anchored at both ends, so a last line still being written does not match and is picked up by
    // a later reading.
    static const QRegularExpression format(
        QStringLiteral("^(\\S+) (\\S+) (\\d+) \"([^\"]*)\" \"([^\"]*)\" \"([^\"]*)\"$"));
    QList<ApacheLogEntry> entries;
    bool probeSeen = false;
    // The round that finds the probe does not return; the next one waits 200 ms, reads the whole
    // file afresh and returns. Until then the rounds are 20 ms apart, so the wait for the probe
    // lasts about 6 s before giving up.
    for (int wait = 0; wait < 300; ++wait) {
        // Another worker may still be between its answer and its line: once the probe is in, the
        // log is read once more a moment later.
        const bool last = probeSeen;
        if (last)
            QThread::msleep(200);
        entries.clear();
        QFile file(_root.filePath(QStringLiteral("access.log")));
        if (file.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = file.readAll().split('\n');
            for (const QByteArray &text : lines) {
                const auto match = format.match(QString::fromLatin1(text));
                if (!match.hasMatch())
                    continue;
                if (match.captured(2).toLatin1() == probe) {
                    probeSeen = true;
                    continue;
                }
                // Probes of earlier calls are dropped as well, so callers can count entries
                // without allowing for them.
                if (match.captured(2).startsWith(QLatin1String("/.log-probe-")))
                    continue;
                entries.append({match.captured(1).toLatin1(), match.captured(2).toLatin1(),
                    match.captured(3).toInt(), logValue(match.captured(4)), logValue(match.captured(5)),
                    logValue(match.captured(6))});
            }
        }
        if (last)
            return entries;
        if (!probeSeen)
            QThread::msleep(20);
    }
    qWarning("Apache's log never showed the probe %s", probe.constData());
    return entries;
}

} // namespace TestSupport
