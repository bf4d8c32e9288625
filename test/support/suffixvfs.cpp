// Loading the build's suffix plug-in for tests.
#include "suffixvfs.h"

#include <QDebug>
#include <QPluginLoader>

namespace TestSupport {

// Finds the suffix plug-in in the build directory, loads it and hands its Vfs to the caller as
// sole owner. Each function builds on the one before, and a failed load comes back as null through
// startSuffixVfs too.
QString suffixPluginPath()
{
    return QStringLiteral(TOLVARY_PLUGIN_BUILD_DIR "/")
        + HVC::pluginFileName(QStringLiteral("vfs"), QStringLiteral("suffix"));
}

std::unique_ptr<HVC::Vfs> loadSuffixVfs()
{
    QPluginLoader loader(suffixPluginPath());
    // Null both when the library does not load and when its root object is no factory. The plug-in
    // stays in memory after the loader is destroyed, so the Vfs's code remains.
    auto *factory = qobject_cast<HVC::PluginFactory *>(loader.instance());
    if (!factory) {
        qWarning() << "could not load" << loader.fileName() << loader.errorString();
        return nullptr;
    }
    QObject *created = factory->create(nullptr);
    auto *vfs = qobject_cast<HVC::Vfs *>(created);
    if (!vfs) {
        qWarning() << "the suffix plug-in made no Vfs";
        delete created;
        return nullptr;
    }
    return std::unique_ptr<HVC::Vfs>(vfs);
}

std::unique_ptr<HVC::Vfs> startSuffixVfs(const QString &folderPath, HVC::SyncJournalDb *journal)
{
    auto vfs = loadSuffixVfs();
    if (!vfs)
        return nullptr;
    HVC::VfsSetupParams params;
    params.localPath = folderPath;
    params.journal = journal;
    vfs->start(params);
    return vfs;
}

} // namespace TestSupport
