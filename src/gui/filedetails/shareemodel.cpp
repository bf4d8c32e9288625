// The sharee search model.
#include "shareemodel.h"

#include "ocsshareejob.h"
#include "theme.h"

#include <QJsonArray>
#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcShareeModel, "com.brevora.shareemodel", QtInfoMsg)

namespace {
    const char *const groupKeys[] = {"users", "groups", "emails", "remotes", "circles", "rooms", "lookup"};
}

ShareeModel::ShareeModel(QObject *parent)
    : QAbstractListModel(parent)
    , _searchGloballyPlaceholder(ShareePtr::create(QString(), tr("Search globally"),
          Sharee::LookupServerSearch, QStringLiteral("magnifying-glass.svg")))
{
    _searchGloballyPlaceholder->setIsIconColourful(true);
    _userStoppedTypingTimer.setSingleShot(true);
    _userStoppedTypingTimer.setInterval(searchDelayMs);
    connect(&_userStoppedTypingTimer, &QTimer::timeout, this, &ShareeModel::fetch);
    connect(Theme::instance(), &Theme::darkModeChanged, this, &ShareeModel::slotDarkModeChanged);
}

int ShareeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !_accountState)
        return 0;
    return int(_sharees.size());
}

QHash<int, QByteArray> ShareeModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[ShareeRole] = "sharee";
    roles[AutoCompleterStringMatchRole] = "autoCompleterStringMatch";
    roles[TypeRole] = "type";
    roles[IconRole] = "icon";
    return roles;
}

QVariant ShareeModel::data(const QModelIndex &index, int role) const
{
    if (index.parent().isValid() || index.row() < 0 || index.row() >= _sharees.size())
        return {};
    const auto &sharee = _sharees.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return sharee->format();
    case ShareeRole:
        return QVariant::fromValue(sharee);
    case AutoCompleterStringMatchRole:
        return QString(sharee->displayName() + QStringLiteral(" (") + sharee->shareWith() + QLatin1Char(')'));
    case TypeRole:
        return int(sharee->type());
    case IconRole:
        return sharee->iconUrlColoured();
    default:
        qCWarning(lcShareeModel) << "Got unknown role" << role << "returning null value.";
        return {};
    }
}

void ShareeModel::setAccountState(AccountState *accountState)
{
    if (accountState == _accountState.data())
        return;
    _accountState = accountState;
    emit accountStateChanged();
}

void ShareeModel::setShareItemIsFolder(bool shareItemIsFolder)
{
    if (shareItemIsFolder == _shareItemIsFolder)
        return;
    _shareItemIsFolder = shareItemIsFolder;
    emit shareItemIsFolderChanged();
}

void ShareeModel::setLookupMode(LookupMode lookupMode)
{
    if (lookupMode == _lookupMode)
        return;
    _lookupMode = lookupMode;
    emit lookupModeChanged();
}

void ShareeModel::clearRows()
{
    beginResetModel();
    _sharees.clear();
    endResetModel();
    emit shareesReady();
}

void ShareeModel::setSearchString(const QString &searchString)
{
    if (searchString == _searchString)
        return;
    clearRows();
    _searchString = searchString;
    emit searchStringChanged();
    // Only the last of several quick keystrokes makes a request.
    _userStoppedTypingTimer.start();
}

void ShareeModel::setFetchOngoing(bool fetchOngoing)
{
    _fetchOngoing = fetchOngoing;
    emit fetchOngoingChanged();
}

void ShareeModel::fetch()
{
    if (!_accountState || !_accountState->account() || _searchString.isEmpty()) {
        qCInfo(lcShareeModel) << "Not fetching sharees for searchString: " << _searchString;
        return;
    }
    setFetchOngoing(true);
    auto *job = new OcsShareeJob(_accountState->account());
    connect(job, &OcsShareeJob::shareeJobFinished, this, &ShareeModel::shareesFetched);
    connect(job, &OcsJob::ocsError, this, [this](int statusCode, const QString &message) {
        setFetchOngoing(false);
        emit displayErrorMessage(statusCode, message);
    });
    job->getSharees(_searchString, _shareItemIsFolder ? QStringLiteral("folder") : QStringLiteral("file"), 1,
        50, _lookupMode == LookupMode::GlobalSearch);
}

