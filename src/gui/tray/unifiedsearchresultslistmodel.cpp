// The unified search model: the debounced term, the provider list, one search per provider and
// the placement of their pages in the list.
#include "unifiedsearchresultslistmodel.h"

#include "account.h"
#include "jsonapijob.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace HVC {

Q_LOGGING_CATEGORY(lcUnifiedSearch, "brevora.gui.unifiedsearch", QtInfoMsg)

namespace {
    const QString providersPath = QStringLiteral("ocs/v2.php/search/providers");
    const QString providerSearchPath = QStringLiteral("ocs/v2.php/search/providers/%1/search");
    // The provider of the chat room the user has open, which the tray has none of.
    const QString currentTalkMessagesProvider = QStringLiteral("talk-message-current");
    // A page with fewer entries than this is the last, whatever the server says.
    constexpr int minimumPageSize = 5;

    QJsonValue ocsData(const QJsonDocument &json)
    {
        // A missing level, or one of another type, turns into an empty object or an undefined
        // value on the way, so callers see a malformed reply as an empty list or object.
        return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
    }
} // namespace

QString UnifiedSearchResult::typeAsString(Type type)
{
    switch (type) {
    case Default:
        return QStringLiteral("Default");
    case FetchMoreTrigger:
        return QStringLiteral("FetchMoreTrigger");
    }
    // Reached only by a value outside the enum. With no default case, the compiler can warn when a
    // new type is not handled above.
    return {};
}

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
    // One search per pause in typing: the timer fires once after the last change.
    _unifiedSearchTextEditingFinishedTimer.setParent(this);
    _unifiedSearchTextEditingFinishedTimer.setObjectName(QStringLiteral("searchTermEditingFinishedTimer"));
    _unifiedSearchTextEditingFinishedTimer.setSingleShot(true);
    // The timer is not connected here: setSearchTerm() connects it for each wait and the slot
    // disconnects it again.
    _unifiedSearchTextEditingFinishedTimer.setInterval(searchTermEditingFinishedTimeout);
}

void UnifiedSearchResultsListModel::setSearchTermEditingFinishedTimeout(std::chrono::milliseconds timeout)
{
    _unifiedSearchTextEditingFinishedTimer.setInterval(timeout);
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which would be one of the rows, has no children.
    return parent.isValid() ? 0 : int(_results.size());
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _results.size())
        return {};
    const UnifiedSearchResult &row = _results.at(index.row());
    // The placeholders are worked out from the provider id on each read; the other roles return
    // what was stored when the page was parsed.
    switch (role) {
    case ProviderNameRole:
        return row.providerName;
    case ProviderIdRole:
        return row.providerId;
    case DarkImagePlaceholderRole:
        return UnifiedSearch::placeholderIcon(row.providerId, true);
    case LightImagePlaceholderRole:
        return UnifiedSearch::placeholderIcon(row.providerId, false);
    case DarkIconsRole:
        return row.darkIcons;
    case LightIconsRole:
        return row.lightIcons;
    case DarkIconsIsThumbnailRole:
        return row.darkIconsIsThumbnail;
    case LightIconsIsThumbnailRole:
        return row.lightIconsIsThumbnail;
    case TitleRole:
        return row.title;
    case SublineRole:
        return row.subline;
    case ResourceUrlRole:
        return row.resourceUrl;
    case RoundedRole:
        return row.isRounded;
    case TypeRole:
        return int(row.type);
    case TypeAsStringRole:
        return UnifiedSearchResult::typeAsString(row.type);
    default:
        return {};
    }
}

QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    // Added to the base class's roles, not in place of them. QML delegates bind to these names, so
    // changing one here breaks them without a compile error.
    roles.insert({
        {ProviderNameRole, "providerName"},
        {ProviderIdRole, "providerId"},
        {DarkImagePlaceholderRole, "darkImagePlaceholder"},
        {LightImagePlaceholderRole, "lightImagePlaceholder"},
        {DarkIconsRole, "darkIcons"},
        {LightIconsRole, "lightIcons"},
        {DarkIconsIsThumbnailRole, "darkIconsIsThumbnail"},
        {LightIconsIsThumbnailRole, "lightIconsIsThumbnail"},
        {TitleRole, "resultTitle"},
        {SublineRole, "subline"},
        {ResourceUrlRole, "resourceUrlRole"},
        {RoundedRole, "isRounded"},
        {TypeRole, "type"},
        {TypeAsStringRole, "typeAsString"},
    });
    return roles;
}

