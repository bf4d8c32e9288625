// Why a server address given on the command line is refused.
#include "addressrefusal.h"

#include "addressuserinfo.h"

#include <QUrl>

#include <algorithm>
#include <optional>

namespace HVC {

namespace {
    constexpr int highestPort = 65535;

    // Characters an address holds as they are (RFC 3986); others are percent-encoded. Characters
    // beyond ASCII are encoded by QUrl itself.
    bool allowedInPart(QChar c, bool queryOrFragment)
    {
        if (c.unicode() > 0x7F)
            return true;
        if (c.isLetterOrNumber())
            return true;
        if (QStringLiteral("-._~!$&'()*+,;=:@/").contains(c))
            return true;
        return queryOrFragment && c == QLatin1Char('?');
    }

    // The first character of the part an address cannot hold as it stands, or a "%" that begins
    // no escape; empty when there is none.
    QString badCharacter(const QString &part, bool queryOrFragment)
    {
        for (qsizetype i = 0; i < part.size(); ++i) {
            const QChar c = part.at(i);
            if (c == QLatin1Char('%')) {
                const auto isHex = [&part](qsizetype at) {
                    return at < part.size() && QStringLiteral("0123456789abcdefABCDEF").contains(part.at(at));
                };
                if (isHex(i + 1) && isHex(i + 2))
                    continue;
                return c;
            }
            if (!allowedInPart(c, queryOrFragment))
                return c;
        }
        return {};
    }

    // Which part of an http or https address without user information is wrong; empty when the
    // parts look valid on their own. Only the host and the port with authorityOnly.
    QString wrongPart(const QString &address, bool authorityOnly)
    {
        const qsizetype authorityStart = address.indexOf(QLatin1String("://")) + 3;
        qsizetype authorityEnd = authorityStart;
        while (authorityEnd < address.size() && !QStringLiteral("/\\?#").contains(address.at(authorityEnd)))
            ++authorityEnd;
        const QString scheme = address.left(authorityStart - 3);
        const QString authority = address.mid(authorityStart, authorityEnd - authorityStart);

        QString host = authority;
        std::optional<QString> port;
        if (authority.startsWith(QLatin1Char('['))) {
            const qsizetype close = authority.indexOf(QLatin1Char(']'));
            const QString rest = close < 0 ? QString() : authority.mid(close + 1);
            if (close < 0 || (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))))
                return QStringLiteral("its host \"%1\" is not a valid host name or address").arg(authority);
            host = authority.left(close + 1);
            if (!rest.isEmpty())
                port = rest.mid(1);
        } else if (const qsizetype colon = authority.indexOf(QLatin1Char(':')); colon >= 0) {
            host = authority.left(colon);
            port = authority.mid(colon + 1);
        }
        if (host.isEmpty())
            return QStringLiteral("it names no host");
        if (port && !port->isEmpty()) {
            const bool digits = std::all_of(port->cbegin(), port->cend(),
                [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
            if (!digits)
                return QStringLiteral("its port \"%1\" is not a number").arg(*port);
            bool ok = false;
            const int number = port->toInt(&ok);
            if (!ok || number > highestPort)
                return QStringLiteral("its port %1 is out of range (1 to %2)").arg(*port).arg(highestPort);
        }
        const QString base = scheme + QStringLiteral("://") + host;
        const QUrl hostOnly(base, QUrl::StrictMode);
        if (!hostOnly.isValid() || hostOnly.host().isEmpty())
            return QStringLiteral("its host \"%1\" is not a valid host name or address").arg(host);
        if (authorityOnly)
            return {};

        const QString rest = address.mid(authorityEnd);
        const qsizetype fragmentAt = rest.indexOf(QLatin1Char('#'));
        const qsizetype queryAt =
            rest.left(fragmentAt < 0 ? rest.size() : fragmentAt).indexOf(QLatin1Char('?'));
        const qsizetype pathEnd = queryAt >= 0 ? queryAt : fragmentAt >= 0 ? fragmentAt : rest.size();
        const qsizetype queryEnd = fragmentAt >= 0 ? fragmentAt : rest.size();
        struct Part
        {
            const char *name;
            qsizetype start;
            qsizetype end;
        };
        const Part parts[] = {{"path", 0, pathEnd}, {"query", queryAt + 1, queryAt >= 0 ? queryEnd : 0},
            {"fragment", fragmentAt + 1, fragmentAt >= 0 ? rest.size() : 0}};
        for (const auto &part : parts) {
            if (part.end <= part.start && part.start > 0)
                continue;
            if (QUrl(base + rest.left(part.end), QUrl::StrictMode).isValid())
                continue;
            const bool queryOrFragment = part.start > 0;
            const QString bad = badCharacter(rest.mid(part.start, part.end - part.start), queryOrFragment);
            if (bad.isEmpty())
                return QStringLiteral("its %1 is not valid").arg(QLatin1String(part.name));
            return QStringLiteral("its %1 holds \"%2\", which an address cannot hold unencoded")
                .arg(QLatin1String(part.name), bad);
        }
        return {};
    }
} // namespace

QString serverAddressRefusal(const QString &value, AddressParsing parsing)
{
    if (parsing == AddressParsing::Strict) {
        const bool blankOrControl = std::any_of(value.cbegin(), value.cend(),
            [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
        if (blankOrControl)
            return QStringLiteral("it holds a blank, a line break or a control character");
    }
    const auto address = addressWithoutUserInfo(value);
    if (!address) {
        return QStringLiteral("its user name and password cannot be told from its host (an \"@\" "
                              "after them, or a character that looks like \"@\" or \":\")");
    }
    const QString noScheme = QStringLiteral("it does not begin with http:// or https://");
    bool valid = false;
    if (parsing == AddressParsing::Strict) {
        const QUrl url(*address, QUrl::StrictMode);
        const bool httpScheme =
            url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
        if (!httpScheme || !address->startsWith(url.scheme() + QLatin1String("://"), Qt::CaseInsensitive))
            return noScheme;
        valid = url.isValid() && !url.host().isEmpty();
    } else {
        if (!address->startsWith(QLatin1String("http://")) && !address->startsWith(QLatin1String("https://")))
            return noScheme;
        // The lenient reading takes a bad port for a path ("https://host:99999" as host "https"),
        // which the wizard would then try.
        if (const auto why = wrongPart(*address, true); !why.isEmpty())
            return why;
        valid = QUrl::fromUserInput(*address).isValid();
    }
    if (valid)
        return {};
    const auto why = wrongPart(*address, false);
    return why.isEmpty() ? QStringLiteral("it names no valid host") : why;
}

} // namespace HVC
