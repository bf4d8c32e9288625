// The sync engine's local discovery scope (which directories a run reads from disk) and its
// short-lived record of the files it changed itself.
#include "syncengine.h"

#include <QDir>

namespace HVC {

namespace {

    // A touched path counts as the engine's own change for this long.
    constexpr qint64 touchedFileLifetimeMs = 3000;

    // Characters below '0' (space and "!" to "/") end a path component for the prefix tests.
    bool isSeparatorAfterPrefix(const QString &path, qsizetype prefixLength)
    {
        return path.size() > prefixLength && path.at(prefixLength).unicode() < u'0';
    }

} // namespace

void SyncEngine::setLocalDiscoveryOptions(
    LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths)
{
    _localDiscoveryStyle = style;
    _localDiscoveryPaths = std::move(paths);

    if (lcEngine().isDebugEnabled() && !_localDiscoveryPaths.empty()) {
        QStringList list;
        for (const QString &path : _localDiscoveryPaths)
            list.append(path);
        qCDebug(lcEngine) << "paths to discover locally" << list;
    }

    // No path may lie inside another: the outer one already covers it.
    const QString *kept = nullptr;
    for (auto it = _localDiscoveryPaths.begin(); it != _localDiscoveryPaths.end();) {
        if (kept && it->startsWith(*kept)
            && (kept->endsWith(QLatin1Char('/')) || isSeparatorAfterPrefix(*it, kept->size()))) {
            it = _localDiscoveryPaths.erase(it);
        } else {
            kept = &*it;
            ++it;
        }
    }
}

bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    if (_localDiscoveryStyle == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly)
        return true;

    auto it = _localDiscoveryPaths.lower_bound(path);
    if (it != _localDiscoveryPaths.end() && it->startsWith(path)) {
        if (*it == path || path.isEmpty())
            return true;
        // path may be a folder above a listed path.
        for (; it != _localDiscoveryPaths.end() && it->startsWith(path); ++it) {
            if (it->size() > path.size() && it->at(path.size()) == QLatin1Char('/'))
                return true;
        }
        qCDebug(lcEngine) << "no local discovery needed" << path;
        return false;
    }

    // path may lie inside a listed folder.
    if (it != _localDiscoveryPaths.begin()) {
        --it;
        if (path.startsWith(*it)
            && (it->endsWith(QLatin1Char('/')) || isSeparatorAfterPrefix(path, it->size())))
            return true;
    }
    qCDebug(lcEngine) << "no local discovery needed" << path;
    return false;
}

void SyncEngine::addAcceptedInvalidFileName(const QString &filePath)
{
    _acceptedInvalidFileNames.append(filePath);
}

void SyncEngine::setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool value)
{
    _enforceWindowsFileNameCompatibility = value;
}

void SyncEngine::slotAddTouchedFile(const QString &fn)
{
    QElapsedTimer now;
    now.start();
    const QString file = QDir::cleanPath(fn);

    // Oldest first: stop at the first entry that still counts.
    for (auto it = _touchedFiles.begin(); it != _touchedFiles.end();) {
        if (it.key().elapsed() <= touchedFileLifetimeMs)
            break;
        it = _touchedFiles.erase(it);
    }
    _touchedFiles.insert(_touchedFiles.end(), now, file);
}

bool SyncEngine::wasFileTouched(const QString &fn) const
{
    for (auto it = _touchedFiles.cend(); it != _touchedFiles.cbegin();) {
        --it;
        if (it.value() == fn)
            return it.key().elapsed() <= touchedFileLifetimeMs;
    }
    return false;
}

void SyncEngine::slotClearTouchedFiles()
{
    _touchedFiles.clear();
}

} // namespace HVC
