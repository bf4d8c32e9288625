// The framing of the file manager's socket protocol: request lines, their command and argument,
// and the id and JSON object of an asynchronous request. Plain functions on QtCore alone, so that
// the fuzz target builds them on their own.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace HVC {
namespace SocketApiProtocol {

    // One request line, split. The command never holds ":" and is upper case in ASCII; the
    // argument is everything after the first ":", null when the line has none.
    struct Request
    {
        QByteArray command;
        QString argument;
        [[nodiscard]] bool isAsync() const { return command.startsWith("ASYNC_"); }
        bool operator==(const Request &other) const
        {
            return command == other.command && argument == other.argument
                && argument.isNull() == other.argument.isNull();
        }
    };

    // The argument of an "ASYNC_" request: the client's request id and its JSON object.
    struct AsyncArgument
    {
        QString jobId;
        QJsonObject arguments;
        bool operator==(const AsyncArgument &other) const
        {
            return jobId == other.jobId && arguments == other.arguments;
        }
    };

    // The line without its line end: the last "\n" and one "\r" before it. Nothing else is
    // trimmed: blanks may belong to a file name.
    QByteArray withoutLineEnd(const QByteArray &line);

    // A line (line end removed) decoded as UTF-8 as it is: no Unicode normalisation, since file
    // names are bytes and a recomposed name names another file.
    Request parseRequest(const QByteArray &line);

    // "id|{json}": exactly two parts at "|"; the JSON part that is no object gives an empty
    // object. Empty for any other number of parts.
    std::optional<AsyncArgument> parseAsyncArgument(const QString &argument);

    // The line a client sends for the request, line end included.
    QByteArray encodeRequest(const Request &request);
    // The argument text of an asynchronous request: its "|" inside JSON strings escaped, so
    // that it splits into the same two parts again.
    QString encodeAsyncArgument(const AsyncArgument &argument);

    // Whether the text can travel as one line: it holds no "\r" and no "\n".
    bool isSingleLine(QStringView text);

} // namespace SocketApiProtocol
} // namespace HVC
