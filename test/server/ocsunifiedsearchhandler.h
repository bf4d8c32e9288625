// The unified search of the test server: the list of search providers and one search per
// provider, paged by cursor.
#pragma once

#include "ocshandler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

namespace HVC::TestServer {

// GET "search/providers" answers the provider list as set, any JSON objects (so a test may send
// entries without a name or with odd orders). GET "search/providers/<id>/search" with "term" and
// an optional "cursor" answers one page of the provider's entries: the entries from the cursor
// on (0 when absent), at most the page size, with "cursor" = the offset after them and
// "isPaginated" = entries remain. An id without entries answers an empty page. Its state is
// guarded: any thread may call it. Delays and cut connections come from fault rules on
// searchPathPattern().
class OcsUnifiedSearchHandler : public OcsHandler
{
public:
    // One provider object as servers send it.
    static QJsonObject provider(const QString &id, const QString &name, int order);
    // One search entry with the fields clients read.
    static QJsonObject entry(const QString &title, const QString &subline = {},
        const QString &resourceUrl = {}, const QString &thumbnailUrl = {}, const QString &icon = {},
        bool rounded = false);
    // A regular expression for the decoded path of one provider's searches.
    static QString searchPathPattern(const QString &providerId);

    void setProviders(const QJsonArray &providers);
    // Every term finds these entries; replaces the provider's earlier ones.
    void setEntries(const QString &providerId, const QList<QJsonObject> &entries, int pageSize = 5);
    // Answers "isPaginated" true whatever remains: a server that says more come when none do.
    void setAlwaysPaginated(const QString &providerId, bool on);
    // Answers the provider's searches with that HTTP status (0: normally).
    void setFailure(const QString &providerId, int status);

protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;

private:
    struct Provider
    {
        QList<QJsonObject> entries;
        int pageSize = 5;
        bool alwaysPaginated = false;
        int failure = 0;
    };

    mutable QMutex _mutex;
    QJsonArray _providers;
    QMap<QString, Provider> _search;
};

} // namespace HVC::TestServer
