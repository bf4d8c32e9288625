// The unified search of the test server.
#include "ocsunifiedsearchhandler.h"

#include <QMutexLocker>
#include <QRegularExpression>

namespace HVC::TestServer {

namespace {
    // Answers the provider list and the paged searches from what a test has set, without matching
    // any search text. The setters and answer() share one mutex and one map from provider id to
    // entries and behaviour. accepts() and answer() both read the id out of the endpoint with
    // providerOf().
    const QByteArray providersEndpoint = "search/providers";
    const QByteArray searchSuffix = "/search";

    // The provider id of a search endpoint, empty for any other endpoint.
    QString providerOf(const QByteArray &endpoint)
    {
        if (!endpoint.startsWith(QByteArray(providersEndpoint + '/')) || !endpoint.endsWith(searchSuffix))
            return {};
        // Cuts the id out between prefix and suffix: "search/providers/files/search" has 29
        // characters, so 29 - 16 - 1 - 7 = 5 are taken from position 17, "files".
        const QByteArray id = endpoint.mid(providersEndpoint.size() + 1,
            endpoint.size() - providersEndpoint.size() - 1 - searchSuffix.size());
        return id.contains('/') ? QString() : QString::fromUtf8(id);
    }
} // namespace

QJsonObject OcsUnifiedSearchHandler::provider(const QString &id, const QString &name, int order)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("order"), order}};
}

QJsonObject OcsUnifiedSearchHandler::entry(const QString &title, const QString &subline,
    const QString &resourceUrl, const QString &thumbnailUrl, const QString &icon, bool rounded)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("subline"), subline},
        {QStringLiteral("resourceUrl"), resourceUrl}, {QStringLiteral("thumbnailUrl"), thumbnailUrl},
        {QStringLiteral("icon"), icon}, {QStringLiteral("rounded"), rounded},
        {QStringLiteral("attributes"), QJsonObject()}};
}

QString OcsUnifiedSearchHandler::searchPathPattern(const QString &providerId)
{
    // The id is escaped so that a dot in it matches only a dot. The pattern is tied to the end of
    // the path but not to its start, so any base path may precede it.
    return QStringLiteral("/search/providers/%1/search$").arg(QRegularExpression::escape(providerId));
}

void OcsUnifiedSearchHandler::setProviders(const QJsonArray &providers)
{
    const QMutexLocker lock(&_mutex);
    _providers = providers;
}

void OcsUnifiedSearchHandler::setEntries(
    const QString &providerId, const QList<QJsonObject> &entries, int pageSize)
{
    const QMutexLocker lock(&_mutex);
    // Creates the provider if needed and leaves its failure and pagination settings alone, so the
    // setters may be called in any order.
    Provider &p = _search[providerId];
    p.entries = entries;
    // A page holds at least one entry; with 0 the cursor would never advance.
    p.pageSize = qMax(1, pageSize);
}

void OcsUnifiedSearchHandler::setAlwaysPaginated(const QString &providerId, bool on)
{
    const QMutexLocker lock(&_mutex);
    _search[providerId].alwaysPaginated = on;
}

void OcsUnifiedSearchHandler::setFailure(const QString &providerId, int status)
{
    const QMutexLocker lock(&_mutex);
    _search[providerId].failure = status;
}

bool OcsUnifiedSearchHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    return method == "GET" && (endpoint == providersEndpoint || !providerOf(endpoint).isEmpty());
}

void OcsUnifiedSearchHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &)
{
    const QMutexLocker lock(&_mutex);
    if (call.endpoint == providersEndpoint) {
        reply.data = _providers;
        return;
    }
    // value() gives a default Provider for an unknown id without adding it to the map.
    const Provider p = _search.value(providerOf(call.endpoint));
    if (p.failure != 0) {
        reply.status = p.failure;
        reply.message = QStringLiteral("search failed");
        return;
    }
    bool cursorOk = false;
    const int cursor = call.request.queryItem(QStringLiteral("cursor")).toInt(&cursorOk);
    // A missing or unreadable cursor starts at 0, and others are held within the list. With 12
    // entries and pages of 5, cursor 10 returns two entries, next is 12 and "isPaginated" is
    // false.
    const int offset = cursorOk ? qBound(0, cursor, int(p.entries.size())) : 0;
    QJsonArray entries;
    for (int i = offset; i < p.entries.size() && entries.size() < p.pageSize; ++i)
        entries.append(p.entries.at(i));
    const int next = offset + int(entries.size());
    reply.data = QJsonObject{{QStringLiteral("name"), providerOf(call.endpoint)},
        {QStringLiteral("isPaginated"), p.alwaysPaginated || next < p.entries.size()},
        {QStringLiteral("entries"), entries}, {QStringLiteral("cursor"), next}};
}

} // namespace HVC::TestServer
