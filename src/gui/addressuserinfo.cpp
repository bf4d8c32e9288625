// User information taken out of server addresses.
#include "addressuserinfo.h"

#include <QRegularExpression>

namespace HVC {

namespace {
    const QString encodedAt = QStringLiteral("%40");

    // Where the authority of the address that starts at `from` begins.
    qsizetype authorityStart(const QString &text, qsizetype from)
    {
        static const QRegularExpression scheme(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*:[/\\\\]+"));
        const auto match = scheme.match(
            text, from, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        return match.hasMatch() ? match.capturedEnd() : from;
    }

    // The end of the last "@" or "%40" at or after `from`; -1 when there is none.
    qsizetype lastAtEnd(const QString &text, qsizetype from)
    {
        const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
        const qsizetype encoded = text.lastIndexOf(encodedAt, -1, Qt::CaseInsensitive);
        const qsizetype end = qMax(at >= 0 ? at + 1 : -1, encoded >= 0 ? encoded + encodedAt.size() : -1);
        return end > from ? end : -1;
    }
} // namespace

std::optional<QString> addressWithoutUserInfo(const QString &address)
{
    const qsizetype start = authorityStart(address, 0);
    qsizetype end = start;
    while (end < address.size() && !QStringLiteral("/\\?#").contains(address.at(end)))
        ++end;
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
    const qsizetype end = lastAtEnd(text, start);
    if (end < 0)
        return text;
    // The "@" stays, so the log still shows that user information was given.
    const qsizetype atLength = text.at(end - 1) == QLatin1Char('@') ? 1 : encodedAt.size();
    return text.left(start) + QStringLiteral("***") + text.mid(end - atLength);
}

} // namespace HVC
