// Desktop notifications over D-Bus.
#include "usernotifications.h"

#include "accountmanager.h"
#include "guiutility.h"
#include "logger.h"
#include "systray.h"
#include "talkreply.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSet>
#include <QLoggingCategory>
#include <QVariantMap>

namespace HVC {

// Sends notifications to the freedesktop service and acts on the answers it signals back. The free
// functions build the texts, actions and data for one of three kinds and hand them to a single
// delegate object. Its send() calls the service asynchronously and, once the service returns an
// id, files the data under that id. The answer handlers later look the id up to open a page or
// send a chat reply. setUserNotificationCenterDelegate() must have run for answers to arrive,
// though sending works without it.
Q_LOGGING_CATEGORY(lcMacSystrayUserNotifications, "brevora.gui.macsystrayusernotifications", QtInfoMsg)

namespace {

    const auto serviceName = QStringLiteral("org.freedesktop.Notifications");
    const auto servicePath = QStringLiteral("/org/freedesktop/Notifications");
    const auto serviceInterface = QStringLiteral("org.freedesktop.Notifications");
    // The key the notification specification reserves for a click on the notification itself
    // rather than on one of its buttons.
    const auto defaultAction = QStringLiteral("default");
    const auto downloadAction = QStringLiteral("DOWNLOAD_ACTION");
    const auto replyAction = QStringLiteral("inline-reply");
    const auto bodyMarkup = QStringLiteral("body-markup");
    // In the notification specification, -1 leaves the time on screen to the service.
    constexpr int expireMs = -1;

    // User must stay first, with the value 0: it is what the handlers' _kinds.value(id) yields for
    // an unknown id, and they act on Update and Talk only.
    enum class Kind {
        User,
        Update,
        Talk,
    };

    // Listens to the service and remembers what each kind's shown notification carries.
    class NotificationCenterDelegate : public QObject
    {
    public:
        static NotificationCenterDelegate *instance()
        {
            // Never deleted, so pending calls and bus connections keep a valid receiver for as
            // long as the process runs.
            static auto *delegate = new NotificationCenterDelegate;
            return delegate;
        }

        void connectService()
        {
            if (_connected)
                return;
            auto bus = QDBusConnection::sessionBus();
            // The string-based SLOT() form needs the Q_OBJECT macro and the moc include at the end
            // of the file, and the parameter types must match those of the D-Bus signals: an
            // unsigned id and a string.
            _connected = bus.connect(serviceName, servicePath, serviceInterface,
                             QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)))
                && bus.connect(serviceName, servicePath, serviceInterface,
                    QStringLiteral("NotificationReplied"), this, SLOT(notificationReplied(uint, QString)));
        }

