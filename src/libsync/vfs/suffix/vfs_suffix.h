// The suffix virtual-files mode: a file the user has not asked for is a one-byte placeholder
// named after it with ".tolvf" appended. Built as a plug-in that the virtual-files loader finds.
#pragma once

#include "vfs.h"

#include <QObject>

namespace HVC {

// One per sync folder in suffix mode, owned by the folder. Holds nothing but the parameters
// Vfs::start keeps (local path and journal): every call works on the disk and the journal
// afresh. Main thread, except statTypeVirtualFile, which the local directory reader calls on
// pool threads; it touches only the entry it is given.
class VfsSuffix : public Vfs
{
    Q_OBJECT

public:
    explicit VfsSuffix(QObject *parent = nullptr);
    ~VfsSuffix() override;

    Mode mode() const override { return WithSuffix; }
    QString fileSuffix() const override;
    void stop() override { }
    void unregisterFolder() override { }
    bool socketApiPinStateActionsShown() const override { return true; }
    bool isHydrating() const override { return false; }

    Result<void, QString> updateMetadata(
        const SyncFileItem &item, const QString &filePath, const QString &replacesFile) override;
    // Placeholders carry no in-sync mark: always an error with an empty text.
    Result<void, QString> updatePlaceholderMarkInSync(const QString &, const SyncFileItem &) override
    {
        return QString();
    }
    bool isPlaceHolderInSync(const QString &) const override { return true; }

    // Writes the one-byte placeholder at the item's path, which must end with the suffix. A file
    // there that holds data is replaced only when it is unchanged against the item.
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    // In order; stops at the first failure.
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override;
    // Writes the placeholder _renameTarget, then removes the hydrated _file and moves its pin
    // state over. Nothing is removed when the placeholder cannot be written.
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes) override
    {
        return ConvertToPlaceholderResult::Ok;
    }

    // A regular file (not a link) with the suffix whose only byte is the placeholder's space.
    bool isDehydratedPlaceholder(const QString &filePath) override;
    // Marks regular files with the suffix as virtual files; folders and links keep their type.
    bool statTypeVirtualFile(rezod_file_stat_t *stat, void *data) override;

    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override;
    Result<VfsItemAvailability, AvailabilityError> availability(
        const QString &folderPath, AvailabilityRecursivity recursiveCheck) override;

public slots:
    void fileStatusChanged(const QString &, SyncFileStatus) override { }

protected:
    // Drops the journal rows under a placeholder's name that describe no real file (see the
    // definition); runs once, before the folder's first run in this mode.
    void startImpl(const VfsSetupParams &params) override;
};

// The plug-in's root object, one per process, created by Qt's plug-in instance entry.
class SuffixVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsSuffix>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.halvane.PluginFactory" FILE "vfs_suffix.json")
    Q_INTERFACES(HVC::PluginFactory)
};

} // namespace HVC
