// The unified search model, as far as it exists.
#include "unifiedsearchresultslistmodel.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcUnifiedSearch, "brevora.gui.unifiedsearch", QtInfoMsg)

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &, int) const
{
    return {};
}

void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    if (term == _searchTerm)
        return;
    _searchTerm = term;
    emit searchTermChanged();
    qCInfo(lcUnifiedSearch) << "search for" << term << "in"
                            << (_accountState ? _accountState->account()->displayName() : QString())
                            << ": searching is not available yet";
}

} // namespace HVC
