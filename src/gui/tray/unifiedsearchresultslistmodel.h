// The unified search of one account: the server's search providers queried with a debounced
// term, their results listed by provider with a row that loads each provider's next page.
#pragma once

#include "accountstate.h"

#include <QAbstractListModel>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <limits>
#include <utility>

namespace HVC {

class JsonApiJob;

// One row of the search list: a result, or the row that loads a provider's next page.
struct UnifiedSearchResult
{
    enum Type : quint8 {
        Default,
        FetchMoreTrigger,
    };

    static QString typeAsString(Type type);

    QString title;
    QString subline;
    QString providerId;
    QString providerName;
    bool isRounded = false;
    qint32 order = std::numeric_limits<qint32>::max();
    QUrl resourceUrl;
    // One or two image sources separated by ";", a thumbnail first when the flag says so.
    QString darkIcons;
    QString lightIcons;
    bool darkIconsIsThumbnail = false;
    bool lightIconsIsThumbnail = false;
    Type type = Default;
};

namespace UnifiedSearch {

    // The image sources of a result for one appearance, and whether they begin with a thumbnail.
    // Server paths become URLs on serverUrl, "icon-" names theme images.
    std::pair<QString, bool> iconsFromThumbnailAndFallbackIcon(
        const QString &thumbnailUrl, const QString &fallbackIcon, const QUrl &serverUrl, bool darkMode);
    // The theme image a provider's rows show while they have none of their own.
    QString placeholderIcon(const QString &providerId, bool darkMode);

} // namespace UnifiedSearch

// Owned by its account's tray user. The account state is not owned and outlives the model.
// Counts as searching exactly while a provider's search is outstanding; a new term aborts those
// requests, so a late reply never reaches the list. Main thread only.
class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId NOTIFY
            currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool waitingForSearchTermEditEnd READ waitingForSearchTermEditEnd NOTIFY
            waitingForSearchTermEditEndChanged)

public:
    enum DataRole {
        ProviderNameRole = Qt::UserRole + 1,
        ProviderIdRole,
        DarkImagePlaceholderRole,
        LightImagePlaceholderRole,
        DarkIconsRole,
        LightIconsRole,
        DarkIconsIsThumbnailRole,
        LightIconsIsThumbnailRole,
        TitleRole,
        SublineRole,
        ResourceUrlRole,
        RoundedRole,
        TypeRole,
        TypeAsStringRole,
    };

    struct UnifiedSearchProvider
    {
        QString id;
        QString name;
        qint32 cursor = -1;
        qint32 pageSize = -1;
        bool isPaginated = false;
        qint32 order = std::numeric_limits<qint32>::max();
    };

    static constexpr std::chrono::milliseconds searchTermEditingFinishedTimeout{800};

    explicit UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] QString searchTerm() const { return _searchTerm; }
    [[nodiscard]] bool isSearchInProgress() const { return !_searchJobs.isEmpty(); }
    [[nodiscard]] QString errorString() const { return _errorString; }
    [[nodiscard]] QString currentFetchMoreInProgressProviderId() const
    {
        return _currentFetchMoreInProgressProviderId;
    }
    [[nodiscard]] bool waitingForSearchTermEditEnd() const { return _waitingForSearchTermEditEnd; }

    // The providers learnt from the server, by id.
    [[nodiscard]] QMap<QString, UnifiedSearchProvider> providers() const { return _providers; }
    // For tests: a shorter pause than a person's between keystrokes.
    void setSearchTermEditingFinishedTimeout(std::chrono::milliseconds timeout);

    Q_INVOKABLE void fetchMoreTriggerClicked(const QString &providerId);
    Q_INVOKABLE void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;

    // A relative server link made absolute on the account's origin: its own path, query and
    // fragment kept, the account URL's path replaced. Absolute links stay as they are.
    static QUrl openableResourceUrl(const QUrl &resourceUrl, const QUrl &accountUrl);

public slots:
    void setSearchTerm(const QString &term);

signals:
    void currentFetchMoreInProgressProviderIdChanged();
    void isSearchInProgressChanged();
    void errorStringChanged();
    void searchTermChanged();
    void waitingForSearchTermEditEndChanged();

private slots:
    void slotSearchTermEditingFinished();
    void slotFetchProvidersFinished(const QJsonDocument &json, int statusCode);
    void slotSearchForProviderFinished(const QJsonDocument &json, int statusCode);

private:
    struct SearchJob
    {
        QMetaObject::Connection connection;
        QPointer<JsonApiJob> job;
    };

    [[nodiscard]] AccountPtr account() const;
    void startSearch();
    void startSearchForProvider(const QString &providerId, qint32 cursor);
    void parseResultsForProvider(const QJsonObject &data, const QString &providerId, bool fetchedMore);
    void appendResults(QList<UnifiedSearchResult> results, const UnifiedSearchProvider &provider);
    void appendResultsToProvider(
        const QList<UnifiedSearchResult> &results, const UnifiedSearchProvider &provider);
    void removeFetchMoreTrigger(const QString &providerId);
    void disconnectAndClearSearchJobs();
    void clearCurrentFetchMoreInProgressProviderId();
    void clearResults();
    void appendError(const QString &line);

    AccountState *_accountState;
    QMap<QString, UnifiedSearchProvider> _providers;
    QList<UnifiedSearchResult> _results;
    QString _searchTerm;
    QString _errorString;
    bool _waitingForSearchTermEditEnd = false;
    QString _currentFetchMoreInProgressProviderId;
    QHash<QString, SearchJob> _searchJobs;
    // Only the provider list request; its reply is dropped when the model is gone.
    QPointer<JsonApiJob> _providersJob;
    QTimer _unifiedSearchTextEditingFinishedTimer;
};

} // namespace HVC