void ShareeModel::searchGlobally()
{
    setLookupMode(LookupMode::GlobalSearch);
    clearRows();
    fetch();
}

void ShareeModel::shareesFetched(const QJsonDocument &reply)
{
    setFetchOngoing(false);
    const auto data =
        reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const auto exact = data.value(QStringLiteral("exact")).toObject();
    // The reply holds addresses and names: only its size is logged.
    int received = 0;

    QList<ShareePtr> fetched;
    for (const auto &source : {data, exact}) {
        for (const char *key : groupKeys) {
            const auto entries = source.value(QLatin1String(key)).toArray();
            received += int(entries.size());
            for (const auto &entry : entries) {
                const auto sharee = parseSharee(entry.toObject());
                if (!isBlocked(sharee))
                    fetched.append(sharee);
            }
        }
    }
    qCInfo(lcShareeModel) << "Reply:" << received << "sharees for a search of" << _searchString.size()
                          << "characters," << fetched.size() << "offered";

    beginResetModel();
    _sharees = fetched;
    insertSearchGloballyItem(fetched);
    endResetModel();
    emit shareesReady();

    setLookupMode(LookupMode::LocalSearch);
}

void ShareeModel::insertSearchGloballyItem(const QList<ShareePtr> &newShareesFetched)
{
    for (qsizetype i = 0; i < _sharees.size(); ++i) {
        const auto type = _sharees.at(i)->type();
        if (type == Sharee::LookupServerSearch || type == Sharee::LookupServerSearchResults) {
            _sharees.removeAt(i);
            break;
        }
    }
    _sharees.append(_searchGloballyPlaceholder);
    if (_lookupMode == LookupMode::GlobalSearch) {
        _searchGloballyPlaceholder->setDisplayName(
            newShareesFetched.isEmpty() ? tr("No results found") : tr("Global search results"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearchResults);
    } else {
        _searchGloballyPlaceholder->setDisplayName(tr("Search globally"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearch);
    }
}

ShareePtr ShareeModel::parseSharee(const QJsonObject &data) const
{
    auto displayName = data.value(QStringLiteral("label")).toString();
    const auto value = data.value(QStringLiteral("value")).toObject();
    const auto shareWith = value.value(QStringLiteral("shareWith")).toString();
    const auto type = static_cast<Sharee::Type>(value.value(QStringLiteral("shareType")).toInt());
    const auto additionalInfo = value.value(QStringLiteral("shareWithAdditionalInfo")).toString();
    if (!additionalInfo.isEmpty())
        displayName = tr("%1 (%2)", "sharee (shareWithAdditionalInfo)").arg(displayName, additionalInfo);
    return ShareePtr::create(shareWith, displayName, type, QString());
}

bool ShareeModel::isBlocked(const ShareePtr &sharee) const
{
    for (const auto &blocked : _shareeBlocklist) {
        if (blocked->type() == sharee->type() && blocked->shareWith() == sharee->shareWith())
            return true;
    }
    return false;
}

QVariantList ShareeModel::shareeBlocklist() const
{
    QVariantList list;
    list.reserve(_shareeBlocklist.size());
    for (const auto &sharee : _shareeBlocklist)
        list.append(QVariant::fromValue(sharee));
    return list;
}

void ShareeModel::setShareeBlocklist(const QVariantList &shareeBlocklist)
{
    _shareeBlocklist.clear();
    for (const auto &value : shareeBlocklist) {
        if (const auto sharee = value.value<ShareePtr>())
            _shareeBlocklist.append(sharee);
    }
    emit shareeBlocklistChanged();
    filterSharees();
}

void ShareeModel::filterSharees()
{
    for (int row = 0; row < _sharees.size();) {
        if (isBlocked(_sharees.at(row))) {
            beginRemoveRows({}, row, row);
            _sharees.removeAt(row);
            endRemoveRows();
        } else {
            ++row;
        }
    }
    emit shareesReady();
}

void ShareeModel::slotDarkModeChanged()
{
    for (int row = 0; row < _sharees.size(); ++row) {
        if (_sharees.at(row)->updateIconUrl())
            emit dataChanged(index(row), index(row), {IconRole});
    }
}

} // namespace HVC
