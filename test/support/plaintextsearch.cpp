// The search for a device's plaintext in bytes a server received or keeps.
#include "plaintextsearch.h"

#include "requestjournal.h"

#include <QCryptographicHash>
#include <QSet>

#include <algorithm>

namespace TestSupport {

namespace {
    // Below this a needle may stand in random text by chance.
    constexpr qsizetype shortNeedle = 12;
    // A base64 run with a piece this long between its "/" is taken for an encoding of bytes.
    constexpr qsizetype blobPiece = 16;

    // ASCII only, whatever the locale: a byte of a multi-byte UTF-8 letter is neither letter nor
    // digit here.
    bool isAlphanumeric(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }

    // The standard and the URL alphabet together. Since "/" belongs to it, a whole path such as
    // "enc/a-b" forms one run.
    bool isBase64(char c)
    {
        return isAlphanumeric(c) || c == '+' || c == '/' || c == '-' || c == '_';
    }

    // True for an empty text; isBlob checks the length first, so that does not matter there.
    bool isHex(const QByteArray &text)
    {
        for (const char c : text) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return false;
        }
        return true;
    }

    // Random base64 has long pieces between its "/"; a path's pieces are names, and a hex name
    // (the random names of an encrypted folder) is not base64 of anything.
    bool isBlob(const QByteArray &run)
    {
        // One long piece that is not hex makes the whole run a blob, its short pieces included.
        // "files/0123456789abcdef" is none: "files" is under 16 characters and the other piece is
        // hex.
        for (const QByteArray &piece : run.split('/')) {
            if (piece.size() >= blobPiece && !isHex(piece))
                return true;
        }
        return false;
    }

    // One way of reading the bytes: the text where short needles may stand (blobs blanked out)
    // and what its base64 runs decode to.
    struct Reading
    {
        QByteArray text;
        QByteArray outsideBlobs;
        QList<QByteArray> decoded;
    };

