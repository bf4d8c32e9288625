// User information taken out of server addresses, and secrets masked in texts.
#include "addressuserinfo.h"

#include <QRegularExpression>
#include <QStringList>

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

    const QString maskC = QStringLiteral("***");

    // ":" or one of its look-alikes in the text, outside a bracketed IPv6 address; -1 when none.
    qsizetype colonIn(QStringView text)
    {
        qsizetype i = 0;
        if (text.startsWith(QLatin1Char('['))) {
            const qsizetype close = text.indexOf(QLatin1Char(']'));
            i = close < 0 ? text.size() : close + 1;
        }
        for (; i < text.size(); ++i) {
            if (text[i] == QLatin1Char(':') || looksLikeAtOrColon(text[i].unicode()))
                return i;
        }
        return -1;
    }

    // How "word:digits/segment@host" reads, a host, a port and a path by RFC 3986 or a user and
    // a password that holds "/": nothing in the text tells them apart.
    enum class Reading {
        // A text the program wrote (a log line, a header): its addresses are parsed URLs, whose
        // authority ends at the first "/", "?" or "#" ("host:8080/icon@2x.png" stays whole).
        Written,
        // One address a person typed (an argument, a proxy host): what stands between a port
        // and a later "@" is taken for a password when it is a single segment or when a bare
        // host follows that "@" ("alice:12/pw@host", "alice:12/p/w@host" are masked). Masking
        // such an address wrongly costs a log line; keeping it wrongly costs the password.
        Typed,
    };

    // Whether an authority without "@" is the start of a user and a password that holds "/", "\",
    // "?" or "#", `rest` up to a later "@" being more of it and `after` what follows that "@",
    // rather than a host and port followed by a path. What cannot be a port, anything after the
    // colon but a number up to 65535, is a password's; a port is one, but as Reading says.
    bool authorityIsCutUserInfo(QStringView authority, QStringView rest, QStringView after, Reading reading)
    {
        const qsizetype colon = colonIn(authority);
        if (colon < 0)
            return false;
        const auto port = authority.mid(colon + 1);
        const bool digits = !port.isEmpty()
            && std::all_of(port.cbegin(), port.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        bool number = false;
        const uint value = digits ? port.toUInt(&number) : 0;
        if (!number || value > 65535)
            return true;
        const auto separator = [](QChar c) { return c == u'/' || c == u'\\' || c == u'?' || c == u'#'; };
        return reading == Reading::Typed
            && (std::none_of(rest.cbegin() + qMin<qsizetype>(1, rest.size()), rest.cend(), separator)
                || std::none_of(after.cbegin(), after.cend(), separator));
    }

    // The "@" ending the user information of the address whose authority begins at `start`, as
    // lastAtEnd gives it; -1 when it has none. The authority ends at the first "/", "\", "?" or
    // "#", so an "@" in a path ("http://host/icon@2x.png", ".../files/ann@example.org/a.jpg") is
    // no user's. A password may hold any of them and "@" unencoded: user information that holds a
    // colon runs to the text's last "@", and so does an authority that cannot be a host and port.
    std::pair<qsizetype, qsizetype> userInfoEnd(const QString &text, qsizetype start, Reading reading)
    {
        qsizetype end = start;
        while (end < text.size() && !QStringLiteral("/\\?#").contains(text.at(end)))
            ++end;
        const auto [inAuthority, length] = lastAtEnd(text.left(end), start);
        if (inAuthority >= 0) {
            if (colonIn(QStringView(text).mid(start, inAuthority - length - start)) >= 0)
                return lastAtEnd(text, start);
            return {inAuthority, length};
        }
        const auto [last, lastLength] = lastAtEnd(text, end);
        if (last < 0
            || !authorityIsCutUserInfo(QStringView(text).mid(start, end - start),
                QStringView(text).mid(end, last - lastLength - end), QStringView(text).mid(last), reading))
            return {-1, 0};
        return {last, lastLength};
    }

    // The text with everything from `start` to the end of its user information masked (the "@"
    // ending it, in any spelling, is given by `at`); the "@" stays, so the result still shows that
    // user information was given.
    QString maskedTo(const QString &text, qsizetype start, std::pair<qsizetype, qsizetype> at)
    {
        const auto [end, atLength] = at;
        if (end < 0)
            return text;
        return text.left(start) + maskC + text.mid(end - atLength);
    }

    QString maskedFrom(const QString &text, qsizetype start)
    {
        return maskedTo(text, start, lastAtEnd(text, start));
    }

    // The user information of the address whose authority begins at `start` masked.
    QString maskedAddress(const QString &text, qsizetype start, Reading reading)
    {
        return maskedTo(text, start, userInfoEnd(text, start, reading));
    }

    // One word of a text (no blanks in it). An address's user information as userInfoEnd finds
    // it. Without a scheme, only user information with a password ("bob:pw@proxy") counts, taken
    // from the word's start or the last quote, bracket, "=" or "," before its colon.
    QString maskedWord(const QString &word)
    {
        static const QRegularExpression scheme(
            QStringLiteral("(?<![A-Za-z0-9+.-])[A-Za-z][A-Za-z0-9+.-]*:[/\\\\]+"));
        if (const auto match = scheme.match(word); match.hasMatch())
            return maskedAddress(word, match.capturedEnd(), Reading::Written);
        const auto [end, atLength] = lastAtEnd(word, 0);
        if (end < 0)
            return word;
        const auto userInfo = QStringView(word).left(end - atLength);
        const auto colon = std::find_if(
            userInfo.cbegin(), userInfo.cend(), [](QChar c) { return looksLikeColon(c.unicode()); });
        if (colon == userInfo.cend())
            return word;
        static const QRegularExpression opener(QStringLiteral("[\"'(<\\[{=,]"));
        const qsizetype start = word.lastIndexOf(opener, colon - userInfo.cbegin()) + 1;
        return maskedFrom(word, start);
    }

    QString maskedWords(const QString &text)
    {
        QString result;
        result.reserve(text.size());
        qsizetype i = 0;
        while (i < text.size()) {
            const qsizetype start = i;
            const bool blank = text.at(i).isSpace();
            while (i < text.size() && text.at(i).isSpace() == blank)
                ++i;
            const QString run = text.mid(start, i - start);
            result += blank ? run : maskedWord(run);
        }
        return result;
    }

    // Where a value opened by a quote at `open` ends: at its closing quote, the quotes and
    // backslashes a value escapes in it passed over; the end of the line when it is not closed. A
    // quote escaped itself (`\"`, as a debug print shows a quoted text inside quotes, `\\\"` one
    // printed twice) is closed by its like. The end excludes the closing quote and its escape.
    qsizetype quotedValueEnd(const QString &line, qsizetype open)
    {
        qsizetype escape = 0;
        while (open + escape < line.size() && line.at(open + escape) == QLatin1Char('\\'))
            ++escape;
        if (open + escape >= line.size())
            return line.size();
        const QChar quote = line.at(open + escape);
        // Each print doubles the backslashes before a quote and adds one: a quote of the value's
        // own level follows a run of `escape` more than a multiple of 2 * (escape + 1).
        const qsizetype period = 2 * (escape + 1);
        qsizetype backslashes = 0;
        for (qsizetype i = open + escape + 1; i < line.size(); ++i) {
            const QChar c = line.at(i);
            if (c == QLatin1Char('\\')) {
                ++backslashes;
                continue;
            }
            if (c == quote && backslashes % period == escape)
                return i - escape;
            backslashes = 0;
        }
        return line.size();
    }

    // The credentials of every "Authorization" and "Proxy-Authorization" value in a line
    // ("Authorization: Basic ...", "authorization=Bearer ...", JSON's "Authorization": "...", and
    // a header pair as a debug print shows it, ("Authorization", "Basic ...")): the scheme stays,
    // what follows it becomes "***", up to the closing quote of a quoted value and otherwise to
    // the end of the line, so that every part of a Digest or a token with blanks goes.
    QString maskedAuthorization(const QString &line)
    {
        static const QRegularExpression header(
            QStringLiteral("(?<![A-Za-z0-9_-])(?:proxy-)?authorization"
                           "(?:(?:\\\\*\")?\\s*[=:]|\\\\*\"\\s*,)\\s*((?:\\\\*\")?)"),
            QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression scheme(
            QStringLiteral("[A-Za-z][A-Za-z0-9!#$%&'*+.^_`|~-]*\\s+(?=\\S)"));
        QString result;
        qsizetype copied = 0;
        for (auto matches = header.globalMatch(line); matches.hasNext();) {
            const auto match = matches.next();
            if (match.capturedStart() < copied)
                continue;
            qsizetype start = match.capturedEnd();
            qsizetype end = line.size();
            if (match.capturedLength(1) > 0) {
                end = quotedValueEnd(line, match.capturedStart(1));
            } else if (const qsizetype cr = line.indexOf(QLatin1Char('\r'), start); cr >= 0) {
                end = cr;
            }
            const auto schemeMatch = scheme.match(
                line, start, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
            if (schemeMatch.hasMatch() && schemeMatch.capturedEnd() < end)
                start = schemeMatch.capturedEnd();
            if (end <= start)
                continue;
            result += QStringView(line).mid(copied, start - copied);
            result += maskC;
            copied = end;
        }
        if (copied == 0)
            return line;
        result += QStringView(line).mid(copied);
        return result;
    }

    // Where the unquoted value of a pair that begins at `start` ends. In an address's query
    // ("?token=...&") at the next "&", "#", quote or blank; after a quoted name (JSON's
    // "token": 42) at the next ",", "}", "]" or blank; otherwise at the end of the line, as a
    // passphrase may hold blanks, commas and semicolons.
    qsizetype unquotedValueEnd(const QString &line, qsizetype start, bool inQuery, bool afterQuotedName)
    {
        const auto ends = [inQuery, afterQuotedName](QChar c) {
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
                return true;
            if (inQuery)
                return c.isSpace() || QStringLiteral("&#\"'").contains(c);
            if (afterQuotedName)
                return c.isSpace() || QStringLiteral(",}]").contains(c);
            return false;
        };
        qsizetype end = start;
        while (end < line.size() && !ends(line.at(end)))
            ++end;
        return end;
    }

    // The values of the pairs in a line whose names name secrets (name=value, name: value, JSON's
    // "name": "value"), each as a whole: a quoted one to its closing quote, an unquoted one to
    // its end as unquotedValueEnd finds it. A name may be percent-encoded, as in an address's
    // query ("?%74oken=...").
    QString maskedPairs(const QString &line)
    {
        static const QRegularExpression pair(QStringLiteral(
            "([A-Za-z0-9_.%+/-]+(?:\\\\[A-Za-z0-9_.%+/-]+)*)((?:\\\\*\")?)\\s*[=:]\\s*((?:\\\\*[\"'])?)"));
        QString result;
        qsizetype copied = 0;
        qsizetype from = 0;
        // Not a global match: the value of a pair that is no secret ("http://host/?token=x") may
        // hold one.
        for (auto match = pair.match(line); match.hasMatch(); match = pair.match(line, from)) {
            const auto name = match.capturedView(1);
            const bool secret = namesSecret(name)
                || (name.contains(QLatin1Char('%'))
                    && namesSecret(QString::fromUtf8(QByteArray::fromPercentEncoding(name.toUtf8()))));
            if (!secret) {
                from = match.capturedEnd(1);
                continue;
            }
            const qsizetype valueStart = match.capturedEnd(3);
            qsizetype valueEnd = 0;
            if (match.capturedLength(3) > 0) {
                valueEnd = quotedValueEnd(line, match.capturedStart(3));
            } else {
                const qsizetype before = match.capturedStart(1) - 1;
                const bool inQuery = before >= 0 && (line.at(before) == u'?' || line.at(before) == u'&');
                valueEnd = unquotedValueEnd(line, valueStart, inQuery, match.capturedLength(2) > 0);
            }
            from = qMax(valueEnd, match.capturedEnd());
            const auto value = QStringView(line).mid(valueStart, valueEnd - valueStart);
            if (value.isEmpty() || value == maskC)
                continue;
            result += QStringView(line).mid(copied, valueStart - copied);
            result += maskC;
            copied = valueEnd;
        }
        if (copied == 0)
            return line;
        result += QStringView(line).mid(copied);
        return result;
    }

    // Whether the text at `at` starts with the lower-case ASCII `word`, in any case.
    bool startsWithWord(QStringView text, qsizetype at, QLatin1String word)
    {
        if (text.size() - at < word.size())
            return false;
        for (qsizetype i = 0; i < word.size(); ++i) {
            const char16_t c = text[at + i].unicode();
            const char16_t lower = c >= u'A' && c <= u'Z' ? c + 32 : c;
            if (lower != char16_t(word[i].unicode()))
                return false;
        }
        return true;
    }

    // Whether a line may hold anything to mask: an "@" in any spelling (every encoded one holds
    // "%"), a "%" that may encode a name, or a secret's name. Most lines of a log hold none and
    // are passed on after this one pass, which every logged line takes.
    bool mayHoldSecret(QStringView line)
    {
        for (qsizetype i = 0; i < line.size(); ++i) {
            switch (line[i].unicode()) {
            case u'@':
            case u'%':
            case u'\uFF20':
            case u'\uFE6B':
            case u'\u24D0':
                return true;
            case u'p':
            case u'P':
                if (startsWithWord(line, i, QLatin1String("pass"))
                    || startsWithWord(line, i, QLatin1String("pw")))
                    return true;
                break;
            case u't':
            case u'T':
                if (startsWithWord(line, i, QLatin1String("token")))
                    return true;
                break;
            case u's':
            case u'S':
                if (startsWithWord(line, i, QLatin1String("secret")))
                    return true;
                break;
            case u'a':
            case u'A':
                if (startsWithWord(line, i, QLatin1String("authorization")))
                    return true;
                break;
            default:
                break;
            }
        }
        return false;
    }

    QString maskedLine(const QString &line)
    {
        if (!mayHoldSecret(line))
            return line;
        // A configuration file's "key=value": its keys are percent-encoded, groups split by a backslash.
        static const QRegularExpression keyValue(QStringLiteral("^([A-Za-z0-9_%.\\\\/-]+)=(.*)$"));
        if (const auto match = keyValue.match(line); match.hasMatch()) {
            const auto key = match.captured(1);
            if (namesSecret(key))
                return key + QLatin1Char('=') + (match.capturedLength(2) > 0 ? maskC : QString());
            return key + QLatin1Char('=') + maskedWords(maskedPairs(maskedAuthorization(match.captured(2))));
        }
        return maskedWords(maskedPairs(maskedAuthorization(line)));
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
    return maskedAddress(text, authorityStart(text, from), Reading::Typed);
}

QString maskedSecrets(const QString &text)
{
    if (!mayHoldSecret(text))
        return text;
    QStringList lines = text.split(QLatin1Char('\n'));
    for (auto &line : lines)
        line = maskedLine(line);
    return lines.join(QLatin1Char('\n'));
}

bool namesSecret(QStringView name)
{
    // The name's words: runs of letters and digits, split where a lower-case letter or a digit
    // meets an upper-case one ("certificatePasswd", "X-Auth-Token", "Proxy\pass").
    QList<QString> words;
    QString word;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const QChar c = i < name.size() ? name[i] : QChar();
        const bool letterOrDigit = i < name.size() && c.isLetterOrNumber();
        const bool split = !letterOrDigit || (c.isUpper() && !word.isEmpty() && !word.back().isUpper());
        if (split && !word.isEmpty()) {
            words.append(word.toLower());
            word.clear();
        }
        if (letterOrDigit)
            word += c;
    }
    if (words.isEmpty())
        return false;
    // A password, passphrase or secret named by any of the words ("secret_key", "password_hash");
    // a token, or a short word for a password, only as the last ("access_token", but not
    // "tokenExpiry" or "passThrough"). A word may run names together ("apppassword"). A word
    // is compared whole: "passwords.txt" and "Tokens" name no secret.
    const auto endsWithAny = [](const QString &w, std::initializer_list<QLatin1String> ends) {
        return std::any_of(ends.begin(), ends.end(), [&w](QLatin1String end) { return w.endsWith(end); });
    };
    const std::initializer_list<QLatin1String> material = {QLatin1String("password"), QLatin1String("passwd"),
        QLatin1String("passphrase"), QLatin1String("secret")};
    if (std::any_of(words.cbegin(), words.cend(), [&](const QString &w) { return endsWithAny(w, material); }))
        return true;
    const QString &last = words.constLast();
    return endsWithAny(last, {QLatin1String("token")}) || last == QLatin1String("pass")
        || last == QLatin1String("pw") || last == QLatin1String("pwd");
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
