// The virtual-files interface every sync folder holds one object of, its "off" implementation,
// and the loading of the plug-ins that implement the other modes.
#pragma once

#include "accountfwd.h"
#include "pinstate.h"
#include "result.h"
#include "rezod_file_stat.h"
#include "rezodlib.h"
#include "syncfileitemfwd.h"
#include "syncfilestatus.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtPlugin>

#include <memory>

namespace HVC {

class SyncJournalDb;

// What a Vfs is started with; it keeps its own copy for its whole life.
struct TOLVARY_REZOD_EXPORT VfsSetupParams
{
    // The folder's local path, ending with "/": an item's relative path is appended directly.
    QString localPath;
    QString displayName;
    QString alias;
    QString navigationPaneClsid;
    // The folder's path on the server, with a trailing "/".
    QString remotePath;
    AccountPtr account;
    // Not owned; must outlive the Vfs's use of it.
    SyncJournalDb *journal = nullptr;
    QString providerName;
    QString providerVersion;
    bool hasMultipleAccounts = false;
};

// The virtual-files operations of one sync folder. Created for the folder's mode (see
// createVfsFromPlugin) and owned by the folder; start() is called once, stop() and
// unregisterFolder() end its use. Lives on the main thread, except statTypeVirtualFile, which
// local directory reading calls from a pool thread while the main thread uses the object.
class TOLVARY_REZOD_EXPORT Vfs : public QObject
{
    Q_OBJECT

public:
    // The texts of modeToString are stored in folder definitions: they never change.
    enum Mode {
        Off = 0,
        WithSuffix = 1,
        WindowsCfApi = 2,
        XAttr = 3,
    };
    Q_ENUM(Mode)

    enum class ConvertToPlaceholderResult {
        Error = 0,
        Ok = 1,
        // The file is in use; its placeholder state could not be changed.
        Locked = 2,
    };
    Q_ENUM(ConvertToPlaceholderResult)

    enum UpdateMetadataType {
        DatabaseMetadata = 1,
        FileMetadata = 2,
        AllMetadata = DatabaseMetadata | FileMetadata,
    };
    Q_ENUM(UpdateMetadataType)
    Q_DECLARE_FLAGS(UpdateMetadataTypes, UpdateMetadataType)

    enum class AvailabilityError {
        DbError = 0,
        NoSuchItem = 1,
    };
    Q_ENUM(AvailabilityError)

    enum class AvailabilityRecursivity {
        RecursiveAvailability = 0,
        NotRecursiveAvailability = 1,
    };
    Q_ENUM(AvailabilityRecursivity)

    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    // "off", "suffix", "wincfapi", "xattr"; anything else gives "off".
    static QString modeToString(Mode mode);
    // Exact texts only; "xattr" and every unknown text give nothing.
    static Optional<Mode> modeFromString(const QString &str);
    // Whether a mode can be used for a folder at path; on this platform always.
    static Result<void, QString> checkAvailability(const QString &path, Mode mode);

    // Keeps a copy of params (and with it a reference to the account), then startImpl(params).
    void start(const VfsSetupParams &params);

    virtual Mode mode() const = 0;
    // The file-name suffix of placeholders, empty if none.
    virtual QString fileSuffix() const = 0;
    virtual void stop() = 0;
    virtual void unregisterFolder() = 0;
    virtual bool socketApiPinStateActionsShown() const = 0;
    virtual bool isHydrating() const = 0;

    // Updates the placeholder at filePath from item; replacesFile names the file it replaces.
    virtual Result<void, QString> updateMetadata(
        const SyncFileItem &item, const QString &filePath, const QString &replacesFile) = 0;
    virtual Result<void, QString> updatePlaceholderMarkInSync(
        const QString &filePath, const SyncFileItem &item) = 0;
    virtual bool isPlaceHolderInSync(const QString &filePath) const = 0;
    virtual Result<void, QString> createPlaceholder(const SyncFileItem &item) = 0;
    virtual Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) = 0;
    virtual Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) = 0;
    virtual bool needsMetadataUpdate(const SyncFileItem &item) = 0;
    virtual Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename,
        const SyncFileItem &item, const QString &replacesFile, UpdateMetadataTypes flags) = 0;
    virtual bool isDehydratedPlaceholder(const QString &filePath) = 0;
    // May reclassify a directory entry (a placeholder becomes ItemTypeVirtualFile); data is the
    // directory handle's path. True when it changed the entry. Called from pool threads.
    virtual bool statTypeVirtualFile(rezod_file_stat_t *stat, void *data) = 0;

    virtual bool setPinState(const QString &folderPath, PinState state) = 0;
    // The effective pin state of a path; empty when unknown.
    virtual Optional<PinState> pinState(const QString &folderPath) = 0;
    virtual Result<VfsItemAvailability, AvailabilityError> availability(
        const QString &folderPath, AvailabilityRecursivity recursiveCheck) = 0;

