// Users' avatar pictures, under "remote.php/dav/avatars" and the older "index.php/avatar".
#include "avatarhandler.h"
#include "fileserver.h"

#include <algorithm>

namespace HVC::TestServer {

namespace {

    // Larger sizes are refused: an avatar is a small picture.
    constexpr int maxAvatarSize = 1024;

    quint32 crc32(const QByteArray &data)
    {
        quint32 crc = 0xffffffffu;
        for (const char byte : data) {
            crc ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }

    void appendBigEndian(QByteArray &out, quint32 value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((value >> shift) & 0xff));
    }

    void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
    {
        appendBigEndian(png, quint32(data.size()));
        const QByteArray typed = QByteArray(type) + data;
        png.append(typed);
        appendBigEndian(png, crc32(typed));
    }

    // A square PNG of one colour: RGB rows in stored (uncompressed) deflate blocks.
    QByteArray solidPng(int size, quint8 red, quint8 green, quint8 blue)
    {
        QByteArray header;
        appendBigEndian(header, quint32(size));
        appendBigEndian(header, quint32(size));
        header.append("\x08\x02\x00\x00\x00", 5); // 8 bits per sample, RGB, no interlace

        QByteArray row(1 + 3 * size, '\0'); // filter byte 0, then the pixels
        for (int x = 0; x < size; ++x) {
            row[1 + 3 * x] = char(red);
            row[2 + 3 * x] = char(green);
            row[3 + 3 * x] = char(blue);
        }
        const QByteArray raw = row.repeated(size);

        QByteArray zlib("\x78\x01", 2);
        constexpr qsizetype maxBlock = 0xffff;
        for (qsizetype at = 0; at < raw.size(); at += maxBlock) {
            const auto length = quint16(std::min(maxBlock, raw.size() - at));
            zlib.append(char(at + length >= raw.size() ? 1 : 0));
            zlib.append(char(length & 0xff));
            zlib.append(char(length >> 8));
            zlib.append(char(~length & 0xff));
            zlib.append(char((~length >> 8) & 0xff));
            zlib.append(raw.mid(at, length));
        }
        quint32 a = 1, b = 0;
        for (const char byte : raw) {
            a = (a + quint8(byte)) % 65521;
            b = (b + a) % 65521;
        }
        appendBigEndian(zlib, (b << 16) | a);

        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        appendChunk(png, "IHDR", header);
        appendChunk(png, "IDAT", zlib);
        appendChunk(png, "IEND", QByteArray());
        return png;
    }

} // namespace

QByteArray AvatarHandler::defaultAvatar(int size)
{
    // In the product colour.
    return solidPng(size, 0x00, 0x82, 0xc9);
}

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
    if (!server.requireUser(request, response))
        return true;
    QByteArray size = segments.last();
    if (dav) {
        if (!size.endsWith(".png")) {
            server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such avatar"));
            return true;
        }
        size.chop(4);
    }
    bool ok = false;
    const int pixels = size.toInt(&ok);
    const UserAccount *u = server.user(QString::fromUtf8(segments.at(segments.size() - 2)));
    if (!ok || pixels < 1 || pixels > maxAvatarSize || !u) {
        server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such avatar"));
        return true;
    }
    // The size asked for, as a server scales its pictures; a test's own picture as it is.
    response.setBody(u->avatar.isEmpty() ? defaultAvatar(pixels) : u->avatar, "image/png");
    return true;
}

} // namespace HVC::TestServer
