// Fetches the profile hovercard of a user: the actions the server offers for that user (title,
// icon, link), then each action's icon.
#pragma once

#include "tolvarysynclib.h"

#include <QJsonDocument>
#include <QObject>
#include <QPixmap>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <vector>

namespace HVC {

class Account;
using AccountPtr = QSharedPointer<Account>;

// One action of a hovercard; the icon stays empty until it is loaded.
struct TOLVARYSYNC_EXPORT HovercardAction
{
    HovercardAction();
    HovercardAction(QString title, QUrl iconUrl, QUrl link);

    QString _title;
    QUrl _iconUrl;
    QPixmap _icon;
    QUrl _link;
};

// A user's actions in the server's order.
struct TOLVARYSYNC_EXPORT Hovercard
{
    std::vector<HovercardAction> _actions;
};

// Owned by the profile menu that made it; holds its account strongly for its life. Each successful
// fetch replaces the whole action list; icons are loaded by jobs that are its children and call
// back with their action's index (an index past the current list is ignored). Icons are only
// loaded from http(s) URLs, SVG only, and cached process-wide by URL. Main thread only.
class TOLVARYSYNC_EXPORT OcsProfileConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsProfileConnector(AccountPtr account, QObject *parent = nullptr);

    // Servers before 23.0.0 have no hovercard: error(), and nothing is requested.
    void fetchHovercard(const QString &userId);
    [[nodiscard]] const Hovercard &hovercard() const { return _currentHovercard; }

signals:
    void error();
    void hovercardFetched();
    void iconLoaded(std::size_t hovercardActionIndex);

private:
    void onHovercardFetched(const QJsonDocument &json, int statusCode);
    void fetchIcons();
    void startFetchIconJob(std::size_t hovercardActionIndex);
    void loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData);
    void setHovercardActionIcon(std::size_t index, const QPixmap &pixmap);

    AccountPtr _account;
    Hovercard _currentHovercard;
};

} // namespace HVC
