// The profile hovercard connector: the OCS request, its actions and their icons.
#include "ocsprofileconnector.h"

#include "account.h"
#include "jsonapijob.h"
#include "networkjobs.h"
#include "theme.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace HVC {

// Turns a user id into a list of actions with icons, in two rounds of requests. The JSON reply
// replaces the stored action list, then an icon job is created for each action, and
// hovercardFetched goes out without waiting for the icons. An icon reply finds its action again by
// index, so the order of the list must not change between the two. A pixmap drawn from an SVG is
// put into the action and into QPixmapCache, where a later parse can pick it up.
Q_LOGGING_CATEGORY(lcOcsProfileConnector, "brevora.gui.ocsprofileconnector", QtInfoMsg)

namespace {
    // 23.0.0, packed as Account::serverVersionInt packs it.
    constexpr int hovercardMinimumServerVersion = 23 << 16;

    // The type is tested first because toString() turns a number or a missing key into an empty
    // string, which would hide the fallback. A string that is present but empty is kept.
    QString stringOr(const QJsonObject &object, const QString &key, const QString &fallback)
    {
        const QJsonValue value = object.value(key);
        return value.isString() ? value.toString() : fallback;
    }

    std::vector<HovercardAction> jsonToActions(const QJsonDocument &json)
    {
        // QJsonValue's conversions give an empty object or array on a type mismatch, so a reply
        // without "ocs", "data" or "actions" ends as an empty list, not as a failure.
        const QJsonValue actions = json.object()
                                       .value(QStringLiteral("ocs"))
                                       .toObject()
                                       .value(QStringLiteral("data"))
                                       .toObject()
                                       .value(QStringLiteral("actions"));
        std::vector<HovercardAction> result;
        for (const auto &entry : actions.toArray()) {
            // Skipped entries take no index: [object, 5, object] gives the actions 0 and 1, so an
            // index counts the kept actions, not the places in the server's array.
            if (!entry.isObject())
                continue;
            const QJsonObject object = entry.toObject();
            const QString iconText = stringOr(object, QStringLiteral("icon"), QStringLiteral("no-icon"));
            HovercardAction action(stringOr(object, QStringLiteral("title"), QStringLiteral("No title")),
                QUrl(iconText, QUrl::TolerantMode),
                QUrl(stringOr(object, QStringLiteral("hyperlink"), QStringLiteral("no-link")),
                    QUrl::TolerantMode));
            // On a miss the icon stays null until iconLoaded() announces this action's index.
            QPixmap cached;
            if (QPixmapCache::find(iconText, &cached))
                action._icon = cached;
            result.push_back(std::move(action));
        }
        return result;
    }

    // Only SVG: a PNG or anything else from the server is not decoded.
    Optional<QPixmap> svgToPixmap(const QByteArray &data)
    {
        // The data must begin with the tag itself; leading white space or an XML declaration is
        // refused too.
        if (!data.startsWith("<svg"))
            return {};
        QSvgRenderer renderer;
        if (!renderer.load(data))
            return {};
        const int size = Theme::isHidpi() ? 32 : 16;
        QImage image(size, size, QImage::Format_ARGB32);
        // A new QImage has uninitialised pixels; without the fill, the parts the SVG leaves
        // unpainted would show random content.
        image.fill(QColor(QStringLiteral("transparent")));
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        return QPixmap::fromImage(image);
    }
}

HovercardAction::HovercardAction() = default;

HovercardAction::HovercardAction(QString title, QUrl iconUrl, QUrl link)
    : _title(std::move(title))
    , _iconUrl(std::move(iconUrl))
    , _link(std::move(link))
{
}

OcsProfileConnector::OcsProfileConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void OcsProfileConnector::fetchHovercard(const QString &userId)
{
    // Packed versions compare like plain numbers: 22.2.10 is 1442314 and falls below 23.0.0, which
    // is 1507328.
    if (_account->serverVersionInt() < hovercardMinimumServerVersion) {
        qCInfo(lcOcsProfileConnector)
            << "Server version" << _account->serverVersion() << "does not support profile page";
        emit error();
        return;
    }
    if (!_account->credentials()) {
        qCWarning(lcOcsProfileConnector)
            << "No hovercard request for" << userId << "- the account has no credentials yet";
        return;
    }
    // A user id is one path segment; a "/" would ask another endpoint ("?" and "#" are escaped).
    if (userId.isEmpty() || userId.contains(QLatin1Char('/')) || userId == QLatin1String("..")) {
        qCWarning(lcOcsProfileConnector) << "No hovercard request for the invalid user id" << userId;
        return;
    }
    const QString path = QStringLiteral("/ocs/v2.php/hovercard/v1/%1").arg(userId);
    auto *job = new JsonApiJob(_account, path, this);
    connect(job, &JsonApiJob::jsonReceived, this, &OcsProfileConnector::onHovercardFetched);
    job->start();
}

void OcsProfileConnector::onHovercardFetched(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsProfileConnector) << "Hovercard fetched:" << json;
    // Any other status keeps the earlier hovercard and emits nothing, so a listener sees no
    // change.
    if (statusCode != 200) {
        qCInfo(lcOcsProfileConnector) << "Fetching of hovercard finished with status code" << statusCode;
        return;
    }
    _currentHovercard._actions = jsonToActions(json);
    fetchIcons();
    emit hovercardFetched();
}

void OcsProfileConnector::fetchIcons()
{
    for (std::size_t index = 0; index < _currentHovercard._actions.size(); ++index)
        startFetchIconJob(index);
}

void OcsProfileConnector::startFetchIconJob(std::size_t hovercardActionIndex)
{
    const QUrl iconUrl = _currentHovercard._actions.at(hovercardActionIndex)._iconUrl;
    auto *job = new IconJob(_account, iconUrl, this);
    // The index is captured by value because the loop has moved on when the reply comes. With this
    // as context object, the callback is dropped once the connector is destroyed.
    connect(job, &IconJob::jobFinished, this, [this, hovercardActionIndex](const QByteArray &iconData) {
        loadHovercardActionIcon(hovercardActionIndex, iconData);
    });
    connect(job, &IconJob::error, this, [](QNetworkReply::NetworkError errorType) {
        qCWarning(lcOcsProfileConnector)
            << "Could not fetch icon:"
            << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(errorType);
    });
}

void OcsProfileConnector::loadHovercardActionIcon(
    std::size_t hovercardActionIndex, const QByteArray &iconData)
{
    // The list may have been replaced by a shorter one since the job was created: index 4 of a
    // list that now holds 3 is dropped here, where at() would throw further down.
    if (hovercardActionIndex >= _currentHovercard._actions.size())
        return;
    const Optional<QPixmap> pixmap = svgToPixmap(iconData);
    if (!pixmap) {
        // Only a prefix: the data is the server's and may be large.
        qCWarning(lcOcsProfileConnector) << "Could not load Svg icon from data" << iconData.left(64);
        return;
    }
    setHovercardActionIcon(hovercardActionIndex, *pixmap);
}

void OcsProfileConnector::setHovercardActionIcon(std::size_t index, const QPixmap &pixmap)
{
    // The icon is stored before the signal, so a slot that reads hovercard() at this index already
    // finds it.
    auto &action = _currentHovercard._actions.at(index);
    QPixmapCache::insert(action._iconUrl.toString(), pixmap);
    action._icon = pixmap;
    emit iconLoaded(index);
}

} // namespace HVC