    // Walks the text once, taking the longest base64 run at each place. A run may be decoded and
    // not blanked, as a long path of short names is.
    Reading readAs(const QByteArray &text)
    {
        // Both texts start equal, and blanking keeps the length, so the positions i and end fit
        // either of them.
        Reading reading{text, text, {}};
        qsizetype i = 0;
        while (i < text.size()) {
            if (!isBase64(text.at(i))) {
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < text.size() && isBase64(text.at(end)))
                ++end;
            for (int padding = 0; padding < 2 && end < text.size() && text.at(end) == '='; ++padding)
                ++end;
            const QByteArray run = text.mid(i, end - i);
            // 16 base64 characters carry 12 bytes, the length from which a needle counts anywhere;
            // a shorter run decodes to less than that.
            if (run.size() >= blobPiece) {
                // At each offset: the run may begin with characters that belong to no encoding.
                for (qsizetype offset = 0; offset < 4 && offset < run.size(); ++offset) {
                    // Base64 packs 3 bytes into 4 characters, so the four offsets cover every
                    // alignment. Both alphabets are tried because fromBase64 skips characters
                    // foreign to the one it is given, which shifts whatever follows them.
                    for (const auto alphabet : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding})
                        reading.decoded << QByteArray::fromBase64(run.mid(offset), alphabet);
                }
            }
            // The filler is a zero byte because it is no letter or digit: a short name right
            // beside a blob still stands alone.
            if (isBlob(run))
                std::fill(reading.outsideBlobs.begin() + i, reading.outsideBlobs.begin() + end, '\0');
            i = end;
        }
        return reading;
    }

    // JSON's escapes undone (\u00e9, \", \/): a writer may spell a name so inside a string.
    QByteArray unescapedJson(const QByteArray &text)
    {
        QString out;
        const QString in = QString::fromUtf8(text);
        for (qsizetype i = 0; i < in.size(); ++i) {
            if (in.at(i) != QLatin1Char('\\') || i + 1 >= in.size()) {
                out += in.at(i);
                continue;
            }
            const QChar next = in.at(++i);
            bool ok = false;
            const ushort unit = next == QLatin1Char('u') ? in.mid(i + 1, 4).toUShort(&ok, 16) : 0;
            if (ok) {
                out += QChar(unit);
                // Moves to the last of the four digits; the loop's own step then passes it.
                i += 4;
            } else {
                out += next == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : next;
            }
        }
        return out.toUtf8();
    }

    // The raw bytes come first, then each decoding that applies. The decodings start from the raw
    // bytes and are not combined, except that the second percent round works on the result of the
    // first.
    QList<Reading> readingsOf(const QByteArray &bytes)
    {
        QList<QByteArray> texts{bytes};
        if (bytes.contains('\\'))
            texts << unescapedJson(bytes);
        // Percent-encoded, form-encoded, and encoded twice.
        QByteArray decoded = bytes;
        // "%2561" gives "%61" in the first round and "a" in the second. A round that changes
        // nothing ends the loop, so the same text is not read twice.
        for (int round = 0; round < 2; ++round) {
            const QByteArray next = QByteArray::fromPercentEncoding(decoded);
            if (next == decoded)
                break;
            decoded = next;
            texts << decoded;
        }
        // "+" must become a space before the percent-decoding, or an encoded plus would be lost
        // too: "a+b%2Bc" reads as "a b+c".
        if (bytes.contains('+'))
            texts << QByteArray::fromPercentEncoding(QByteArray(bytes).replace('+', ' '));
        QList<Reading> readings;
        for (const QByteArray &text : std::as_const(texts))
            readings << readAs(text);
        return readings;
    }

    // Where the needle stands on its own: no letter or digit next to an edge of it that is one.
    bool standsAlone(const QByteArray &haystack, qsizetype at, const QByteArray &needle)
    {
        // An edge of the needle that is itself punctuation needs no boundary: ".git" counts in
        // "a.git" but not in ".gitx". The needle must not be empty, as front() and back() read it.
        const qsizetype end = at + needle.size();
        if (at > 0 && isAlphanumeric(needle.front()) && isAlphanumeric(haystack.at(at - 1)))
            return false;
        return end >= haystack.size() || !isAlphanumeric(needle.back()) || !isAlphanumeric(haystack.at(end));
    }

    bool holds(const QByteArray &haystack, const QByteArray &needle)
    {
        if (needle.size() >= shortNeedle)
            return haystack.contains(needle);
        // Goes on after a hit that does not stand alone: for "ab" in "cab ab" the one at 1 is
        // refused and the one at 4 counts.
        for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
            if (standsAlone(haystack, at, needle))
                return true;
        }
        return false;
    }

    // Lowers only the searched text, so a caseless needle must be stored in lower case, as toHex()
    // writes it.
    QByteArray lower(const QByteArray &text, bool caseless)
    {
        return caseless ? text.toLower() : text;
    }
}

void PlaintextSearch::addPathBelowFirst(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    // For "enc/a/b", i = 1 gives "a", "a/b", "a" and "enc/a"; i = 2 gives "b", "b", "a/b" and
    // "enc/a/b". addName drops the repeats. A path of one part adds nothing.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        addName(parts.at(i));
        addName(parts.mid(i).join(QLatin1Char('/')));
        addName(parts.mid(1, i).join(QLatin1Char('/')));
        addName(parts.mid(0, i + 1).join(QLatin1Char('/')));
    }
}

void PlaintextSearch::addName(const QString &name)
{
    const QByteArray bytes = name.toUtf8();
    // Compares the UTF-8 bytes, so a name shared by several paths is reported once. Empty names,
    // as from a doubled or trailing slash, are dropped because holds() cannot take an empty
    // needle.
    const bool known = std::any_of(
        _needles.cbegin(), _needles.cend(), [&bytes](const Needle &needle) { return needle.bytes == bytes; });
    if (!bytes.isEmpty() && !known)
        _needles.append({bytes, QStringLiteral("the name \"%1\"").arg(name)});
}

