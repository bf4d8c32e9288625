// HTTP/1.1 requests and responses as the test server's handlers see them: plain values, no I/O.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>

namespace HVC::TestServer {

// Header fields in arrival order. Names compare case-insensitively (RFC 9110); values are raw bytes.
class HttpHeaders
{
public:
    using Field = QPair<QByteArray, QByteArray>;

    void add(const QByteArray &name, const QByteArray &value) { _fields.append({name, value}); }
    // Replaces every field of that name by one field (appended at the end when new).
    void set(const QByteArray &name, const QByteArray &value);
    void remove(const QByteArray &name);
    bool contains(const QByteArray &name) const;
    // The first field of that name; several fields of one name are not joined.
    QByteArray value(const QByteArray &name, const QByteArray &defaultValue = {}) const;
    const QList<Field> &fields() const { return _fields; }
    bool isEmpty() const { return _fields.isEmpty(); }

private:
    QList<Field> _fields;
};

// One complete request. `path` is the percent-decoded path as bytes (file names are bytes);
// `pathIsValid` is false when the raw path held an encoded "/", a NUL, a bad escape or a "." or
// ".." segment: the server answers such requests with 400 before any handler sees them.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;  // the request target exactly as sent
    QByteArray rawPath; // still percent-encoded, without query
    QByteArray path;    // decoded
    QByteArray query;   // raw, without "?"
    QByteArray version; // "HTTP/1.1" or "HTTP/1.0"
    HttpHeaders headers;
    QByteArray body;
    bool pathIsValid = true;
    bool tls = false;
    // What the TLS peer presented; null without TLS or without a client certificate.
    QSslCertificate clientCertificate;
    quint64 connectionId = 0;
    quint64 sequence = 0; // position in the server's request journal

    // The decoded value of the first query item of that name (form encoding: "+" is a blank).
    QString queryItem(const QString &name) const;
    bool hasQueryItem(const QString &name) const;
};

// One reply. The connection adds "Date", "Content-Length" and "Connection"; a HEAD request gets
// the headers of the reply its handler built, without the body.
struct HttpResponse
{
    int status = 200;
    QByteArray reason; // empty: the standard phrase of the status
    HttpHeaders headers;
    QByteArray body;
    bool closeConnection = false;

    void setBody(const QByteArray &data, const QByteArray &contentType);
    static QByteArray standardReason(int status);
};

// Splits "a/b/c" into its segments, dropping empty ones (so leading, trailing and doubled
// slashes do not count).
QList<QByteArray> pathSegments(const QByteArray &path);
// Percent-encodes every byte except the unreserved characters and "/" (RFC 3986).
QByteArray encodePath(const QByteArray &path);
// Decodes %XX escapes; false when an escape is malformed.
bool decodePercent(const QByteArray &in, QByteArray *out);
// RFC 1123 date in GMT, as HTTP and getlastmodified want it.
QByteArray httpDate(qint64 secondsSinceEpoch);
QByteArray httpDateNow();

} // namespace HVC::TestServer
