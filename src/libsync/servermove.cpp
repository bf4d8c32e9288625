// The rule for following a server that moved.
#include "servermove.h"

#include <QCoreApplication>

namespace HVC {

namespace {
    // Decides whether an account may follow a redirect to a new address, and says why not when it
    // may not. serverMoveRefusal tests in a fixed order: permanent status, web scheme, no step
    // from https down to http, then origin and host. The later tests rely on the earlier ones, so
    // moving one changes what the others let through.
    bool isHttps(const QUrl &url)
    {
        return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    }

    bool isHttp(const QUrl &url)
    {
        return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    }

    bool sameHost(const QUrl &a, const QUrl &b)
    {
        return a.host().compare(b.host(), Qt::CaseInsensitive) == 0;
    }

    bool sameOrigin(const QUrl &a, const QUrl &b)
    {
        // A URL without a port equals one that names the default: https with no port matches https
        // with 443. The default is taken from the first URL alone, because differing schemes fail
        // anyway.
        const int defaultPort = isHttps(a) ? 443 : 80;
        return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && sameHost(a, b)
            && a.port(defaultPort) == b.port(defaultPort);
    }

    QString tr(const char *text)
    {
        return QCoreApplication::translate("ServerMove", text);
    }
} // namespace

bool isPermanentRedirect(int httpStatus)
{
    return httpStatus == 301 || httpStatus == 308;
}

QString serverMoveRefusal(const QUrl &from, const QUrl &to, int httpStatus, ServerMoveKind kind)
{
    if (!isPermanentRedirect(httpStatus))
        return tr("only a permanent redirect moves the account");
    if (!isHttp(to) && !isHttps(to))
        return tr("the new address is not a web address");
    if (isHttps(from) && !isHttps(to))
        return tr("the new address is not encrypted");
    if (sameOrigin(from, to) || (isHttp(from) && isHttps(to) && sameHost(from, to)))
        return {};
    // By now `to` is known to be https when `from` is, so testing `from` covers both ends.
    if (kind == ServerMoveKind::StatusDocument && isHttps(from))
        return {};
    if (kind == ServerMoveKind::StatusDocument)
        return tr("an account on an unencrypted server does not follow it to another server");
    return tr("the account does not move to another server");
}

} // namespace HVC