void PlaintextSearch::addContent(const QString &what, const QByteArray &content)
{
    const std::pair<QCryptographicHash::Algorithm, const char *> algorithms[] = {
        {QCryptographicHash::Sha1, "SHA1"},
        {QCryptographicHash::Md5, "MD5"},
        {QCryptographicHash::Sha256, "SHA256"},
        {QCryptographicHash::Sha3_256, "SHA3-256"},
    };
    // The shortest needle made here is the raw MD5 with 16 bytes, so all of them are over the
    // short limit and count anywhere, inside blobs too.
    for (const auto &[algorithm, label] : algorithms) {
        const QByteArray digest = QCryptographicHash::hash(content, algorithm);
        const QString of = QStringLiteral("the %1 of %2").arg(QLatin1String(label), what);
        _needles.append({digest.toHex(), of + QStringLiteral(" in hex"), true});
        _needles.append({digest.toBase64(), of + QStringLiteral(" in base64")});
        // Leaves the padding out: a 16-byte digest is 24 characters with "==" above and 22 here,
        // so a writer that omits the padding is found as well.
        _needles.append({digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
            of + QStringLiteral(" in URL base64")});
        _needles.append({digest, of});
    }
    // Kept apart from the needles as decimal text: findIn does not look at sizes, only
    // findInHeader does.
    _sizes.append({QByteArray::number(content.size()), QStringLiteral("the size of %1").arg(what)});
}

// Findings come in the order the needles were added, each description once, even when several
// needles share it.
QStringList PlaintextSearch::findIn(const QByteArray &bytes) const
{
    QStringList found;
    QSet<QString> seen;
    const auto note = [&](const QString &what) {
        if (!seen.contains(what)) {
            seen.insert(what);
            found << what;
        }
    };
    const QList<Reading> readings = readingsOf(bytes);
    for (const Needle &needle : _needles) {
        for (const Reading &reading : readings) {
            // A short needle is searched where blobs are blanked out, a long one in the full text.
            const QByteArray &text = needle.bytes.size() >= shortNeedle ? reading.text : reading.outsideBlobs;
            bool hit = holds(lower(text, needle.caseless), needle.bytes);
            // The decoded runs are tried only while the text itself gave no hit; one hit in any
            // reading settles the needle.
            for (qsizetype i = 0; !hit && i < reading.decoded.size(); ++i)
                hit = holds(reading.decoded.at(i), needle.bytes);
            if (hit) {
                note(needle.what);
                break;
            }
        }
    }
    return found;
}

QStringList PlaintextSearch::findInHeader(const QByteArray &name, const QByteArray &value) const
{
    QStringList found = findIn(value);
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
        return found;
    // The decoded form can show a number the raw one hides: "%201024" has the digits "201024" as
    // it stands and "1024" once decoded. When both show it, the contains() check below keeps one
    // finding.
    for (const QByteArray &decoded : {value, QByteArray::fromPercentEncoding(value)}) {
        qsizetype i = 0;
        while (i < decoded.size()) {
            if (decoded.at(i) < '0' || decoded.at(i) > '9') {
                ++i;
                continue;
            }
            // Takes the whole run of digits, so a size of 1024 is not found within 11024.
            qsizetype end = i;
            while (end < decoded.size() && decoded.at(end) >= '0' && decoded.at(end) <= '9')
                ++end;
            // A number of its own: not the digits of a hex token (an id, an ETag).
            const bool alone = (i == 0 || !isAlphanumeric(decoded.at(i - 1)))
                && (end == decoded.size() || !isAlphanumeric(decoded.at(end)));
            const QByteArray number = decoded.mid(i, end - i);
            for (const auto &[size, what] : _sizes) {
                if (alone && number == size && !found.contains(what))
                    found << what;
            }
            i = end;
        }
    }
    return found;
}

// The method appears only in the wording and is not searched. Something that shows in both the
// path and the body gives two findings, because each part is searched by a call of its own.
QStringList PlaintextSearch::findInRequest(const HVC::TestServer::JournalEntry &request) const
{
    const QString of =
        QString::fromLatin1(request.method) + QLatin1Char(' ') + QString::fromUtf8(request.path);
    QStringList found;
    const auto add = [&found, &of](const QStringList &what, const QString &where) {
        for (const QString &one : what)
            found << QStringLiteral("%1 in %2 of %3").arg(one, where, of);
    };
    add(findIn(request.path), QStringLiteral("the path"));
    add(findIn(request.query), QStringLiteral("the query"));
    for (const auto &[name, value] : request.headers.fields())
        add(findInHeader(name, value), QStringLiteral("the header ") + QString::fromLatin1(name));
    add(findIn(request.body), QStringLiteral("the body"));
    return found;
}

} // namespace TestSupport
