// One row of the tray's activity feed (a server activity or notification, a sync result or
// item, or a placeholder), its value types, and the parser of the server's activity objects.
#pragma once

#include "account.h"
#include "syncfileitem.h"
#include "syncresult.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QMimeType>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace HVC {

// Chat data of a chat or call notification; messageSent stays empty until the user replies.
// A reply the server did not store stays as replyDraft with the server's replyError, so the
// user can send it again.
class TalkNotificationData
{
    Q_GADGET
    Q_PROPERTY(QString conversationToken MEMBER conversationToken)
    Q_PROPERTY(QString messageId MEMBER messageId)
    Q_PROPERTY(QString messageSent MEMBER messageSent)
    Q_PROPERTY(QString userAvatar MEMBER userAvatar)
    Q_PROPERTY(QString replyDraft MEMBER replyDraft)
    Q_PROPERTY(QString replyError MEMBER replyError)
public:
    QString conversationToken;
    QString messageId;
    QString messageSent;
    QString userAvatar;
    QString replyDraft;
    QString replyError;

    bool operator==(const TalkNotificationData &other) const = default;
};

// One placeholder of a rich subject.
class RichSubjectParameter
{
    Q_GADGET
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(QUrl link MEMBER link)
public:
    QString type;
    QString id;
    QString name;
    QString path;
    QUrl link;
};

// A row's thumbnail; isMimeTypeIcon marks a generic file-type icon instead of a real preview.
class PreviewData
{
    Q_GADGET
    Q_PROPERTY(QString source MEMBER source)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QString mimeType MEMBER mimeType)
    Q_PROPERTY(qint64 fileId MEMBER fileId)
    Q_PROPERTY(QString view MEMBER view)
    Q_PROPERTY(bool isMimeTypeIcon MEMBER isMimeTypeIcon)
    Q_PROPERTY(QString filename MEMBER filename)
public:
    QString source;
    QString link;
    QString mimeType;
    qint64 fileId = 0;
    QString view;
    bool isMimeTypeIcon = false;
    QString filename;
};

// One action of a row; verb is what the server sent ("WEB", "POST", "DELETE", "REPLY", ...) or
// one of the client's own ("WHITELIST_FOLDER", "RENAME_LOCAL_FILE", ...).
class ActivityLink
{
    Q_GADGET
    Q_PROPERTY(QString imageSource MEMBER imageSource)
    Q_PROPERTY(QString imageSourceHovered MEMBER imageSourceHovered)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QByteArray verb MEMBER verb)
    // The verb as QML compares it: a byte array reaches JavaScript as an ArrayBuffer.
    Q_PROPERTY(QString verbText READ verbText)
    Q_PROPERTY(bool primary MEMBER primary)
    Q_PROPERTY(int actionIndex MEMBER actionIndex)
public:
    // One element of a server action array; never fails.
    static ActivityLink createFomJsonObject(const QJsonObject &obj);
    [[nodiscard]] QString verbText() const { return QString::fromLatin1(verb); }

    QString imageSource;
    QString imageSourceHovered;
    QString label;
    QString link;
    QByteArray verb;
    bool primary = false;
    // An action button's index in its row's links, which a click hands back: the buttons are a
    // filtered subset, so their own position says nothing. -1 outside a button.
    int actionIndex = -1;
};

// A plain value: copied into lists, variants and queued signals. Two rows are the same row
// when type, id and account name agree.
class Activity
{
    Q_GADGET
    Q_PROPERTY(HVC::Activity::Type type MEMBER type)
    Q_PROPERTY(HVC::TalkNotificationData talkNotificationData MEMBER talkNotificationData)
    Q_PROPERTY(QVariantMap subjectRichParameters MEMBER subjectRichParameters)
public:
    using Identifier = std::pair<qint64, QString>;

    enum Type {
        DummyFetchingActivityType = 0,
        OpenSettingsNotificationType = 1,
        NotificationType = 2,
        SyncResultType = 3,
        SyncFileItemType = 4,
        ActivityType = 5,
        DummyMoreActivitiesAvailableType = 6,
    };
    Q_ENUM(Type)

    // An ActivityType row from one element of the activity app's list; missing keys give empty
    // values.
    static Activity fromActivityJson(const QJsonObject &json, const AccountPtr &account);
    // The server path of the generic file-type icon for the type.
    static QString relativeServerFileTypeIconPath(const QMimeType &mimeType);

    [[nodiscard]] Identifier ident() const { return {id, accountName}; }

    Type type = ActivityType;
    // Server activity or notification id; -1 and -2 for the placeholders, a negative hash for
    // sync error rows.
    qint64 id = 0;
    QString eventType; // "file_created", "security", ...
    qint64 objectId = 0;
    TalkNotificationData talkNotificationData;
    QString objectType;
    QString objectName;
    QString subject;
    QString richSubject;
    QVariantMap subjectRichParameters;
    QString displaySubject;
    QString message;
    QString folderAlias; // the sync folder the row belongs to; empty for server activities
    // Relative to the folder's remote path when folderAlias names a folder, else to the
    // account's root.
    QString filePath;
    QString renameTarget;
    QUrl link;
    QDateTime dateTime;
    qint64 expiryTime = -1; // ms since the epoch; -1: never
    QString accountName;
    QString icon;
    bool isCurrentUserFileActivity = false;
    QList<PreviewData> previews;
    SyncFileItem::Status syncFileItemStatus = SyncFileItem::NoStatus;
    SyncResult::Status syncResultStatus = SyncResult::Undefined;
    QList<ActivityLink> links;
    bool shouldNotify = true;
};

bool operator==(const Activity &rhs, const Activity &lhs);
bool operator!=(const Activity &rhs, const Activity &lhs);
// "Less" is newer: sorting ascending puts the newest first.
bool operator<(const Activity &rhs, const Activity &lhs);
bool operator>(const Activity &rhs, const Activity &lhs);

using ActivityList = QList<Activity>;

} // namespace HVC

Q_DECLARE_METATYPE(HVC::Activity)
Q_DECLARE_METATYPE(HVC::ActivityList)
Q_DECLARE_METATYPE(HVC::ActivityLink)
Q_DECLARE_METATYPE(HVC::PreviewData)
Q_DECLARE_METATYPE(HVC::RichSubjectParameter)
Q_DECLARE_METATYPE(HVC::TalkNotificationData)
