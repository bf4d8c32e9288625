// Capability accessors: key paths, defaults and the environment overrides.
#include "capabilities.h"

#include "configfile.h"
#include "directeditor.h"

#include <QLoggingCategory>
#include <QVersionNumber>

namespace HVC {

// Answers questions about what the server offers by looking keys up in the nested map handed to
// the constructor. Nothing is parsed ahead: value() walks a key path at each call, and an accessor
// that simply converts its result reads a gap as false, 0 or empty. Accessors with another default
// test for the key themselves. Environment variables can outrank the server for the checksum type,
// chunking and conflict uploads. Separately from the map, direct editors are registered here and
// then looked up by mime type.
Q_LOGGING_CATEGORY(lcServerCapabilities, "brevora.sync.server.capabilities", QtInfoMsg)

Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{
}

// Follows the keys one level at a time. A missing key gives an invalid variant, whose toMap() is
// empty, so every later key misses too and the result is invalid. A step that holds something
// other than a map, such as a string, ends the same way, so callers need no checks between levels.
QVariant Capabilities::value(std::initializer_list<const char *> path) const
{
    QVariant current;
    QVariantMap level = _capabilities;
    for (const char *key : path) {
        current = level.value(QLatin1String(key));
        level = current.toMap();
    }
    return current;
}

QVariantMap Capabilities::map(std::initializer_list<const char *> path) const
{
    return value(path).toMap();
}

// Compares bytes, not numbers: a missing value is empty and sorts below "1.0", as does "0.9",
// while "2.0" passes. "10.0" passes as well, because '0' sorts after '.'.
bool Capabilities::atLeastVersion10(std::initializer_list<const char *> path) const
{
    return value(path).toByteArray() >= QByteArrayView("1.0");
}

// Only tells whether the map holds anything. Ask this before trusting a default, since shareAPI()
// gives true on an empty map too.
bool Capabilities::isValid() const
{
    return !_capabilities.isEmpty();
}

bool Capabilities::shareAPI() const
{
    // Absence means enabled here, which a plain toBool() would turn into false, hence the explicit
    // contains().
    const auto sharing = map({"files_sharing"});
    return sharing.contains(QStringLiteral("api_enabled"))
        ? sharing.value(QStringLiteral("api_enabled")).toBool()
        : true;
}

bool Capabilities::shareEmailPasswordEnabled() const
{
    return value({"files_sharing", "sharebymail", "password", "enabled"}).toBool();
}

bool Capabilities::shareEmailPasswordEnforced() const
{
    return value({"files_sharing", "sharebymail", "password", "enforced"}).toBool();
}

bool Capabilities::sharePublicLink() const
{
    // Without a "public" section the answer is true and shareAPI() is not asked. Once the section
    // exists, both the API and its own "enabled" must be on.
    if (!map({"files_sharing"}).contains(QStringLiteral("public")))
        return true;
    return shareAPI() && value({"files_sharing", "public", "enabled"}).toBool();
}

bool Capabilities::sharePublicLinkAllowUpload() const
{
    return value({"files_sharing", "public", "upload"}).toBool();
}

bool Capabilities::sharePublicLinkSupportsUploadOnly() const
{
    return value({"files_sharing", "public", "supports_upload_only"}).toBool();
}

bool Capabilities::sharePublicLinkAskOptionalPassword() const
{
    return value({"files_sharing", "public", "password", "askForOptionalPassword"}).toBool();
}

bool Capabilities::sharePublicLinkEnforcePassword() const
{
    return value({"files_sharing", "public", "password", "enforced"}).toBool();
}

bool Capabilities::sharePublicLinkEnforceExpireDate() const
{
    return value({"files_sharing", "public", "expire_date", "enforced"}).toBool();
}

// 0 when the server sends no number, so read it together with sharePublicLinkEnforceExpireDate().
int Capabilities::sharePublicLinkExpireDateDays() const
{
    return value({"files_sharing", "public", "expire_date", "days"}).toInt();
}

// The limits for internal and remote shares are also stored under "public" in the map, next to
// those for links, so the key path is intended to look this way.
bool Capabilities::shareInternalEnforceExpireDate() const
{
    return value({"files_sharing", "public", "expire_date_internal", "enforced"}).toBool();
}

int Capabilities::shareInternalExpireDateDays() const
{
    return value({"files_sharing", "public", "expire_date_internal", "days"}).toInt();
}

bool Capabilities::shareRemoteEnforceExpireDate() const
{
    return value({"files_sharing", "public", "expire_date_remote", "enforced"}).toBool();
}

int Capabilities::shareRemoteExpireDateDays() const
{
    return value({"files_sharing", "public", "expire_date_remote", "days"}).toInt();
}

bool Capabilities::sharePublicLinkMultiple() const
{
    return value({"files_sharing", "public", "multiple"}).toBool();
}

bool Capabilities::shareResharing() const
{
    return value({"files_sharing", "resharing"}).toBool();
}

int Capabilities::shareDefaultPermissions() const
{
    const auto sharing = map({"files_sharing"});
    return sharing.contains(QStringLiteral("default_permissions"))
        ? sharing.value(QStringLiteral("default_permissions")).toInt()
        : 0;
}

bool Capabilities::clientSideEncryptionAvailable() const
{
    const auto it = _capabilities.constFind(QStringLiteral("end-to-end-encryption"));
    if (it == _capabilities.constEnd())
        return false;

    const auto properties = it->toMap();
    if (!properties.value(QStringLiteral("enabled"), false).toBool())
        return false;

    // A missing version counts as "1.0", so a section that only says "enabled" passes all the
    // checks below.
    const auto capabilityVersion =
        properties.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toByteArray();
    const auto pieces = capabilityVersion.split('.');
    bool ok = false;
    // value(0) gives an empty array rather than failing on a short list, and toInt() then clears
    // ok.
    const int major = pieces.value(0).toInt(&ok);
    if (!ok) {
        qCWarning(lcServerCapabilities)
            << "Didn't understand version scheme (major), E2EE disabled" << capabilityVersion;
        return false;
    }
    // The reset matters when there is no second piece: toInt() is not called then, ok stays false,
    // and a bare "1" is turned down. In "1.2.3" the third piece is not looked at.
    ok = false;
    const int minor = pieces.size() > 1 ? pieces.at(1).toInt(&ok) : 0;
    if (!ok) {
        qCWarning(lcServerCapabilities)
            << "Didn't understand version scheme (minor), E2EE disabled" << capabilityVersion;
        return false;
    }
    // Every version from 1.0 up is accepted, whereas "0.9" parses as 0 and 9 and stops here.
    if (major < 1 || minor < 0) {
        qCInfo(lcServerCapabilities) << "Incompatible E2EE API version:" << capabilityVersion;
        return false;
    }
    return true;
}

// Gives 1.0 when the section is missing and 0.0 when it is there but not enabled, so the number
// alone does not tell whether encryption can be used; clientSideEncryptionAvailable() does. The
// version is read as one decimal number: "1.2" gives 1.2, and "1.2.3", which is no number, gives
// 0.0.
double Capabilities::clientSideEncryptionVersion() const
{
    const auto it = _capabilities.constFind(QStringLiteral("end-to-end-encryption"));
    if (it == _capabilities.constEnd())
        return 1.0;

    const auto properties = it->toMap();
    if (!properties.value(QStringLiteral("enabled"), false).toBool())
        return 0.0;
    return properties.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toDouble();
}

// Only the presence of the key counts; an empty endpoint list still gives true.
bool Capabilities::notificationsAvailable() const
{
    return map({"notifications"}).contains(QStringLiteral("ocs-endpoints"));
}

bool Capabilities::hasActivities() const
{
    return _capabilities.contains(QStringLiteral("activity"));
}

bool Capabilities::isClientStatusReportingEnabled() const
{
    return value({"security_guard", "diagnostics"}).toBool();
}

// Keeps the server's order, which uploadChecksumType() relies on when it takes the first entry.
QList<QByteArray> Capabilities::supportedChecksumTypes() const
{
    QList<QByteArray> list;
    const auto types = value({"checksums", "supportedTypes"}).toList();
    list.reserve(types.size());
    for (const auto &t : types)
        list.push_back(t.toByteArray());
    return list;
}

QByteArray Capabilities::preferredUploadChecksumType() const
{
    // Tests for set, not for non-empty: a variable set to nothing still hides the server's
    // preference and returns an empty type. It is read at every call, unlike the overrides for
    // chunking and conflict files.
    if (qEnvironmentVariableIsSet("HALVANE_CONTENT_CHECKSUM_TYPE"))
        return qEnvironmentVariable("HALVANE_CONTENT_CHECKSUM_TYPE").toUtf8();
    const auto checksums = map({"checksums"});
    return checksums.value(QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")).toString().toUtf8();
}

// The supported list is reached only when the preference is empty, since a missing server key
// already yields "SHA1". With the environment variable set to nothing and a server list of "MD5",
// "SHA1", the result is "MD5". An empty result means no type could be found.
QByteArray Capabilities::uploadChecksumType() const
{
    const QByteArray preferred = preferredUploadChecksumType();
    if (!preferred.isEmpty())
        return preferred;
    const QList<QByteArray> supported = supportedChecksumTypes();
    if (!supported.isEmpty())
        return supported.first();
    return {};
}

bool Capabilities::chunkingNg() const
{
    // Read once per process, so later changes to the variable have no effect. Only the exact texts
    // "0" and "1" override the server; anything else falls through to its version.
    static const QByteArray chunkng = qgetenv("HALVANE_CHUNKING_NG");
    if (chunkng == "0")
        return false;
    if (chunkng == "1")
        return true;
    return atLeastVersion10({"dav", "chunking"});
}

// 0 stands for a limit the server did not state, so callers must not take it as a real chunk size.
qint64 Capabilities::maxChunkSize() const
{
    return value({"files", "chunked_upload", "max_size"}).toLongLong();
}

int Capabilities::maxConcurrentChunkUploads() const
{
    return value({"files", "chunked_upload", "max_parallel_count"}).toInt();
}

bool Capabilities::chunkingParallelUploadDisabled() const
{
    return value({"dav", "chunkingParallelUploadDisabled"}).toBool();
}

QList<int> Capabilities::httpErrorCodesThatResetFailingChunkedUploads() const
{
    QList<int> list;
    const auto codes = value({"dav", "httpErrorCodesThatResetFailingChunkedUploads"}).toList();
    list.reserve(codes.size());
    // An entry that is no number becomes 0 instead of being dropped, so the list is as long as the
    // server's.
    for (const auto &t : codes)
        list.push_back(t.toInt());
    return list;
}

bool Capabilities::bulkUpload() const
{
    return atLeastVersion10({"dav", "bulkupload"});
}

bool Capabilities::uploadConflictFiles() const
{
    struct Override
    {
        bool isSet;
        int value;
    };
    // Evaluated on the first call and kept for the process. An empty variable counts as unset,
    // unlike in preferredUploadChecksumType(). Text that is no integer, such as "yes", counts as
    // set with value 0 and so turns the uploads off.
    static const Override envOverride{!qEnvironmentVariableIsEmpty("HALVANE_UPLOAD_CONFLICT_FILES"),
        qEnvironmentVariableIntValue("HALVANE_UPLOAD_CONFLICT_FILES")};
    if (envOverride.isSet)
        return envOverride.value != 0;
    return _capabilities.value(QStringLiteral("uploadConflictFiles")).toBool();
}

bool Capabilities::filesLockAvailable() const
{
    return atLeastVersion10({"files", "locking"});
}

// Looked up independently of filesLockAvailable(); true here does not imply that locking itself is
// on.
bool Capabilities::filesLockTypeAvailable() const
{
    return atLeastVersion10({"files", "api-feature-lock-type"});
}

bool Capabilities::privateLinkPropertyAvailable() const
{
    return value({"files", "privateLinks"}).toBool();
}

QStringList Capabilities::blacklistedFiles() const
{
    return value({"files", "blacklisted_files"}).toStringList();
}

QStringList Capabilities::forbiddenFilenames() const
{
    return value({"files", "forbidden_filenames"}).toStringList();
}

QStringList Capabilities::forbiddenFilenameCharacters() const
{
    return value({"files", "forbidden_filename_characters"}).toStringList();
}

QStringList Capabilities::forbiddenFilenameBasenames() const
{
    return value({"files", "forbidden_filename_basenames"}).toStringList();
}

QStringList Capabilities::forbiddenFilenameExtensions() const
{
    return value({"files", "forbidden_filename_extensions"}).toStringList();
}

QString Capabilities::invalidFilenameRegex() const
{
    return value({"dav", "invalidFilenameRegex"}).toString();
}

bool Capabilities::userStatus() const
{
    return value({"user_status", "enabled"}).toBool();
}

// Depends on userStatus() too, so a server that turns the status feature off but still lists emoji
// support gives false.
bool Capabilities::userStatusSupportsEmoji() const
{
    return userStatus() && value({"user_status", "supports_emoji"}).toBool();
}

bool Capabilities::userStatusSupportsBusy() const
{
    return userStatus() && value({"user_status", "supports_busy"}).toBool();
}

bool Capabilities::bvAssistantEnabled() const
{
    if (!_capabilities.contains(QStringLiteral("assistant")) || !value({"assistant", "enabled"}).toBool())
        return false;

    // Compared number by number, so "1.0.10" ranks above 1.0.9, which a text comparison would
    // reverse. A missing or unreadable version gives an empty QVersionNumber, which ranks below
    // and is refused.
    const auto version = QVersionNumber::fromString(value({"assistant", "version"}).toString());
    if (QVersionNumber::compare(version, QVersionNumber(1, 0, 9)) < 0) {
        qCInfo(lcServerCapabilities) << "The BV Assistant app only provides a direct link starting at 1.0.9.";
        return false;
    }
    return true;
}

QVariantMap Capabilities::serverThemingMap() const
{
    return map({"theming"});
}

// An invalid QColor stands for both a missing key and text that is no colour, so callers need
// isValid() before using it.
QColor Capabilities::serverColor() const
{
    const auto theming = serverThemingMap();
    const auto it = theming.constFind(QStringLiteral("color"));
    return it == theming.constEnd() ? QColor() : QColor::fromString(it->toString());
}

QColor Capabilities::serverTextColor() const
{
    const auto theming = serverThemingMap();
    const auto it = theming.constFind(QStringLiteral("color-text"));
    return it == theming.constEnd() ? QColor() : QColor::fromString(it->toString());
}

// Unknown type names are ignored, and a "notify_push" section without known types gives an empty
// set, the same as no section.
PushNotificationTypes Capabilities::availablePushNotifications() const
{
    if (!_capabilities.contains(QStringLiteral("notify_push")))
        return PushNotificationKind::None;

    const auto types = value({"notify_push", "type"}).toStringList();
    PushNotificationTypes pushNotificationTypes;
    if (types.contains(QStringLiteral("files")))
        pushNotificationTypes.setFlag(PushNotificationKind::Files);
    if (types.contains(QStringLiteral("activities")))
        pushNotificationTypes.setFlag(PushNotificationKind::Activities);
    if (types.contains(QStringLiteral("notifications")))
        pushNotificationTypes.setFlag(PushNotificationKind::Notifications);
    return pushNotificationTypes;
}

QUrl Capabilities::pushNotificationsWebSocketUrl() const
{
    return QUrl(value({"notify_push", "endpoints", "websocket"}).toString(), QUrl::TolerantMode);
}

bool Capabilities::groupFoldersAvailable() const
{
    return value({"groupfolders", "hasGroupFolders"}).toBool();
}

bool Capabilities::serverHasValidSubscription() const
{
    return value({"support", "hasValidSubscription"}).toBool();
}

QString Capabilities::desktopEnterpriseChannel() const
{
    const QString defaultChannel = ConfigFile().defaultUpdateChannel();
    // The local default applies only when the key is missing; a value the server sends is returned
    // as it is.
    return map({"support"}).value(QStringLiteral("desktopEnterpriseChannel"), defaultChannel).toString();
}

bool Capabilities::serverHasClientIntegration() const
{
    return !map({"client_integration"}).isEmpty();
}

// Collects the menu entries of all apps, then keeps those whose filters accept the mime type. The
// result follows the order of the app keys in the map and, within an app, the server's own order.
QList<QVariantMap> Capabilities::fileActionsByMimeType(const QMimeType &fileMimeType) const
{
    QVariantList contextMenuList;
    const auto apps = map({"client_integration"});
    for (auto it = apps.cbegin(); it != apps.cend(); ++it) {
        const auto app = it.value().toMap();
        const auto menu = app.constFind(QStringLiteral("context-menu"));
        // append() with a list adds its elements one by one, so the entries of all apps end up in
        // one flat list.
        if (menu != app.cend())
            contextMenuList.append(menu->toList());
    }

    if (contextMenuList.isEmpty()) {
        qCDebug(lcServerCapabilities) << "There is no context menu available in the capabilities.";
        return {};
    }

    const QString mimeTypeName = fileMimeType.name();
    qCDebug(lcServerCapabilities) << "Filtering file actions by mimeType:" << mimeTypeName;

    QList<QVariantMap> fileActions;
    for (const auto &entry : std::as_const(contextMenuList)) {
        const auto action = entry.toMap();
        const QVariant filterValue = action.value(QStringLiteral("mimetype_filters"));
        // A filter that is missing or not a string becomes empty text, which leaves no pieces
        // after the split and so offers the action for every mime type.
        const QString filterText =
            filterValue.typeId() == QMetaType::QString ? filterValue.toString() : QString();
        const auto filters = filterText.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (filters.isEmpty()) {
            qCDebug(lcServerCapabilities) << "Found file action for all mimetypes:" << action;
            fileActions.append(action);
            continue;
        }

        for (const auto &piece : filters) {
            const QString filter = piece.trimmed();
            // split() returns at least one piece even for empty text, so last() always has
            // something to return. A filter without a slash is its own suffix.
            const QString suffix = filter.split(QLatin1Char('/')).last();
            const bool inherits = fileMimeType.inherits(filter);
            qCDebug(lcServerCapabilities) << "Context menu for mimeType:" << suffix << filter;
            qCDebug(lcServerCapabilities) << mimeTypeName << "inherits" << filter << "?" << inherits;
            // An empty suffix (a filter ending in "/") is contained in every name, so it
            // only counts where it says something.
            const bool matches = filter.isEmpty() || mimeTypeName.startsWith(filter)
                || mimeTypeName.contains(filter) || inherits
                || (!suffix.isEmpty()
                    && (mimeTypeName.startsWith(suffix) || mimeTypeName.contains(suffix)
                        || fileMimeType.inherits(suffix)));
            // For "image/png", the filter "image/" matches as the start of the name. The suffix is
            // searched for anywhere in the name, so "audio/mp4" also accepts "video/mp4" through
            // "mp4".
            if (matches) {
                qCDebug(lcServerCapabilities) << "Found file action:" << action;
                // One entry per action, however many of its filters match.
                fileActions.append(action);
                break;
            }
        }
    }
    return fileActions;
}

// Takes ownership: the caller must not delete the editor afterwards. Add each editor only once,
// because a second QSharedPointer made from the same raw pointer counts on its own and could free
// the editor while the first still uses it.
void Capabilities::addDirectEditor(DirectEditor *directEditor)
{
    if (!directEditor)
        return;
    // The values own their editors together, so replaced capabilities free theirs.
    directEditor->setParent(nullptr);
    // The parent is cleared beforehand because a parent would delete the editor as well.
    // deleteLater leaves the deletion to the event loop, so an editor that is still handling a
    // call is not destroyed under it.
    _directEditors.append(QSharedPointer<DirectEditor>(directEditor, &QObject::deleteLater));
}

// The editor registered first wins when several handle the type. The raw pointer stays valid only
// while some shared pointer still holds the editor, so don't store it; null means that none
// matches.
DirectEditor *Capabilities::getDirectEditorForMimetype(const QMimeType &mimeType) const
{
    for (const auto &editor : _directEditors) {
        if (editor->hasMimetype(mimeType))
            return editor.data();
    }
    return nullptr;
}

// Asks the editors about their optional types only, so a caller that wants either kind has to try
// getDirectEditorForMimetype() as well.
DirectEditor *Capabilities::getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const
{
    for (const auto &editor : _directEditors) {
        if (editor->hasOptionalMimetype(mimeType))
            return editor.data();
    }
    return nullptr;
}

} // namespace HVC
