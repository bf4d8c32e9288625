// Users' avatar pictures, under "remote.php/dav/avatars" and the older "index.php/avatar".
#include "avatarhandler.h"
#include "fileserver.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <functional>

namespace HVC::TestServer {

namespace {

    // Larger sizes are refused: an avatar is a small picture.
    constexpr int maxAvatarSize = 1024;

    // Works bit by bit without a lookup table. The register starts as all ones and is inverted at
    // the end, as PNG requires; leave out either step and decoders reject the chunk.
    quint32 crc32(const QByteArray &data)
    {
        quint32 crc = 0xffffffffu;
        for (const char byte : data) {
            crc ^= quint8(byte);
            // The term 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so
            // the polynomial is mixed in only for a set bit, without a branch.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }

    // Chunk lengths, checksums, the picture's sides and the closing Adler-32 are stored high byte
    // first: 64 becomes 00 00 00 40.
    void appendBigEndian(QByteArray &out, quint32 value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((value >> shift) & 0xff));
    }

    // Writes length, type, data and checksum in that order. The length counts the data alone, so
    // IEND with its empty data gets length 0.
    void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
    {
        appendBigEndian(png, quint32(data.size()));
        // Type and data are joined first because the chunk's checksum covers both, though not the
        // length before them.
        const QByteArray typed = QByteArray(type) + data;
        png.append(typed);
        appendBigEndian(png, crc32(typed));
    }

    struct Rgb
    {
        quint8 red = 0;
        quint8 green = 0;
        quint8 blue = 0;
    };

    // A square PNG: RGB rows in stored (uncompressed) deflate blocks, each pixel from pixelAt.
    QByteArray squarePng(int size, const std::function<Rgb(int x, int y)> &pixelAt)
    {
        QByteArray header;
        appendBigEndian(header, quint32(size));
        appendBigEndian(header, quint32(size));
        // The length 5 must be given, since the literal holds zero bytes and would otherwise end
        // after the second byte.
        header.append("\x08\x02\x00\x00\x00", 5); // 8 bits per sample, RGB, no interlace

        QByteArray raw;
        // A row takes one filter byte and three bytes per pixel: size 64 gives 64 * 193 = 12352
        // bytes.
        raw.reserve(size * (1 + 3 * size));
        for (int y = 0; y < size; ++y) {
            raw.append('\0'); // filter byte 0, then the pixels
            for (int x = 0; x < size; ++x) {
                const Rgb pixel = pixelAt(x, y);
                raw.append(char(pixel.red));
                raw.append(char(pixel.green));
                raw.append(char(pixel.blue));
            }
        }

        // The two bytes are the zlib stream header. Read as one big-endian number, 0x7801 = 30721
        // = 31 * 991, it satisfies the format's rule of divisibility by 31.
        QByteArray zlib("\x78\x01", 2);
        // A stored block keeps its length in 16 bits, so longer data has to be split. Size 256
        // gives 196864 bytes: three full blocks and a last one of 259.
        constexpr qsizetype maxBlock = 0xffff;
        for (qsizetype at = 0; at < raw.size(); at += maxBlock) {
            const auto length = quint16(std::min(maxBlock, raw.size() - at));
            // The low bit marks the final block and the two bits above it, both 0, the stored
            // type. The rest of the byte is padding, since stored data starts on a byte boundary.
            zlib.append(char(at + length >= raw.size() ? 1 : 0));
            // Here the low byte comes first, unlike elsewhere in the PNG, and the complement
            // follows as a check: 259 = 0x0103 is written 03 01 fc fe.
            zlib.append(char(length & 0xff));
            zlib.append(char(length >> 8));
            zlib.append(char(~length & 0xff));
            zlib.append(char((~length >> 8) & 0xff));
            zlib.append(raw.mid(at, length));
        }
        // Adler-32 over the uncompressed rows, not over the block headers. Both sums are reduced
        // after each byte, so they cannot overflow.
        quint32 a = 1, b = 0;
        for (const char byte : raw) {
            a = (a + quint8(byte)) % 65521;
            b = (b + a) % 65521;
        }
        appendBigEndian(zlib, (b << 16) | a);

        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        // The order is fixed by the format: IHDR comes first, IEND last.
        appendChunk(png, "IHDR", header);
        appendChunk(png, "IDAT", zlib);
        appendChunk(png, "IEND", QByteArray());
        return png;
    }

    // Letters and digits five pixels wide and seven high, one byte a row, the high bit left.
    constexpr int glyphWidth = 5;
    constexpr int glyphHeight = 7;
    const QHash<QChar, std::array<quint8, glyphHeight>> &glyphs()
    {
        // Built once, on the first call, and not changed later, so iterators into it stay valid.
        // Keys are capitals and digits, so a lookup needs an upper-case character. In 'T' the top
        // row 0x1f is 11111 and the rows below, 0x04, are 00100.
        static const QHash<QChar, std::array<quint8, glyphHeight>> table{
            {u'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
            {u'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
            {u'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}},
            {u'D', {0x1e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1e}},
            {u'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},
            {u'F', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10}},
            {u'G', {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f}},
            {u'H', {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
            {u'I', {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
            {u'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c}},
            {u'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
            {u'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}},
            {u'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}},
            {u'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
            {u'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
            {u'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
            {u'Q', {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d}},
            {u'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
            {u'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}},
            {u'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
            {u'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
            {u'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}},
            {u'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a}},
            {u'X', {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11}},
            {u'Y', {0x11, 0x11, 0x0a, 0x04, 0x04, 0x04, 0x04}},
            {u'Z', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f}},
            {u'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
            {u'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
            {u'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
            {u'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
            {u'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
            {u'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
            {u'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
            {u'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
            {u'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
            {u'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
        };
        return table;
    }

    // Grounds for the initial, white on each at 4.5:1 or more, and none of them the product's
    // blue, which is the tray header's colour: a picture in it would vanish there.
    constexpr std::array<Rgb, 4> grounds{
        Rgb{0xb0, 0x3a, 0x2e}, // red
        Rgb{0x1e, 0x6e, 0x3f}, // green
        Rgb{0x7b, 0x3f, 0x9e}, // violet
        Rgb{0x8a, 0x4b, 0x08}, // brown
    };

} // namespace

QByteArray AvatarHandler::defaultAvatar(int size)
{
    // In the product colour.
    return squarePng(size, [](int, int) { return Rgb{0x00, 0x82, 0xc9}; });
}

QByteArray AvatarHandler::userAvatar(const UserAccount &user, int size)
{
    // Both the colour and the initial come from this name, so a user without a display name still
    // gets a stable picture from the id.
    const QString name = user.displayName.isEmpty() ? user.id : user.displayName;
    // With the seed given as 0, the random hash seed of the process plays no part and a name keeps
    // its colour from run to run.
    const Rgb ground = grounds.at(qHash(name, 0) % grounds.size());
    // An empty name gives a null character, which the table does not hold, so the picture becomes
    // plain ground. The same happens for letters outside A to Z.
    const QChar initial = name.isEmpty() ? QChar() : name.at(0).toUpper();
    const auto glyph = glyphs().constFind(initial);
    // The initial takes about half the picture's height; too small a picture has none.
    const int scale = size / (2 * glyphHeight);
    // Below 14 pixels the integer division gives scale 0, and the divisions by scale further down
    // would fail. Size 14 is the first with an initial, at scale 1.
    if (glyph == glyphs().constEnd() || scale < 1)
        return squarePng(size, [ground](int, int) { return ground; });
    // For size 64 the scale is 4, left is 22 and top 18, so the glyph covers columns 22 to 41 and
    // rows 18 to 45.
    const int left = (size - glyphWidth * scale) / 2;
    const int top = (size - glyphHeight * scale) / 2;
    const auto rows = *glyph;
    return squarePng(size, [=](int x, int y) {
        // Pixels before the glyph are set to -1 explicitly because integer division rounds towards
        // zero: with left 22 and scale 4, x = 21 would give -1 / 4 = 0 and smear the first column.
        const int column = x < left ? -1 : (x - left) / scale;
        const int row = y < top ? -1 : (y - top) / scale;
        // The bounds are tested before rows.at() is reached. Column 0 tests bit 0x10, the leftmost
        // of the five, and column 4 tests 0x01.
        const bool ink = column >= 0 && column < glyphWidth && row >= 0 && row < glyphHeight
            && (rows.at(row) & (0x10 >> column));
        return ink ? Rgb{0xff, 0xff, 0xff} : ground;
    });
}

// False means the path belongs to another handler and the response is untouched. True means the
// request is dealt with, refusals included.
bool AvatarHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    QList<QByteArray> segments = pathSegments(request.path);
    bool dav = false;
    if (segments.size() == 5 && segments.at(0) == "remote.php" && segments.at(1) == "dav"
        && segments.at(2) == "avatars")
        dav = true;
    else if (!(segments.size() == 4 && segments.at(0) == "index.php" && segments.at(1) == "avatar"))
        return false;
    if (request.method != "GET" && request.method != "HEAD") {
        response.status = 405;
        return true;
    }
    // The user in the path is not compared with the one signed in, so pictures of other users are
    // served too.
    if (!server.requireUser(request, response))
        return true;
    QByteArray size = segments.last();
    // Only the dav form carries the suffix: "64.png" is cut to "64", while the older form is
    // already a bare number.
    if (dav) {
        if (!size.endsWith(".png")) {
            server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such avatar"));
            return true;
        }
        size.chop(4);
    }
    bool ok = false;
    const int pixels = size.toInt(&ok);
    // The user is the last segment but one in both forms, index 3 in the dav path and 2 in the
    // older one.
    const UserAccount *u = server.user(QString::fromUtf8(segments.at(segments.size() - 2)));
    // An unparsable size such as "64x", a size out of range and an unknown user get the same
    // answer. The upper bound also limits the rows built in memory to about 3 MB.
    if (!ok || pixels < 1 || pixels > maxAvatarSize || !u) {
        server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such avatar"));
        return true;
    }
    // The size asked for, as a server scales its pictures; a test's own picture as it is.
    response.setBody(u->avatar.isEmpty() ? userAvatar(*u, pixels) : u->avatar, "image/png");
    return true;
}

} // namespace HVC::TestServer