public slots:
    // The engine's status tracker reports a file's new status.
    virtual void fileStatusChanged(const QString &systemFileName, SyncFileStatus fileStatus) = 0;

signals:
    void beginHydrating();
    void doneHydrating();
    void failureHydrating(int errorCode, int statusCode, const QString &errorString, const QString &fileName);

protected:
    virtual void startImpl(const VfsSetupParams &params) = 0;

    // Journal-backed pin states that implementations share; paths are folder-relative.
    // Wipes the stored states at and below the path, then stores state unless it is Inherited.
    bool setPinStateInDb(const QString &folderPath, PinState state);
    Optional<PinState> pinStateInDb(const QString &folderPath);
    // From the hydration state at and below the path and its recursive pin state.
    Result<VfsItemAvailability, AvailabilityError> availabilityInDb(const QString &folderPath);

    VfsSetupParams _setupParams;
};

// The mode without virtual files: every file is a normal file, always available locally.
class TOLVARY_REZOD_EXPORT VfsOff : public Vfs
{
    Q_OBJECT

public:
    explicit VfsOff(QObject *parent = nullptr);
    ~VfsOff() override;

    Mode mode() const override { return Vfs::Off; }
    QString fileSuffix() const override { return {}; }
    void stop() override { }
    void unregisterFolder() override { }
    bool socketApiPinStateActionsShown() const override { return false; }
    bool isHydrating() const override { return false; }

    Result<void, QString> updateMetadata(const SyncFileItem &, const QString &, const QString &) override
    {
        return {};
    }
    Result<void, QString> updatePlaceholderMarkInSync(const QString &, const SyncFileItem &) override
    {
        return QString();
    }
    bool isPlaceHolderInSync(const QString &) const override { return true; }
    Result<void, QString> createPlaceholder(const SyncFileItem &) override { return {}; }
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &) override { return {}; }
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &) override { return {}; }
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes) override
    {
        return ConvertToPlaceholderResult::Ok;
    }
    bool isDehydratedPlaceholder(const QString &) override { return false; }
    bool statTypeVirtualFile(rezod_file_stat_t *, void *) override { return false; }

    bool setPinState(const QString &, PinState) override { return true; }
    Optional<PinState> pinState(const QString &) override { return PinState::AlwaysLocal; }
    Result<VfsItemAvailability, AvailabilityError> availability(
        const QString &, AvailabilityRecursivity) override
    {
        return VfsItemAvailability::AlwaysLocal;
    }

public slots:
    void fileStatusChanged(const QString &, SyncFileStatus) override { }

protected:
    void startImpl(const VfsSetupParams &) override { }
};

// What a virtual-files plug-in exports as its root object.
class TOLVARY_REZOD_EXPORT PluginFactory
{
public:
    virtual ~PluginFactory();
    // A new object, owned by the caller.
    virtual QObject *create(QObject *parent) = 0;
};

// The factory of one Vfs implementation; a plug-in exports a QObject class deriving from it.
template <class PluginClass>
class DefaultPluginFactory : public PluginFactory
{
public:
    QObject *create(QObject *parent) override { return new PluginClass(parent); }
};

// "tolvarysync_<type>_<name>", without directory or extension: Qt looks it up in the
// application's library paths.
TOLVARY_REZOD_EXPORT QString pluginFileName(const QString &type, const QString &name);
// Off always; another mode when its plug-in exists, carries the right metadata and loads.
TOLVARY_REZOD_EXPORT bool isVfsPluginAvailable(Vfs::Mode mode);
// The first available of WindowsCfApi, WithSuffix, XAttr, else Off.
TOLVARY_REZOD_EXPORT Vfs::Mode bestAvailableVfsMode();
// A new Vfs for the mode, without parent; null when the mode's plug-in is missing or unusable.
TOLVARY_REZOD_EXPORT std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode);

} // namespace HVC

Q_DECLARE_OPERATORS_FOR_FLAGS(HVC::Vfs::UpdateMetadataTypes)
Q_DECLARE_INTERFACE(HVC::PluginFactory, "org.halvane.PluginFactory")
