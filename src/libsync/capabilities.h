// The typed, read-only view of the server's capability document.
#pragma once

#include "tolvarysynclib.h"

#include <QColor>
#include <QList>
#include <QMimeType>
#include <QSharedPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace HVC {

class DirectEditor;

// The kinds of change the server pushes over its WebSocket.
enum class PushNotificationKind : uint {
    None = 0,
    Files = 1,
    Activities = 2,
    Notifications = 4,
};
Q_DECLARE_FLAGS(PushNotificationTypes, PushNotificationKind)
Q_DECLARE_OPERATORS_FOR_FLAGS(PushNotificationTypes)

// A value built once per capability reply. Every accessor looks its key path up again and
// falls back to a fixed default for missing keys or values of the wrong type; none fails.
// Copies share the map and the direct editors listed so far. Main thread only.
class TOLVARYSYNC_EXPORT Capabilities
{
public:
    explicit Capabilities(const QVariantMap &capabilities);

    [[nodiscard]] bool isValid() const;

    // Sharing ("files_sharing").
    [[nodiscard]] bool shareAPI() const;
    [[nodiscard]] bool shareEmailPasswordEnabled() const;
    [[nodiscard]] bool shareEmailPasswordEnforced() const;
    [[nodiscard]] bool sharePublicLink() const;
    [[nodiscard]] bool sharePublicLinkAllowUpload() const;
    [[nodiscard]] bool sharePublicLinkSupportsUploadOnly() const;
    [[nodiscard]] bool sharePublicLinkAskOptionalPassword() const;
    [[nodiscard]] bool sharePublicLinkEnforcePassword() const;
    [[nodiscard]] bool sharePublicLinkEnforceExpireDate() const;
    [[nodiscard]] int sharePublicLinkExpireDateDays() const;
    [[nodiscard]] bool shareInternalEnforceExpireDate() const;
    [[nodiscard]] int shareInternalExpireDateDays() const;
    [[nodiscard]] bool shareRemoteEnforceExpireDate() const;
    [[nodiscard]] int shareRemoteExpireDateDays() const;
    [[nodiscard]] bool sharePublicLinkMultiple() const;
    [[nodiscard]] bool shareResharing() const;
    [[nodiscard]] int shareDefaultPermissions() const;

    // Encryption, notifications, activities, diagnostics.
    [[nodiscard]] bool clientSideEncryptionAvailable() const;
    [[nodiscard]] double clientSideEncryptionVersion() const;
    [[nodiscard]] bool notificationsAvailable() const;
    [[nodiscard]] bool hasActivities() const;
    [[nodiscard]] bool isClientStatusReportingEnabled() const;

    // Checksums, chunking, transfers.
    [[nodiscard]] QList<QByteArray> supportedChecksumTypes() const;
    // HALVANE_CONTENT_CHECKSUM_TYPE wins when set, even empty.
    [[nodiscard]] QByteArray preferredUploadChecksumType() const;
    [[nodiscard]] QByteArray uploadChecksumType() const;
    // HALVANE_CHUNKING_NG "0" or "1" (read once per process) overrides the server.
    [[nodiscard]] bool chunkingNg() const;
    [[nodiscard]] qint64 maxChunkSize() const;
    [[nodiscard]] int maxConcurrentChunkUploads() const;
    [[nodiscard]] bool chunkingParallelUploadDisabled() const;
    [[nodiscard]] QList<int> httpErrorCodesThatResetFailingChunkedUploads() const;
    [[nodiscard]] bool bulkUpload() const;
    // A non-empty HALVANE_UPLOAD_CONFLICT_FILES (read once per process) overrides the server.
    [[nodiscard]] bool uploadConflictFiles() const;

    // Files, locking, file names.
    [[nodiscard]] bool filesLockAvailable() const;
    [[nodiscard]] bool filesLockTypeAvailable() const;
    [[nodiscard]] bool privateLinkPropertyAvailable() const;
    [[nodiscard]] QStringList blacklistedFiles() const;
    [[nodiscard]] QStringList forbiddenFilenames() const;
    [[nodiscard]] QStringList forbiddenFilenameCharacters() const;
    [[nodiscard]] QStringList forbiddenFilenameBasenames() const;
    [[nodiscard]] QStringList forbiddenFilenameExtensions() const;
    // The server's pattern text, uncompiled.
    [[nodiscard]] QString invalidFilenameRegex() const;

    // User status, assistant, theming, push, group folders, support, client integration.
    [[nodiscard]] bool userStatus() const;
    [[nodiscard]] bool userStatusSupportsEmoji() const;
    [[nodiscard]] bool userStatusSupportsBusy() const;
    [[nodiscard]] bool bvAssistantEnabled() const;
    [[nodiscard]] QVariantMap serverThemingMap() const;
    [[nodiscard]] QColor serverColor() const;
    [[nodiscard]] QColor serverTextColor() const;
    [[nodiscard]] PushNotificationTypes availablePushNotifications() const;
    [[nodiscard]] QUrl pushNotificationsWebSocketUrl() const;
    [[nodiscard]] bool groupFoldersAvailable() const;
    [[nodiscard]] bool serverHasValidSubscription() const;
    [[nodiscard]] QString desktopEnterpriseChannel() const;
    [[nodiscard]] bool serverHasClientIntegration() const;
    // The server-declared context-menu actions whose MIME filter applies to the type, each once.
    [[nodiscard]] QList<QVariantMap> fileActionsByMimeType(const QMimeType &fileMimeType) const;

    // Takes ownership of a parentless editor; copies made later share it. Null is ignored.
    void addDirectEditor(DirectEditor *directEditor);
    // The first editor listing the type (exact name), or null.
    [[nodiscard]] DirectEditor *getDirectEditorForMimetype(const QMimeType &mimeType) const;
    [[nodiscard]] DirectEditor *getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const;

private:
    [[nodiscard]] QVariant value(std::initializer_list<const char *> path) const;
    [[nodiscard]] QVariantMap map(std::initializer_list<const char *> path) const;
    [[nodiscard]] bool atLeastVersion10(std::initializer_list<const char *> path) const;

    QVariantMap _capabilities;
    QList<QSharedPointer<DirectEditor>> _directEditors;
};

} // namespace HVC
