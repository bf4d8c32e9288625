// The virtual-files interface's shared parts and the plug-in loader.
#include "vfs.h"

#include "syncjournaldb.h"
#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPluginLoader>

namespace HVC {

// Holds what the virtual-files implementations share and turns a mode into a working object.
// start() stores the setup parameters, and the pin-state and availability helpers then work on the
// journal found there, reporting failure or nothing while it is null. On the loading side, a mode
// becomes a plug-in name, isVfsPluginAvailable checks that plug-in's metadata and loads it, and
// createVfsFromPlugin asks its factory for the object. Off needs no plug-in and skips these steps.
Q_LOGGING_CATEGORY(lcPlugin, "plugins", QtInfoMsg)

namespace {
    const char kPluginIid[] = "org.halvane.PluginFactory";
    // The lower-case short name plug-in files begin with.
    const char kAppShortName[] = "tolvary";

    // The name part of the plug-in file, not the stored text of modeToString: WindowsCfApi is
    // "cfapi" here and "wincfapi" there. Off has no plug-in and gives an empty name.
    QString pluginNameOfMode(Vfs::Mode mode)
    {
        switch (mode) {
        case Vfs::WithSuffix:
            return QStringLiteral("suffix");
        case Vfs::WindowsCfApi:
            return QStringLiteral("cfapi");
        case Vfs::XAttr:
            return QStringLiteral("xattr");
        case Vfs::Off:
            break;
        }
        return {};
    }

    bool isKnownMode(Vfs::Mode mode)
    {
        // An enum variable can hold a number outside the listed values, for instance after a cast;
        // such a mode must not reach pluginNameOfMode, which would return an empty name.
        return mode == Vfs::Off || mode == Vfs::WithSuffix || mode == Vfs::WindowsCfApi || mode == Vfs::XAttr;
    }

