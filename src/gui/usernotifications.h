// Desktop notifications of the program (sync notices, update offers, chat messages) through the
// freedesktop notification service, and the user's answers to them: an update notification
// opens the download page, a chat notification takes a typed reply.
#pragma once

#include "accountstate.h"

#include <QString>
#include <QUrl>

namespace HVC {

enum class MacNotificationAuthorizationOptions {
    Default = 0,
    Provisional = 1,
};

// Main thread only. Each kind of notification has one slot on the desktop: a new notification
// of a kind replaces the one the service still shows. Texts are escaped, since services may
// read markup in bodies.

// Listens to the service's answers; once per process, later calls do nothing.
void setUserNotificationCenterDelegate();
// The desktop asks for no permission: logged once.
void checkNotificationAuth(
    MacNotificationAuthorizationOptions options = MacNotificationAuthorizationOptions::Default);
// The title of the update notification's download action; no categories exist here.
void registerNotificationCategories(const QString &downloadActionTitle);
// Whether a notification service answers on the session bus; the tray falls back to its own
// message otherwise.
bool canOsXSendUserNotification();
void sendOsXUserNotification(const QString &title, const QString &message);
void sendOsXUpdateNotification(const QString &title, const QString &message, const QUrl &webUrl);
// A reply action is offered only when the service can take typed replies; without an account
// it is an ordinary notification.
void sendOsXTalkNotification(const QString &title, const QString &message, const QString &token,
    const QString &replyTo, const AccountStatePtr &accountState);

} // namespace HVC
