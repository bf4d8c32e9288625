// Bodies a server sends compressed, for tests of replies with a content encoding.
#pragma once

#include <QByteArray>

namespace TestSupport {

// Text of digits and a few words, which compresses as an honest file does (some three to one).
QByteArray pseudoRandomText(qsizetype size);

// data in the gzip format of "Content-Encoding: gzip"; empty when zlib fails.
QByteArray gzipped(const QByteArray &data);

} // namespace TestSupport