        void send(Kind kind, const QString &title, const QString &body, const QStringList &actions,
            const QVariantMap &userInfo)
        {
            // Until the service names the kind's shown notification, a new one could not replace it:
            // the latest waits for that answer instead of standing beside it.
            if (_inFlight.contains(kind)) {
                // Overwrites an earlier waiting notice of the same kind: if A is in flight and B,
                // then C arrive, B is dropped and C follows A.
                _waiting.insert(kind, Notice{title, body, actions, userInfo});
                return;
            }
            // Must come before capabilities(), whose blocking call keeps the event loop running: a
            // notification sent from there for the same kind then waits instead of overtaking this
            // one.
            _inFlight.insert(kind);
            // The arguments appended below must keep the order and types of Notify: application
            // name, id to replace, icon, summary, body, actions, hints, timeout. An id of 0 asks
            // for a new notification, and the u suffix keeps it unsigned as the service expects.
            auto message = QDBusMessage::createMethodCall(
                serviceName, servicePath, serviceInterface, QStringLiteral("Notify"));
            // The body carries server text (subjects, user names, paths). A service that renders
            // markup in it would show its links and fetch its images, so it gets the text escaped;
            // one that shows plain text would show the escapes, so it gets the text as it is.
            // The summary is plain text on every service.
            const QStringList offered = capabilities();
            // Example: for a service with body-markup, "<b>Hi</b>" is sent as
            // "&lt;b&gt;Hi&lt;/b&gt;" and appears as typed.
            const QString shownBody = offered.contains(bodyMarkup) ? body.toHtmlEscaped() : body;
            // A chat message is answered in place where the service takes replies.
            QStringList shownActions = actions;
            if (kind == Kind::Talk && offered.contains(replyAction))
                shownActions << replyAction << QObject::tr("Reply");
            // Replacing the shown notification of the kind stands for the fixed request identifier.
            message << QCoreApplication::applicationName() << _shownIds.value(kind, 0u) << QString() << title
                    << shownBody << shownActions << QVariantMap() << expireMs;
            auto *watcher =
                new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
            // kind and userInfo are captured by value, because send() has long returned when the
            // reply comes in.
            connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, kind, userInfo](QDBusPendingCallWatcher *call) {
                    QDBusPendingReply<uint> reply = *call;
                    if (reply.isError()) {
                        qCWarning(lcMacSystrayUserNotifications)
                            << "Error from notification center: " << reply.error().message();
                    } else {
                        // The id is the key to everything later: _shownIds makes the next notice
                        // of the kind replace this one, while _kinds and _userInfo let the
                        // handlers find what it carried. After an error the previous id stays in
                        // place.
                        _shownIds.insert(kind, reply.value());
                        _userInfo.insert(reply.value(), userInfo);
                        _kinds.insert(reply.value(), kind);
                    }
                    call->deleteLater();
                    // Cleared after success and error alike; otherwise one failed call would block
                    // the kind for good. It must also precede the send() below, which would else
                    // just queue the notice again.
                    _inFlight.remove(kind);
                    if (const auto next = _waiting.constFind(kind); next != _waiting.cend()) {
                        // Copied out before erase(), which destroys the stored notice the iterator
                        // points to.
                        const Notice notice = *next;
                        _waiting.erase(next);
                        send(kind, notice.title, notice.body, notice.actions, notice.userInfo);
                    }
                });
        }

        // Asked for each notification: the service may be replaced by another while we run.
        // No answer counts as no capability.
        static QStringList capabilities()
        {
            auto message = QDBusMessage::createMethodCall(
                serviceName, servicePath, serviceInterface, QStringLiteral("GetCapabilities"));
            // Blocks for up to 2 s while still processing events, so other code of the program can
            // run during this call.
            const auto reply = QDBusConnection::sessionBus().call(message, QDBus::BlockWithGui, 2000);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                return {};
            return reply.arguments().first().toStringList();
        }

        // Title used until registerNotificationCategories() sets another one.
        QString downloadActionTitle = QObject::tr("Download");

    private:
        Q_OBJECT

    private slots:
        // The signal is broadcast and may carry ids of other programs' notifications. An id that
        // was never filed reads as Kind::User and is ignored; both the click and the download
        // button open the same address.
        void actionInvoked(uint id, const QString &actionKey)
        {
            qCDebug(lcMacSystrayUserNotifications)
                << "Received notification" << id << "with action identifier" << actionKey;
            if (_kinds.value(id) != Kind::Update
                || (actionKey != defaultAction && actionKey != downloadAction))
                return;
            qCDebug(lcMacSystrayUserNotifications) << "Opening update download url in browser.";
            Utility::openBrowser(_userInfo.value(id).value(QStringLiteral("webUrl")).toUrl());
        }

        // Uses the data filed when the notification was sent. The account is kept there by name
        // and looked up only now, so the reply ends with a warning if no account matches any more.
        void notificationReplied(uint id, const QString &text)
        {
            if (_kinds.value(id) != Kind::Talk || !_userInfo.contains(id)) {
                qCWarning(lcMacSystrayUserNotifications) << "Invalid notification response or content.";
                qCWarning(lcMacSystrayUserNotifications) << "Can't send talk reply.";
                return;
            }
            const auto info = _userInfo.value(id);
            const auto accountName = info.value(QStringLiteral("account")).toString();
            const auto accountState = AccountManager::instance()->accountFromUserId(accountName);
            if (!accountState) {
                qCWarning(lcMacSystrayUserNotifications)
                    << "Could not find account matching" << accountName << "Can't send talk reply.";
                return;
            }
            qCDebug(lcMacSystrayUserNotifications) << "Sending talk reply from the notification.";
            // Created with the tray object as its parent, since sending goes on after this handler
            // has returned.
            auto *talkReply = new TalkReply(accountState.data(), Systray::instance());
            // The notification is gone by now: a reply the server refused is at least told.
            QObject::connect(talkReply, &TalkReply::replyMessageFailed, talkReply, [](const QString &error) {
                Logger::instance()->postGuiLog(QObject::tr("Your reply was not sent"), error);
            });
            talkReply->sendReplyMessage(info.value(QStringLiteral("token")).toString(), text,
                info.value(QStringLiteral("replyTo")).toString());
        }

    private:
        NotificationCenterDelegate() = default;

        struct Notice
        {
            QString title;
            QString body;
            QStringList actions;
            QVariantMap userInfo;
        };

        bool _connected = false;
        QSet<Kind> _inFlight;
        QHash<Kind, Notice> _waiting;
        QHash<Kind, uint> _shownIds;
        QHash<uint, QVariantMap> _userInfo;
        QHash<uint, Kind> _kinds;
    };

} // namespace