AccountPtr UnifiedSearchResultsListModel::account() const
{
    // Null without an account state. Callers test the result before starting a request.
    return _accountState ? _accountState->account() : AccountPtr();
}

// Drops what belongs to the old term, then waits for a pause in typing. The search itself starts
// in slotSearchTermEditingFinished().
void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    if (term == _searchTerm)
        return;
    _searchTerm = term;
    emit searchTermChanged();

    if (!_errorString.isEmpty()) {
        _errorString.clear();
        emit errorStringChanged();
    }
    // Requests for the old term go before the new wait begins, so none of their rows can land
    // under the new term. The mark of a page being fetched goes too, since its reply will no
    // longer arrive to clear it.
    disconnectAndClearSearchJobs();
    clearCurrentFetchMoreInProgressProviderId();

    // The connection exists only while a term waits. Were it left in place, typing "a", "ab",
    // "abc" would connect the slot three times and one timeout would run it three times.
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
    // The flag drops here and rises again below for a non-empty term. For an empty one it stays
    // down, which ends the wait when the user clears the field.
    if (_unifiedSearchTextEditingFinishedTimer.isActive()) {
        _unifiedSearchTextEditingFinishedTimer.stop();
        _waitingForSearchTermEditEnd = false;
        emit waitingForSearchTermEditEndChanged();
    }

    // Blanks are searched as typed; only an empty term starts nothing.
    if (!_searchTerm.isEmpty()) {
        connect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
            &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
        _unifiedSearchTextEditingFinishedTimer.start();
        _waitingForSearchTermEditEnd = true;
        emit waitingForSearchTermEditEndChanged();
    }
    // The old rows vanish with the first keystroke, not when new ones arrive. The waiting flag is
    // already up, so a view that sees the list go empty can tell that a search is coming.
    clearResults();
}

void UnifiedSearchResultsListModel::slotSearchTermEditingFinished()
{
    // Lowered before any request starts: slotFetchProvidersFinished() starts no search while the
    // flag is up.
    _waitingForSearchTermEditEnd = false;
    emit waitingForSearchTermEditEndChanged();
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);

    const AccountPtr acc = account();
    // Only logged: the error text shown to the user does not change.
    if (!acc) {
        qCCritical(lcUnifiedSearch) << "Account state is invalid. Could not start search!";
        return;
    }
    // The provider list is kept for the life of the model, so later terms go straight to the
    // search. As long as it is empty, a new term asks for it again.
    if (!_providers.isEmpty()) {
        startSearch();
        return;
    }
    // Its reply searches for the term of that moment: one list request is enough.
    if (_providersJob)
        return;
    auto *job = new JsonApiJob(acc, providersPath);
    connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotFetchProvidersFinished);
    _providersJob = job;
    job->start();
}

