// User information taken out of server addresses.
#include "addressuserinfo.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <utility>

namespace HVC {

namespace {
    const QString encodedAt = QStringLiteral("%40");

    // Characters a URL parser folds into "@" or ":" (their compatibility forms: fullwidth, small
    // and vertical forms) and those a person reads as one; the ASCII characters themselves are not.
    bool looksLikeAtOrColon(char32_t c)
    {
        if (c == U'@' || c == U':')
            return false;
        static constexpr char32_t confusables[] = {U'\u02D0', U'\u02F8', U'\u0589', U'\u05C3', U'\u0703',
            U'\u0704', U'\u0903', U'\u0A83', U'\u16EC', U'\u1803', U'\u1809', U'\u205A', U'\u2236', U'\uA4FD',
            U'\uA789', U'\uFE30', U'\u24D0'};
        if (std::find(std::begin(confusables), std::end(confusables), c) != std::end(confusables))
            return true;
        const QString folded = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KC);
        return folded.contains(QLatin1Char('@')) || folded.contains(QLatin1Char(':'));
    }

    // ":" or a look-alike of it, for splitting a user name from a password.
    bool looksLikeColon(char32_t c)
    {
        return c == U':'
            || (looksLikeAtOrColon(c)
                && QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KC) != QLatin1String("@")
                && c != U'\u24D0');
    }

    // True when the text, or its percent-decoded form, holds a look-alike of "@" or ":".
    bool holdsLookAlike(const QString &text)
    {
        const auto check = [](const QString &candidate) {
            const auto codePoints = candidate.toUcs4();
            return std::any_of(codePoints.cbegin(), codePoints.cend(),
                [](uint c) { return looksLikeAtOrColon(char32_t(c)); });
        };
        return check(text)
            || (text.contains(QLatin1Char('%'))
                && check(QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()))));
    }

    // Where the authority of the address that starts at `from` begins.
    qsizetype authorityStart(const QString &text, qsizetype from)
    {
        static const QRegularExpression scheme(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*:[/\\\\]+"));
        const auto match = scheme.match(
            text, from, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        return match.hasMatch() ? match.capturedEnd() : from;
    }

    // The end of the last "@", "%40" or look-alike of "@" (plain or percent-encoded) at or after
    // `from`, and the length of that mark; -1 when there is none.
    std::pair<qsizetype, qsizetype> lastAtEnd(const QString &text, qsizetype from)
    {
        static const QRegularExpression mark(
            QStringLiteral("@|%40|\uFF20|\uFE6B|\u24D0|%EF%BC%A0|%EF%B9%AB|%E2%93%90"),
            QRegularExpression::CaseInsensitiveOption);
        qsizetype end = -1;
        qsizetype length = 0;
        auto matches = mark.globalMatch(text, from);
        while (matches.hasNext()) {
            const auto match = matches.next();
            end = match.capturedEnd();
            length = match.capturedLength();
        }
        return {end, length};
    }
} // namespace

std::optional<QString> addressWithoutUserInfo(const QString &address)
{
    const qsizetype start = authorityStart(address, 0);
    qsizetype end = start;
    while (end < address.size() && !QStringLiteral("/\\?#").contains(address.at(end)))
        ++end;
    // A look-alike of "@" or ":" would be read as one by a person or by a parser that folds it,
    // and a password would pass for a host: such an address is no address.
    if (holdsLookAlike(address.left(end)))
        return std::nullopt;
    const qsizetype at = end > start ? address.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    const QString result = at >= start ? address.left(start) + address.mid(at + 1) : address;
    if (result.indexOf(QLatin1Char('@'), start) >= 0
        || result.indexOf(encodedAt, start, Qt::CaseInsensitive) >= 0)
        return std::nullopt;
    return result;
}

QString maskedUserInfo(const QString &text)
{
    if (text.startsWith(QLatin1Char('/')) && !text.startsWith(QLatin1String("//")))
        return text;
    qsizetype from = 0;
    if (text.startsWith(QLatin1String("--")))
        from = text.indexOf(QLatin1Char('=')) + 1;
    const qsizetype start = authorityStart(text, from);
    const auto [end, atLength] = lastAtEnd(text, start);
    if (end < 0)
        return text;
    // The "@" stays, so the log still shows that user information was given.
    return text.left(start) + QStringLiteral("***") + text.mid(end - atLength);
}

HostUserInfo splitHostUserInfo(const QString &text)
{
    const auto [end, atLength] = lastAtEnd(text, 0);
    if (end < 0)
        return {text, {}, {}};
    const QString userInfo = text.left(end - atLength);
    HostUserInfo result{text.mid(end), userInfo, {}};
    // Every look-alike of ":" lies in the basic plane, so one UTF-16 unit at a time finds it.
    const auto colon =
        std::find_if(userInfo.cbegin(), userInfo.cend(), [](QChar c) { return looksLikeColon(c.unicode()); });
    if (colon != userInfo.cend()) {
        const qsizetype at = colon - userInfo.cbegin();
        result.user = userInfo.left(at);
        result.password = userInfo.mid(at + 1);
    }
    return result;
}

} // namespace HVC
