// Compressed bodies for tests.
#include "compressedbodies.h"

#include <zlib.h>

namespace TestSupport {

// Makes test bodies: text from a generator with a fixed start value, so the same size gives the
// same bytes in each run, and the gzip form of given data.
QByteArray pseudoRandomText(qsizetype size)
{
    QByteArray text;
    text.reserve(size);
    quint32 state = 12345;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += (state >> 16) % 7 == 0 ? QByteArray(" words ") : QByteArray::number((state >> 8) % 100000);
    }
    text.truncate(size);
    return text;
}

QByteArray gzipped(const QByteArray &data)
{
    z_stream stream{};
    // 15 is the largest window; adding 16 asks zlib for a gzip header and trailer instead of its
    // own.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound leaves room for the whole result, so one deflate call with Z_FINISH can end the
    // stream.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

} // namespace TestSupport