void setUserNotificationCenterDelegate()
{
    NotificationCenterDelegate::instance()->connectService();
}

// The function-local static is initialised by the lambda on the first call only, which keeps the
// message to one line although each send comes through here.
void checkNotificationAuth(MacNotificationAuthorizationOptions options)
{
    Q_UNUSED(options)
    static const bool logged = [] {
        qCDebug(lcMacSystrayUserNotifications) << "Notifications need no authorization here";
        return true;
    }();
    Q_UNUSED(logged)
}

// Only the log line is limited to the first call: the title is stored each time and shows in
// update notifications sent afterwards.
void registerNotificationCategories(const QString &downloadActionTitle)
{
    static const bool logged = [] {
        qCDebug(lcMacSystrayUserNotifications)
            << "Notification categories do not exist here; actions go with each notification";
        return true;
    }();
    Q_UNUSED(logged)
    NotificationCenterDelegate::instance()->downloadActionTitle = downloadActionTitle;
}

bool canOsXSendUserNotification()
{
    const auto *bus = QDBusConnection::sessionBus().interface();
    // A failed query gives false, just like a service that is not registered, so the caller needs
    // no separate error case.
    return bus && bus->isServiceRegistered(serviceName).value();
}

void sendOsXUserNotification(const QString &title, const QString &message)
{
    checkNotificationAuth(MacNotificationAuthorizationOptions::Provisional);
    // Carries no actions and no data; neither answer handler reacts to this kind.
    NotificationCenterDelegate::instance()->send(Kind::User, title, message, {}, {});
}

void sendOsXUpdateNotification(const QString &title, const QString &message, const QUrl &webUrl)
{
    checkNotificationAuth(MacNotificationAuthorizationOptions::Provisional);
    auto *delegate = NotificationCenterDelegate::instance();
    QVariantMap userInfo;
    // The key must match the one actionInvoked() reads.
    userInfo.insert(QStringLiteral("webUrl"), webUrl);
    // The service takes a flat list of alternating keys and titles, so these four strings are two
    // actions; an odd count would shift the pairs.
    const QStringList actions{
        defaultAction, QObject::tr("Open"), downloadAction, delegate->downloadActionTitle};
    delegate->send(Kind::Update, title, message, actions, userInfo);
}

void sendOsXTalkNotification(const QString &title, const QString &message, const QString &token,
    const QString &replyTo, const AccountStatePtr &accountState)
{
    checkNotificationAuth(MacNotificationAuthorizationOptions::Provisional);
    if (!accountState || !accountState->account()) {
        // Falls back to the User kind, so the message also takes that kind's slot and offers no
        // reply.
        sendOsXUserNotification(title, message);
        return;
    }
    auto *delegate = NotificationCenterDelegate::instance();
    QVariantMap userInfo;
    // These three keys are read again in notificationReplied(); rename them in both places.
    userInfo.insert(QStringLiteral("account"), accountState->account()->displayName());
    userInfo.insert(QStringLiteral("token"), token);
    userInfo.insert(QStringLiteral("replyTo"), replyTo);
    delegate->send(Kind::Talk, title, message, {}, userInfo);
}

} // namespace HVC

#include "usernotifications.moc"
