// The request framing of the file manager's socket protocol.
#include "socketapiprotocol.h"

#include <QJsonDocument>
#include <QStringList>

namespace HVC {

QByteArray SocketApiProtocol::withoutLineEnd(const QByteArray &line)
{
    qsizetype end = line.size();
    if (end > 0 && line.at(end - 1) == '\n') {
        --end;
        if (end > 0 && line.at(end - 1) == '\r')
            --end;
    }
    return line.left(end);
}

SocketApiProtocol::Request SocketApiProtocol::parseRequest(const QByteArray &line)
{
    const QString text = QString::fromUtf8(line);
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    Request request;
    // Only ASCII letters change case, so a command written upper case parses to itself.
    request.command = (colon < 0 ? text : text.left(colon)).toUtf8().toUpper();
    if (colon >= 0)
        request.argument = text.mid(colon + 1);
    if (request.argument.isNull() && colon >= 0)
        request.argument = QLatin1String("");
    return request;
}

std::optional<SocketApiProtocol::AsyncArgument> SocketApiProtocol::parseAsyncArgument(const QString &argument)
{
    const QStringList parts = argument.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return std::nullopt;
    return AsyncArgument{parts.at(0), QJsonDocument::fromJson(parts.at(1).toUtf8()).object()};
}

QByteArray SocketApiProtocol::encodeRequest(const Request &request)
{
    QByteArray line = request.command;
    if (!request.argument.isNull())
        line += ':' + request.argument.toUtf8();
    // A "\r" of its own at the end is kept by a second one: the framing takes one before "\n".
    return line + (line.endsWith('\r') ? "\r\n" : "\n");
}

QString SocketApiProtocol::encodeAsyncArgument(const AsyncArgument &argument)
{
    // "|" is no JSON syntax: it can only stand inside a string, where its escape means the same.
    auto json = QString::fromUtf8(QJsonDocument(argument.arguments).toJson(QJsonDocument::Compact));
    json.replace(QLatin1Char('|'), QLatin1String("\\u007c"));
    return argument.jobId + QLatin1Char('|') + json;
}

bool SocketApiProtocol::isSingleLine(QStringView text)
{
    return !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
}

} // namespace HVC
