// The journal's statement cache.
#include "preparedsqlquerymanager.h"

#include "asserts.h"

namespace HVC {

// A moved-from handle has a null _query and resets nothing, so the statement is reset once, by the
// handle that holds it last.
PreparedSqlQuery::~PreparedSqlQuery()
{
    if (_query)
        _query->reset_and_clear_bindings();
}

PreparedSqlQuery PreparedSqlQueryManager::get(Key key, const QByteArray &sql, SqlDatabase &db)
{
    ENFORCE(key >= 0 && key < PreparedQueryCount);
    SqlQuery &query = _queries[key];
    ENFORCE(!query._sqldb || query._sqldb == &db, "a cached statement was asked for on another database");

    // While _stmt is null, every call prepares again. A handle whose prepare failed tests false
    // but still points at the query.
    if (!query._stmt) {
        query.attach(db);
        query.prepare(sql);
        return {&query, query.isPrepared()};
    }
    return {&query, true};
}

PreparedSqlQuery PreparedSqlQueryManager::get(Key key)
{
    ENFORCE(key >= 0 && key < PreparedQueryCount);
    SqlQuery &query = _queries[key];
    ENFORCE(query._stmt, "asked for a cached statement that is not prepared");
    return {&query, true};
}

} // namespace HVC