    // Plug-ins sit beside the libraries: lib/tolvary/plugins in the build tree, the install
    // directory below the prefix once installed. Qt ignores directories that do not exist and
    // paths it has already.
    void addPluginDirectories()
    {
        // applicationDirPath() needs an application object to work from.
        if (!QCoreApplication::instance())
            return;
        const QDir exeDir(QCoreApplication::applicationDirPath());
        QCoreApplication::addLibraryPath(exeDir.absoluteFilePath(QStringLiteral("../lib/tolvary/plugins")));
        const QString installDir = QStringLiteral(TOLVARY_PLUGIN_INSTALL_DIR);
        // addLibraryPath puts a new path in front, so the install directory is searched before the
        // build tree's. A relative one is resolved from the parent of the executable's directory.
        QCoreApplication::addLibraryPath(QDir::isAbsolutePath(installDir)
                ? installDir
                : exeDir.absoluteFilePath(QStringLiteral("../") + installDir));
    }
} // namespace

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{
}

Vfs::~Vfs() = default;

QString Vfs::modeToString(Mode mode)
{
    switch (mode) {
    case WithSuffix:
        return QStringLiteral("suffix");
    case WindowsCfApi:
        return QStringLiteral("wincfapi");
    case XAttr:
        return QStringLiteral("xattr");
    case Off:
        break;
    }
    return QStringLiteral("off");
}

Optional<Vfs::Mode> Vfs::modeFromString(const QString &str)
{
    if (str == QLatin1String("off"))
        return Off;
    if (str == QLatin1String("suffix"))
        return WithSuffix;
    if (str == QLatin1String("wincfapi"))
        return WindowsCfApi;
    return {};
}

Result<void, QString> Vfs::checkAvailability(const QString &path, Mode mode)
{
    Q_UNUSED(path)
    Q_UNUSED(mode)
    return {};
}

void Vfs::start(const VfsSetupParams &params)
{
    // Stored before startImpl so that an implementation can already use the journal helpers while
    // it starts.
    _setupParams = params;
    startImpl(params);
}

bool Vfs::setPinStateInDb(const QString &folderPath, PinState state)
{
    if (!_setupParams.journal) {
        qCWarning(lcPlugin) << "No journal to store the pin state of" << folderPath;
        return false;
    }
    auto pins = _setupParams.journal->internalPinStates();
    const QByteArray path = folderPath.toUtf8();
    // Wiping first makes everything below follow the new state; after setForPath it would remove
    // the state just stored. For Inherited the wipe is the whole job, as a path without an entry
    // takes its state from above.
    pins.wipeForPathAndBelow(path);
    if (state != PinState::Inherited)
        pins.setForPath(path, state);
    return true;
}

Optional<PinState> Vfs::pinStateInDb(const QString &folderPath)
{
    if (!_setupParams.journal)
        return {};
    return _setupParams.journal->internalPinStates().effectiveForPath(folderPath.toUtf8());
}

Result<VfsItemAvailability, Vfs::AvailabilityError> Vfs::availabilityInDb(const QString &folderPath)
{
    if (!_setupParams.journal)
        return AvailabilityError::DbError;
    const QByteArray path = folderPath.toUtf8();
    // Empty only means that no pin state is known.
    const auto pin = _setupParams.journal->internalPinStates().effectiveForPathRecursive(path);
    // An unset result means that the query failed, unlike a result with both flags false, which
    // means that no file was found and ends as NoSuchItem.
    const auto hydration = _setupParams.journal->hasHydratedOrDehydratedFiles(path);
    if (!hydration)
        return AvailabilityError::DbError;

    // The files decide first and the pin state only refines a uniform result. Dehydrated files
    // alone give OnlineOnly when pinned so, else AllDehydrated; with a hydrated file among them
    // the answer is Mixed whatever the pin.
    if (hydration->hasDehydrated) {
        if (hydration->hasHydrated)
            return VfsItemAvailability::Mixed;
        if (pin && *pin == PinState::OnlineOnly)
            return VfsItemAvailability::OnlineOnly;
        return VfsItemAvailability::AllDehydrated;
    }
    if (hydration->hasHydrated) {
        if (pin && *pin == PinState::AlwaysLocal)
            return VfsItemAvailability::AlwaysLocal;
        return VfsItemAvailability::AllHydrated;
    }
    return AvailabilityError::NoSuchItem;
}

VfsOff::VfsOff(QObject *parent)
    : Vfs(parent)
{
}

VfsOff::~VfsOff() = default;

// Defined here, not in the class, so that the class's virtual table has one home in this library.
PluginFactory::~PluginFactory() = default;

QString pluginFileName(const QString &type, const QString &name)
{
    // "vfs" and "suffix" give "tolvarysync_vfs_suffix".
    return QStringLiteral("%1sync_%2_%3").arg(QLatin1String(kAppShortName), type, name);
}

bool isVfsPluginAvailable(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return true;
    if (!isKnownMode(mode))
        return false;

    addPluginDirectories();
    QPluginLoader loader(pluginFileName(QStringLiteral("vfs"), pluginNameOfMode(mode)));

    // Reads the metadata without running plug-in code, so the checks on IID, type and version come
    // before load().
    const QJsonObject baseMeta = loader.metaData();
    if (baseMeta.isEmpty() || !baseMeta.contains(QStringLiteral("IID"))) {
        // Debug level, which the category leaves out by default: a missing plug-in is an ordinary
        // outcome when bestAvailableVfsMode tries one mode after another.
        qCDebug(lcPlugin) << "Plugin doesn't exist" << loader.fileName();
        return false;
    }
    if (baseMeta.value(QStringLiteral("IID")).toString() != QLatin1String(kPluginIid)) {
        qCWarning(lcPlugin) << "Plugin has wrong IID" << loader.fileName()
                            << baseMeta.value(QStringLiteral("IID"));
        return false;
    }

    const QJsonObject metadata = baseMeta.value(QStringLiteral("MetaData")).toObject();
    if (metadata.value(QStringLiteral("type")).toString() != QLatin1String("vfs")) {
        qCWarning(lcPlugin) << "Plugin has wrong type" << loader.fileName()
                            << metadata.value(QStringLiteral("type"));
        return false;
    }
    // Compared as exact text: a plug-in built for another version is refused even if it would
    // load, since both sides must agree on the layout of the shared C++ classes.
    if (metadata.value(QStringLiteral("version")).toString() != QLatin1String(TOLVARY_VERSION_STRING)) {
        qCWarning(lcPlugin) << "Plugin has wrong version" << loader.fileName()
                            << metadata.value(QStringLiteral("version"));
        return false;
    }

    // Loading now shows unresolved dependencies now; the library stays loaded.
    if (!loader.load()) {
        qCWarning(lcPlugin) << "Plugin failed to load:" << loader.errorString();
        return false;
    }
    return true;
}

Vfs::Mode bestAvailableVfsMode()
{
    // The order is the preference. The search ends at the first success, so later plug-ins are not
    // loaded.
    for (const Vfs::Mode mode : {Vfs::WindowsCfApi, Vfs::WithSuffix, Vfs::XAttr}) {
        if (isVfsPluginAvailable(mode))
            return mode;
    }
    return Vfs::Off;
}

std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return std::make_unique<VfsOff>();
    if (!isKnownMode(mode))
        return nullptr;

    const QString name = pluginFileName(QStringLiteral("vfs"), pluginNameOfMode(mode));
    // Also adds the plug-in directories, without which the loader below may not find the file by
    // its bare name.
    if (!isVfsPluginAvailable(mode)) {
        qCCritical(lcPlugin) << "Could not load plugin: not existent or bad metadata" << name;
        return nullptr;
    }

    QPluginLoader loader(name);
    // The plug-in's root object, which Qt keeps and shares between loaders of the same library; it
    // is not deleted here.
    QObject *plugin = loader.instance();
    if (!plugin) {
        qCCritical(lcPlugin) << "Could not load plugin" << name << loader.errorString();
        return nullptr;
    }

    // Works through the interface identifier declared with Q_DECLARE_INTERFACE, so the plug-in
    // class must list PluginFactory in its Q_INTERFACES.
    auto *factory = qobject_cast<PluginFactory *>(plugin);
    if (!factory) {
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not implement PluginFactory";
        return nullptr;
    }

    // No parent, so that the unique_ptr returned below is the sole owner.
    QObject *created = factory->create(nullptr);
    auto *vfs = qobject_cast<Vfs *>(created);
    if (!vfs) {
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not create a Vfs instance";
        // The object is of another class, or null if the factory made none; delete accepts both.
        delete created;
        return nullptr;
    }

    qCInfo(lcPlugin) << "Created VFS instance from plugin" << name;
    return std::unique_ptr<Vfs>(vfs);
}

} // namespace HVC
