// Content codings for test replies.
#include "contentcoding.h"

#include <zlib.h>

namespace TestSupport {

namespace {

    QByteArray zlibCoded(const QByteArray &body, int windowBits)
    {
        z_stream stream{};
        if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return {};
        QByteArray out(int(deflateBound(&stream, uLong(body.size()))) + 32, Qt::Uninitialized);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
        stream.avail_in = uInt(body.size());
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        const int result = deflate(&stream, Z_FINISH);
        const qsizetype written = qsizetype(stream.total_out);
        deflateEnd(&stream);
        if (result != Z_STREAM_END)
            return {};
        out.resize(written);
        return out;
    }

    // Bits written least significant first, as brotli reads them.
    class BitWriter
    {
    public:
        void bits(quint32 value, int count)
        {
            for (int i = 0; i < count; ++i) {
                if (_used == 0)
                    _out.append('\0');
                if (value & (1u << i))
                    _out[_out.size() - 1] = char(_out.at(_out.size() - 1) | (1 << _used));
                _used = (_used + 1) % 8;
            }
        }
        void bytes(const char *data, qsizetype size)
        {
            _used = 0; // the rest of the current byte stays zero
            _out.append(data, size);
        }
        QByteArray result() const { return _out; }

    private:
        QByteArray _out;
        int _used = 0;
    };

    // Window bits 16 (one zero bit), then uncompressed meta-blocks of at most 64 KiB (a length
    // in four nibbles), then an empty last one.
    QByteArray brotliStored(const QByteArray &body)
    {
        constexpr qsizetype block = 65536;
        BitWriter writer;
        writer.bits(0, 1);
        for (qsizetype at = 0; at < body.size(); at += block) {
            const qsizetype length = qMin(block, body.size() - at);
            writer.bits(0, 1); // not the last
            writer.bits(0, 2); // four nibbles of length
            writer.bits(quint32(length - 1), 16);
            writer.bits(1, 1); // uncompressed
            writer.bytes(body.constData() + at, length);
        }
        writer.bits(1, 1); // last
        writer.bits(1, 1); // and empty
        return writer.result();
    }

    void appendLittleEndian(QByteArray &out, quint32 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xff));
    }

    // One frame of raw blocks: its content size in the header, a single segment.
    QByteArray zstdStored(const QByteArray &body)
    {
        constexpr qsizetype block = 128 * 1024;
        QByteArray out;
        appendLittleEndian(out, 0xFD2FB528u, 4);
        out.append(char(0xA0)); // four bytes of content size, single segment, no checksum
        appendLittleEndian(out, quint32(body.size()), 4);
        qsizetype at = 0;
        do {
            const qsizetype length = qMin(block, body.size() - at);
            const bool last = at + length >= body.size();
            appendLittleEndian(out, quint32(length) << 3 | (last ? 1u : 0u), 3); // a raw block
            out.append(body.constData() + at, length);
            at += length;
        } while (at < body.size());
        return out;
    }

} // namespace

QByteArray encodeContent(const QByteArray &body, const QByteArray &coding)
{
    if (coding == "gzip")
        return zlibCoded(body, 16 + MAX_WBITS);
    if (coding == "deflate")
        return zlibCoded(body, MAX_WBITS);
    if (coding == "br")
        return brotliStored(body);
    if (coding == "zstd")
        return zstdStored(body);
    return {};
}

} // namespace TestSupport
