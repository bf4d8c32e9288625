// A stock Apache with mod_dav on loopback, started as a process of its own with a configuration,
// served folder, logs, lock and pid in a private temporary folder: the server nobody here wrote,
// for the tests and benchmarks that hold the program (or a floor) against it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

namespace TestSupport {

struct ApacheDavOptions
{
    // The one user, with Basic authorization.
    QByteArray user = "alice";
    QByteArray password = "secret";
    // Where the WebDAV folder is in the URL, with slashes at both ends: "/" is the document
    // root; "/remote.php/dav/files/alice/" is where the program's accounts look for it.
    QByteArray davPath = "/";
    // Replies compressed as an administrator turns it on for text: gzip by mod_deflate, br by
    // mod_brotli (chosen first when the client takes both), for the types of .txt, .html,
    // .json, .css and .xml files; other files go out as they are.
    bool deflate = false;
    bool brotli = false;
    // What the compressing modules do to a compressed reply's ETag (their AlterETag setting):
    // empty for Apache's default, which adds "-gzip" or "-br"; "NoChange" keeps the file's tag,
    // "Remove" sends none, and a download without a tag then fails as a proxy that drops it does.
    QByteArray alterETag;
};

// One request as the server logged it.
struct ApacheLogEntry
{
    QByteArray method;
    QByteArray path;
    int status = 0;
    // The reply's Content-Encoding, and the request's Range and Accept-Encoding; empty when absent.
    QByteArray contentEncoding;
    QByteArray range;
    QByteArray acceptEncoding;
};

// The process runs while the object lives; it is ended by its own id. Main thread only.
class ApacheDav
{
public:
    explicit ApacheDav(const ApacheDavOptions &options = {});
    ~ApacheDav();
    ApacheDav(const ApacheDav &) = delete;
    ApacheDav &operator=(const ApacheDav &) = delete;

    // Why no Apache can be started here (the binary or mod_dav_fs is not installed); empty
    // when one can.
    static QString missing();

    [[nodiscard]] bool isValid() const { return _valid; }
    [[nodiscard]] QString why() const { return _why; }
    // "http://127.0.0.1:<port>/".
    [[nodiscard]] QUrl url() const;
    [[nodiscard]] QUrl davUrl() const;
    // The folder on disk the WebDAV folder serves.
    [[nodiscard]] QString davFolder() const;

    struct Reply
    {
        int status = 0; // 0: no answer
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        [[nodiscard]] QByteArray header(const QByteArray &name) const;
    };
    // A request to the WebDAV folder as a plain client sends it, with the user's credentials;
    // path is relative to the folder. Waits for the answer (at most 30 s).
    Reply request(const QByteArray &verb, const QByteArray &path, const QByteArray &body = {},
        const QList<QPair<QByteArray, QByteArray>> &headers = {});

    // Every request logged so far, once a request sent now is logged too: nothing answered
    // before the call is missing.
    QList<ApacheLogEntry> log();

private:
    bool start(const QString &binary);
    QByteArray configuration() const;

    ApacheDavOptions _options;
    QTemporaryDir _root;
    QProcess _process;
    std::unique_ptr<QNetworkAccessManager> _client;
    quint16 _port = 0;
    int _probes = 0;
    bool _valid = false;
    QString _why = QStringLiteral("apache2 could not be set up");
};

} // namespace TestSupport