// Fills the provider list and then starts the search that was waiting for it. If the user is
// typing again by then, it leaves that to the timer's slot, which will find the list filled.
void UnifiedSearchResultsListModel::slotFetchProvidersFinished(const QJsonDocument &json, int statusCode)
{
    // The job is known only through sender(), so this slot has to be invoked by the job's signal.
    // A direct call ends in the error below.
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        appendError(tr("Failed to fetch providers."));
        return;
    }
    // The list stays empty on failure, so the next term tries again.
    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch) << QStringLiteral(
            "%1: Failed to fetch search providers for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendError(
            tr("Failed to fetch search providers for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    const QJsonArray providerList = ocsData(json).toArray();
    for (const QJsonValue &value : providerList) {
        const QVariantMap map = value.toObject().toVariantMap();
        const QString id = map.value(QStringLiteral("id")).toString();
        const QString name = map.value(QStringLiteral("name")).toString();
        // Entries without a name are left out: the name is shown with each row and decides between
        // providers of equal order.
        if (name.isEmpty() || id == currentTalkMessagesProvider)
            continue;
        UnifiedSearchProvider provider;
        provider.id = id;
        provider.name = name;
        provider.order = map.value(QStringLiteral("order")).toInt();
        // Keyed by id, so a repeated id replaces the earlier entry. A missing order reads as 0.
        _providers.insert(id, provider);
    }
    // The term may have been cleared while the list was on its way.
    if (!_providers.isEmpty() && !_searchTerm.isEmpty() && !_waitingForSearchTermEditEnd)
        startSearch();
}

void UnifiedSearchResultsListModel::startSearch()
{
    // Searches still running are given up first, so that their replies cannot add rows after the
    // list is cleared.
    disconnectAndClearSearchJobs();
    if (!account())
        return;
    clearResults();
    // All providers are asked at once, in the hash's arbitrary order. That does no harm, since
    // appendResults() places the rows by provider order and not by arrival. The cursor -1 asks for
    // the first page.
    for (auto it = _providers.constBegin(); it != _providers.constEnd(); ++it)
        startSearchForProvider(it.key(), -1);
}

// Asks one provider for one page. A cursor above 0 continues from an earlier page; any other value
// asks for the first.
void UnifiedSearchResultsListModel::startSearchForProvider(const QString &providerId, qint32 cursor)
{
    const AccountPtr acc = account();
    if (!acc)
        return;

    auto *job = new JsonApiJob(acc, providerSearchPath.arg(providerId));
    QUrlQuery query;
    // QUrlQuery takes encoded text: a "+" or "%" typed into the field is searched for as itself.
    query.addQueryItem(QStringLiteral("term"), QString::fromLatin1(QUrl::toPercentEncoding(_searchTerm)));
    // The property travels with the job and tells the reply's slot to add the rows to the
    // provider's existing block instead of placing a new one.
    if (cursor > 0) {
        query.addQueryItem(QStringLiteral("cursor"), QString::number(cursor));
        job->setProperty("appendResults", true);
    }
    // The reply's slot has only the job to go by, so the provider's id is attached to it.
    job->setProperty("providerId", providerId);
    job->addQueryParams(query);

    // Read before the job table changes, so the signal marks only the step from idle to searching:
    // starting three providers in a row emits it once.
    const bool wasSearching = isSearchInProgress();
    // A provider asked again gives up its earlier request.
    if (const auto earlier = _searchJobs.take(providerId); earlier.job) {
        // Disconnected before the abort, because abort() can finish the reply within the call and
        // would then report a superseded search as failed.
        disconnect(earlier.connection);
        if (QNetworkReply *reply = earlier.job->reply())
            reply->abort();
    }
    // Entered before the job starts, so its reply finds the entry. The connection is stored beside
    // the job so that giving up the search can cut exactly this one.
    _searchJobs.insert(providerId,
        {connect(job, &JsonApiJob::jsonReceived, this,
             &UnifiedSearchResultsListModel::slotSearchForProviderFinished),
            job});
    if (!wasSearching)
        emit isSearchInProgressChanged();
    job->start();
}

// Books the reply as done first and only then looks at its status, so that a failed provider ends
// its share of the search like a successful one.
void UnifiedSearchResultsListModel::slotSearchForProviderFinished(const QJsonDocument &json, int statusCode)
{
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        appendError(tr("Search has failed for '%2'.").arg(_searchTerm));
        return;
    }
    const QString providerId = job->property("providerId").toString();
    if (providerId.isEmpty())
        return;

    // The signal comes with the last outstanding reply: of three providers, the third to answer
    // emits it, whichever that is.
    if (!_searchJobs.isEmpty()) {
        _searchJobs.remove(providerId);
        if (_searchJobs.isEmpty())
            emit isSearchInProgressChanged();
    }
    // Cleared for a failed page too. If it stayed set, fetchMoreTriggerClicked() would refuse
    // further pages until the term changes.
    if (providerId == _currentFetchMoreInProgressProviderId)
        clearCurrentFetchMoreInProgressProviderId();

    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Search has failed for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        // The failure of one provider adds a line of error text; rows from the others stay in the
        // list.
        appendError(tr("Search has failed for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    const QJsonObject data = ocsData(json).toObject();
    if (!data.isEmpty())
        parseResultsForProvider(data, providerId, job->property("appendResults").toBool());
}

// Updates the provider's paging state and turns the entries into rows. The state has to be settled
// before the rows are placed, because both append methods read it to decide about the "fetch more"
// row.
void UnifiedSearchResultsListModel::parseResultsForProvider(
    const QJsonObject &data, const QString &providerId, bool fetchedMore)
{
    // Going through QVariant accepts the cursor as a number or as text such as "5". A missing or
    // unreadable cursor becomes 0, which counts as no further page.
    const qint32 cursor = data.value(QLatin1String("cursor")).toVariant().toInt();
    const QJsonArray entries = data.value(QLatin1String("entries")).toArray();

    const auto found = _providers.find(providerId);
    if (found == _providers.end())
        return;
    // A reference, not a copy: the cursor and page size set below must last until the user asks
    // for the next page.
    UnifiedSearchProvider &provider = found.value();

    // An empty page ends the paging. Only a follow-up page has a trigger row to take away, since a
    // first page arrives after the list was cleared.
    if (entries.isEmpty()) {
        provider.isPaginated = false;
        if (fetchedMore)
            removeFetchMoreTrigger(providerId);
        return;
    }

    provider.isPaginated = data.value(QLatin1String("isPaginated")).toBool();
    // Example: a first page of 5 entries with cursor 5 sets the page size to 5. A second page with
    // cursor 8 and 3 entries leaves the size at 5 and, being shorter, is taken as the last.
    provider.cursor = cursor;
    // The first page tells the page size; the server takes no size from us.
    if (provider.pageSize == -1)
        provider.pageSize = cursor;
    // Overrules the server's isPaginated. A page of 4 entries is below the minimum and ends the
    // paging even when no page size is known.
    if (entries.size() < minimumPageSize || (provider.pageSize != -1 && entries.size() < provider.pageSize))
        provider.isPaginated = false;

    const AccountPtr acc = account();
    // Without an account the rows are still built, with an empty resource URL and with icons
    // resolved against an empty server URL.
    const QUrl serverUrl = acc ? acc->url() : QUrl();
    QList<UnifiedSearchResult> results;
    results.reserve(entries.size());
    for (const QJsonValue &value : entries) {
        const QVariantMap entry = value.toObject().toVariantMap();
        // Entries that are empty or no objects give no row. They still counted towards the page
        // length above, so they do not make a full page look like the last.
        if (entry.isEmpty())
            continue;
        UnifiedSearchResult result;
        result.providerId = provider.id;
        result.providerName = provider.name;
        result.order = provider.order;
        result.isRounded = entry.value(QStringLiteral("rounded")).toBool();
        result.title = entry.value(QStringLiteral("title")).toString();
        result.subline = entry.value(QStringLiteral("subline")).toString();
        if (acc)
            result.resourceUrl =
                openableResourceUrl(entry.value(QStringLiteral("resourceUrl")).toUrl(), serverUrl);
        const QString thumbnail = entry.value(QStringLiteral("thumbnailUrl")).toString();
        const QString icon = entry.value(QStringLiteral("icon")).toString();
        // Icons for dark and light themes are both resolved now, so a theme change needs only
        // another role and no new search.
        std::tie(result.darkIcons, result.darkIconsIsThumbnail) =
            UnifiedSearch::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, serverUrl, true);
        std::tie(result.lightIcons, result.lightIconsIsThumbnail) =
            UnifiedSearch::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, serverUrl, false);
        results.append(result);
    }

    if (fetchedMore)
        appendResultsToProvider(results, provider);
    else
        appendResults(results, provider);
}

