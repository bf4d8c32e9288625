// Feeds arbitrary bytes to the line parser of the file manager's socket, framed as the server
// frames a connection's data. Beyond crashes and sanitizer reports, it fails when a command holds
// ":" or when a request, written out again as a client would send it, parses to anything else;
// the same for the id and JSON object of an asynchronous request.
#include "socketapiprotocol.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

using namespace HVC;

namespace {

void dropMessages(QtMsgType, const QMessageLogContext &, const QString &) { }

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkLine(const QByteArray &line)
{
    const auto request = SocketApiProtocol::parseRequest(line);
    check(!request.command.contains(':'));

    const QByteArray encoded = SocketApiProtocol::encodeRequest(request);
    check(encoded.endsWith('\n') && encoded.count('\n') == 1);
    check(SocketApiProtocol::parseRequest(SocketApiProtocol::withoutLineEnd(encoded)) == request);

    if (!request.isAsync())
        return;
    const auto argument = SocketApiProtocol::parseAsyncArgument(request.argument);
    if (!argument)
        return;
    const auto again =
        SocketApiProtocol::parseAsyncArgument(SocketApiProtocol::encodeAsyncArgument(*argument));
    check(again && *again == *argument);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(dropMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // Whole lines only: a last line without its end waits for more data on a real connection.
    qsizetype start = 0;
    for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n', start)) {
        checkLine(SocketApiProtocol::withoutLineEnd(input.mid(start, end - start + 1)));
        start = end + 1;
    }
    return 0;
}
