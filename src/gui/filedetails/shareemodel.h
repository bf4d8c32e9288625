// The list model behind the recipient search of the sharing view: the server's matches for what
// the user typed, without those that already have a share, and a last row for a global search.
#pragma once

#include "accountstate.h"
#include "sharee.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace HVC {

// A search starts 500 ms after the last change of the search string; a running one is never
// cancelled and each reply rebuilds the rows in arrival order. A global search is a one-off:
// the next reply puts the mode back to local. Main thread only.
class ShareeModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(
        HVC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool shareItemIsFolder READ shareItemIsFolder WRITE setShareItemIsFolder NOTIFY
            shareItemIsFolderChanged)
    Q_PROPERTY(QString searchString READ searchString WRITE setSearchString NOTIFY searchStringChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(LookupMode lookupMode READ lookupMode WRITE setLookupMode NOTIFY lookupModeChanged)
    Q_PROPERTY(QVariantList shareeBlocklist READ shareeBlocklist WRITE setShareeBlocklist NOTIFY
            shareeBlocklistChanged)

public:
    enum class LookupMode { LocalSearch = 0, GlobalSearch = 1 };
    Q_ENUM(LookupMode)

    enum Roles {
        ShareeRole = Qt::UserRole + 1,
        AutoCompleterStringMatchRole,
        TypeRole,
        IconRole,
    };
    Q_ENUM(Roles)

    static constexpr int searchDelayMs = 500;

    explicit ShareeModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const { return _accountState.data(); }
    [[nodiscard]] bool shareItemIsFolder() const { return _shareItemIsFolder; }
    [[nodiscard]] QString searchString() const { return _searchString; }
    [[nodiscard]] bool fetchOngoing() const { return _fetchOngoing; }
    [[nodiscard]] LookupMode lookupMode() const { return _lookupMode; }
    [[nodiscard]] QVariantList shareeBlocklist() const;

signals:
    void accountStateChanged();
    void shareItemIsFolderChanged();
    void searchStringChanged();
    void fetchOngoingChanged();
    void lookupModeChanged();
    void shareeBlocklistChanged();

    void shareesReady();
    void displayErrorMessage(int code, const QString &message);

public slots:
    void setAccountState(HVC::AccountState *accountState);
    void setShareItemIsFolder(bool shareItemIsFolder);
    void setSearchString(const QString &searchString);
    void setLookupMode(HVC::ShareeModel::LookupMode lookupMode);
    void setShareeBlocklist(const QVariantList &shareeBlocklist);

    void searchGlobally();
    void fetch();

private slots:
    void shareesFetched(const QJsonDocument &reply);
    void insertSearchGloballyItem(const QList<HVC::ShareePtr> &newShareesFetched);
    void filterSharees();
    void slotDarkModeChanged();

private:
    [[nodiscard]] ShareePtr parseSharee(const QJsonObject &data) const;
    [[nodiscard]] bool isBlocked(const ShareePtr &sharee) const;
    void setFetchOngoing(bool fetchOngoing);
    void clearRows();

    QPointer<AccountState> _accountState;
    bool _shareItemIsFolder = false;
    QString _searchString;
    bool _fetchOngoing = false;
    LookupMode _lookupMode = LookupMode::LocalSearch;
    QList<ShareePtr> _sharees;
    QList<ShareePtr> _shareeBlocklist;
    ShareePtr _searchGloballyPlaceholder;
    QTimer _userStoppedTypingTimer;
};

} // namespace HVC
