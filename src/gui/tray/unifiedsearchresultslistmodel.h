// The unified search of one account: results of the server's search providers for a typed term.
// Until the search exists it holds no results and only logs the terms it is given.
#pragma once

#include "accountstate.h"

#include <QAbstractListModel>
#include <QString>

namespace HVC {

// Owned by its account's tray user. The account state is not owned. Main thread only.
class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)
public:
    explicit UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    [[nodiscard]] QString searchTerm() const { return _searchTerm; }
    [[nodiscard]] bool isSearchInProgress() const { return false; }

public slots:
    void setSearchTerm(const QString &term);

signals:
    void searchTermChanged();
    void isSearchInProgressChanged();

private:
    AccountState *_accountState;
    QString _searchTerm;
};

} // namespace HVC