// Places a provider's first page as one block. The list is taken by value because the trigger row
// may be added to it.
void UnifiedSearchResultsListModel::appendResults(
    QList<UnifiedSearchResult> results, const UnifiedSearchProvider &provider)
{
    // The cursor must be above 0 because startSearchForProvider() reads anything else as a request
    // for the first page. The trigger carries the provider's name and order, so later insertions
    // sort it with its block.
    if (provider.cursor > 0 && provider.isPaginated) {
        UnifiedSearchResult trigger;
        trigger.providerId = provider.id;
        trigger.providerName = provider.name;
        trigger.order = provider.order;
        trigger.type = UnifiedSearchResult::FetchMoreTrigger;
        results.append(trigger);
    }
    if (results.isEmpty())
        return;

    // Providers stand in ascending order, equal orders by name, whichever answers first.
    qsizetype at = _results.size();
    // Stops at the first row that belongs after this provider. With rows of order 1, 1, 5 and a
    // provider of order 3, the block goes in at index 2. If no such row exists, it goes at the
    // end.
    for (qsizetype i = 0; i < _results.size(); ++i) {
        const UnifiedSearchResult &row = _results.at(i);
        if (row.order > provider.order || (row.order == provider.order && row.providerName > provider.name)) {
            at = i;
            break;
        }
    }
    // The last index is inclusive: 3 rows at index 2 are announced as 2 to 4. An empty list would
    // give an invalid range, which is why it returned earlier.
    beginInsertRows({}, int(at), int(at + results.size() - 1));
    for (qsizetype i = 0; i < results.size(); ++i)
        _results.insert(at + i, results.at(i));
    endInsertRows();
}

