// User status value and connector interface.
#include "userstatusconnector.h"

#include "theme.h"

namespace HVC {

namespace {
    // Registered once the library is loaded, so the types cross queued connections and QML.
    const bool metaTypesRegistered = [] {
        qRegisterMetaType<UserStatus>("UserStatus");
        qRegisterMetaType<QList<UserStatus>>("QList<UserStatus>");
        qRegisterMetaType<UserStatusConnector::Error>("UserStatusConnector::Error");
        return true;
    }();
}

UserStatus::UserStatus() = default;

UserStatus::UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
    bool messagePredefined, const Optional<ClearAt> &clearAt)
    : _id(id)
    , _message(message)
    , _icon(icon)
    , _state(state)
    , _messagePredefined(messagePredefined)
    , _clearAt(clearAt)
{
}

QUrl UserStatus::stateIcon() const
{
    const Theme *theme = Theme::instance();
    switch (_state) {
    case OnlineStatus::Online:
        return theme->statusOnlineImageSource();
    case OnlineStatus::DoNotDisturb:
        return theme->statusDoNotDisturbImageSource();
    case OnlineStatus::Away:
        return theme->statusAwayImageSource();
    case OnlineStatus::Offline:
    case OnlineStatus::Invisible:
        return theme->statusInvisibleImageSource();
    case OnlineStatus::Busy:
        break;
    }
    return theme->statusBusyImageSource();
}

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{
    Q_UNUSED(metaTypesRegistered)
}

UserStatusConnector::~UserStatusConnector() = default;

} // namespace HVC
