// A body in each content coding the network library asks for (gzip, deflate, br, zstd), for
// replies a test server sends as a compressing server would.
#pragma once

#include <QByteArray>

namespace TestSupport {

// The body coded as HTTP's Content-Encoding value `coding` names: "gzip" and "deflate" (a zlib
// stream) compressed by zlib, "br" and "zstd" as stored blocks, which their decoders read as
// any other stream. An unknown coding gives a null array.
QByteArray encodeContent(const QByteArray &body, const QByteArray &coding);

} // namespace TestSupport