// Puts a further page right after the provider's last result, ahead of its trigger row, and drops
// the trigger when no page follows.
void UnifiedSearchResultsListModel::appendResultsToProvider(
    const QList<UnifiedSearchResult> &results, const UnifiedSearchProvider &provider)
{
    if (results.isEmpty())
        return;
    // Trigger rows are passed over. With results in rows 0 to 4 and the trigger in row 5, last is
    // 4; five new rows go in at 5 and the trigger moves to 10.
    qsizetype last = -1;
    for (qsizetype i = _results.size() - 1; i >= 0; --i) {
        const UnifiedSearchResult &row = _results.at(i);
        if (row.type == UnifiedSearchResult::Default && row.providerId == provider.id) {
            last = i;
            break;
        }
    }
    // None of the provider's results are left to continue from, so the page is dropped.
    if (last < 0)
        return;
    const qsizetype at = last + 1;
    beginInsertRows({}, int(at), int(at + results.size() - 1));
    for (qsizetype i = 0; i < results.size(); ++i)
        _results.insert(at + i, results.at(i));
    endInsertRows();

    // If more pages follow, the same trigger row stays. The next click reads the new cursor from
    // the provider, not from the row.
    if (!provider.isPaginated)
        removeFetchMoreTrigger(provider.id);
}

void UnifiedSearchResultsListModel::removeFetchMoreTrigger(const QString &providerId)
{
    // One hit is enough, as appendResults() adds a single trigger to a provider's block. Nothing
    // happens when there is none.
    for (qsizetype i = _results.size() - 1; i >= 0; --i) {
        const UnifiedSearchResult &row = _results.at(i);
        if (row.type == UnifiedSearchResult::FetchMoreTrigger && row.providerId == providerId) {
            beginRemoveRows({}, int(i), int(i));
            _results.removeAt(i);
            endRemoveRows();
            return;
        }
    }
}

void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    // One page request at a time, and none while a search runs.
    if (isSearchInProgress() || !_currentFetchMoreInProgressProviderId.isEmpty())
        return;
    // An unknown id yields a default provider with an empty id, which the next test turns away.
    const UnifiedSearchProvider provider = _providers.value(providerId);
    if (providerId.isEmpty() || provider.id.isEmpty() || !provider.isPaginated)
        return;
    // Set before the request starts, so that a second click is refused from here on and views can
    // show which provider is loading.
    _currentFetchMoreInProgressProviderId = providerId;
    emit currentFetchMoreInProgressProviderIdChanged();
    // The cursor is the one stored with the last page received, so each click continues where that
    // page ended.
    startSearchForProvider(providerId, provider.cursor);
}

void UnifiedSearchResultsListModel::disconnectAndClearSearchJobs()
{
    // With nothing running there is no change to report, so no signal is emitted.
    if (_searchJobs.isEmpty())
        return;
    // Superseded requests are aborted, not only ignored, so that a burst of pauses in typing
    // does not leave one request per provider and pause running.
    const QHash<QString, SearchJob> jobs = std::exchange(_searchJobs, {});
    // The table was emptied before the first abort, so code that runs during an abort already sees
    // no search in progress.
    for (const SearchJob &entry : jobs) {
        // Cut before the abort, or the aborted reply could reach slotSearchForProviderFinished()
        // and add an error for a term the user has left.
        disconnect(entry.connection);
        if (entry.job) {
            if (QNetworkReply *reply = entry.job->reply())
                reply->abort();
        }
    }
    // Emitted once for the whole set, when isSearchInProgress() is already false.
    emit isSearchInProgressChanged();
}

void UnifiedSearchResultsListModel::clearCurrentFetchMoreInProgressProviderId()
{
    if (_currentFetchMoreInProgressProviderId.isEmpty())
        return;
    _currentFetchMoreInProgressProviderId.clear();
    emit currentFetchMoreInProgressProviderIdChanged();
}

void UnifiedSearchResultsListModel::clearResults()
{
    // Skipping an empty list spares views a reset on every further keystroke, since
    // setSearchTerm() calls this for each change.
    if (_results.isEmpty())
        return;
    beginResetModel();
    _results.clear();
    endResetModel();
}

void UnifiedSearchResultsListModel::appendError(const QString &line)
{
    // Lines add up, one for each failed request, until setSearchTerm() clears them for a new term.
    _errorString += line + QLatin1Char('\n');
    emit errorStringChanged();
}

} // namespace HVC
