// HTTP/1.1 requests and responses as the test server's handlers see them: plain values, no I/O.
#include "httpmessage.h"

#include <QDateTime>
#include <QUrlQuery>

#include <cstring>
#include <ctime>

namespace HVC::TestServer {

// Header fields sit in one ordered list that is searched linearly without regard to case, so a
// lookup returns the first match while a removal takes out each match. Replies depend on that list
// too, since setting a body also sets its content type there. The free functions turn raw request
// bytes into path segments or decoded bytes, encode paths for output and format HTTP dates. Apart
// from the date cache, which each thread keeps for itself, the functions share no state.
void HttpHeaders::set(const QByteArray &name, const QByteArray &value)
{
    remove(name);
    add(name, value);
}

void HttpHeaders::remove(const QByteArray &name)
{
    _fields.removeIf([&](const Field &f) { return f.first.compare(name, Qt::CaseInsensitive) == 0; });
}

bool HttpHeaders::contains(const QByteArray &name) const
{
    for (const auto &f : _fields) {
        if (f.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray HttpHeaders::value(const QByteArray &name, const QByteArray &defaultValue) const
{
    // A field that is present but empty returns its empty value; the default is used only when no
    // field has the name.
    for (const auto &f : _fields) {
        if (f.first.compare(name, Qt::CaseInsensitive) == 0)
            return f.second;
    }
    return defaultValue;
}

QString HttpRequest::queryItem(const QString &name) const
{
    QString q = QString::fromUtf8(query);
    // The blanks must be put in before the percent-decoding: "a+b%2Bc" becomes "a b%2Bc" and then
    // "a b+c", whereas the reverse order would lose the escaped plus. A missing item gives an
    // empty string, as an empty one does; hasQueryItem() tells them apart.
    q.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrlQuery(q).queryItemValue(name, QUrl::FullyDecoded);
}

bool HttpRequest::hasQueryItem(const QString &name) const
{
    return QUrlQuery(QString::fromUtf8(query)).hasQueryItem(name);
}

void HttpResponse::setBody(const QByteArray &data, const QByteArray &contentType)
{
    body = data;
    // set() rather than add(), so a second call replaces the type instead of leaving two fields.
    headers.set("Content-Type", contentType);
}

QByteArray HttpResponse::standardReason(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Content";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal FileServer Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 507:
        return "Insufficient Storage";
    default:
        // A code without an entry above still gets a non-empty phrase.
        return "Status";
    }
}

QList<QByteArray> pathSegments(const QByteArray &path)
{
    QList<QByteArray> out;
    // "/a//b/" splits into "", "a", "", "b", "" and yields "a" and "b"; both "" and "/" yield an
    // empty list.
    for (const auto &s : path.split('/')) {
        if (!s.isEmpty())
            out.append(s);
    }
    return out;
}

QByteArray encodePath(const QByteArray &path)
{
    // The input must be unescaped, because "%" is encoded as well: "a b/c" gives "a%20b/c", but
    // "a%20b" would give "a%2520b".
    return path.toPercentEncoding("/");
}

bool decodePercent(const QByteArray &in, QByteArray *out)
{
    // The output is emptied before the input is read, so the two must not be the same array. After
    // a failure it holds the bytes decoded up to the bad escape.
    out->clear();
    out->reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '%') {
            out->append(c);
            continue;
        }
        // Both digits must lie inside the input: with "%41" the index 0 + 2 is below the size 3,
        // while "%4" has size 2 and is refused.
        if (i + 2 >= in.size())
            return false;
        const int hi = hex(in.at(i + 1));
        const int lo = hex(in.at(i + 2));
        if (hi < 0 || lo < 0)
            return false;
        // "%2F" gives 2 * 16 + 15 = 47, the slash, which can no longer be told from a separator in
        // the decoded bytes.
        out->append(char(hi * 16 + lo));
        i += 2;
    }
    return true;
}

QByteArray httpDate(qint64 secondsSinceEpoch)
{
    static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *months[] = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = time_t(secondsSinceEpoch);
    struct tm tm;
    // The reentrant variant fills a local struct, so threads formatting dates at once do not
    // overwrite each other's result.
    gmtime_r(&t, &tm);
    // Written by hand: this runs for every entry of every listing.
    char buf[30];
    auto two = [](char *p, int v) {
        p[0] = char('0' + v / 10);
        p[1] = char('0' + v % 10);
    };
    memcpy(buf, days[tm.tm_wday], 3);
    buf[3] = ',';
    buf[4] = ' ';
    two(buf + 5, tm.tm_mday);
    buf[7] = ' ';
    memcpy(buf + 8, months[tm.tm_mon], 3);
    buf[11] = ' ';
    const int year = tm.tm_year + 1900;
    // The year goes out as two pairs of digits: 1970 is written as 19 and then 70.
    two(buf + 12, (year / 100) % 100);
    two(buf + 14, year % 100);
    buf[16] = ' ';
    two(buf + 17, tm.tm_hour);
    buf[19] = ':';
    two(buf + 20, tm.tm_min);
    buf[22] = ':';
    two(buf + 23, tm.tm_sec);
    memcpy(buf + 25, " GMT", 4);
    // The layout is fixed at 29 bytes and buf has no terminating NUL, so the length must be
    // passed. Second 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
    return QByteArray(buf, 29);
}

QByteArray httpDateNow()
{
    // Formatting a date per reply shows in benchmarks; one per second is enough.
    thread_local qint64 cachedSecond = -1;
    thread_local QByteArray cached;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Comparing for inequality also refreshes the text when the clock is set back.
    if (now != cachedSecond) {
        cachedSecond = now;
        cached = httpDate(now);
    }
    return cached;
}

} // namespace HVC::TestServer
