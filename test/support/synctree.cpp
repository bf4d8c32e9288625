// Local and server trees of a sync folder.
#include "synctree.h"

#include "filesystem.h"
#include "servertree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace TestSupport {

namespace {

    // Reads and changes a folder on disk and a test server's tree through the same path-based
    // operations, so that tests can compare both as snapshots. The disk side puts its root before
    // a relative path, while the server side looks nodes up by the path's UTF-8 bytes. Changes
    // check source, target and parent before they touch anything. Both snapshots come from a
    // recursive walk that is made anew on each call, since neither side caches entries.
    QByteArray parentOf(const QByteArray &path)
    {
        // "docs/a.txt" gives "docs"; "a.txt" has no slash and gives an empty path, which the
        // callers look up as the parent.
        const qsizetype slash = path.lastIndexOf('/');
        return slash < 0 ? QByteArray() : path.left(slash);
    }

    QByteArray nameOf(const QByteArray &path)
    {
        // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole path.
        return path.mid(path.lastIndexOf('/') + 1);
    }

    bool writeAll(const QString &fullPath, const QByteArray &content)
    {
        QFile file(fullPath);
        // A short write counts as a failure. The file closes on return, so a modification time set
        // afterwards is not moved by a late flush.
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }

    void collect(
        const HVC::TestServer::ServerTree &tree, const HVC::TestServer::ServerNode *node, TreeSnapshot &into)
    {
        for (const auto &[name, child] : node->children) {
            TreeEntry entry;
            entry.isDirectory = child->isDirectory;
            // Folders keep empty content and a zero time, so comparing two snapshots never depends
            // on folder times.
            if (!child->isDirectory) {
                entry.content = tree.readContent(child.get());
                entry.mtime = child->mtime;
            }
            into[QString::fromUtf8(child->path())] = entry;
            if (child->isDirectory)
                collect(tree, child.get(), into);
        }
    }

} // namespace

LocalTreeSide::LocalTreeSide(const QString &root)
    : _root(root)
{
}

void LocalTreeSide::walk(const QString &relativeDir, TreeSnapshot &into) const
{
    const QDir dir(full(relativeDir));
    // Hidden and System bring in dot files and dangling links, which a plain listing leaves out.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : entries) {
        // Only the top level is filtered: a ".sync_" name inside a subfolder still shows up.
        if (relativeDir.isEmpty() && info.fileName().startsWith(QLatin1String(".sync_")))
            continue;
        const QString path =
            relativeDir.isEmpty() ? info.fileName() : relativeDir + QLatin1Char('/') + info.fileName();
        TreeEntry entry;
        // A link to a folder counts as a file here, so the walk does not follow it and cannot
        // loop.
        entry.isDirectory = info.isDir() && !info.isSymLink();
        if (!entry.isDirectory) {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                entry.content = file.readAll();
            entry.mtime = HVC::FileSystem::getModTime(info.filePath());
        }
        into[path] = entry;
        if (entry.isDirectory)
            walk(path, into);
    }
}

TreeSnapshot LocalTreeSide::snapshot() const
{
    TreeSnapshot result;
    walk(QString(), result);
    return result;
}

bool LocalTreeSide::exists(const QString &path) const
{
    // QFileInfo::exists follows links and reports a dangling one as missing; the second test
    // catches it.
    return QFileInfo::exists(full(path)) || QFileInfo(full(path)).isSymLink();
}

bool LocalTreeSide::writeFile(const QString &path, const QByteArray &content, qint64 mtime, Write how)
{
    const QFileInfo info(full(path));
    if (info.isDir() || !QFileInfo(info.absolutePath()).isDir())
        return false;
    bool written = false;
    // Replace without an existing file falls through to the plain write below.
    if (how == Write::Replace && info.exists()) {
        // The temporary file sits in the same folder, so the rename stays within one file system.
        // Its time is set before the rename, so the new file appears complete. The rename call
        // replaces an existing target, which QFile::rename refuses to do.
        const QString temporary = info.absolutePath() + QStringLiteral("/.~save-") + info.fileName();
        written = writeAll(temporary, content) && HVC::FileSystem::setModTime(temporary, mtime)
            && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(full(path)).constData())
                == 0;
        if (!written)
            QFile::remove(temporary);
        return written;
    }
    return writeAll(full(path), content) && HVC::FileSystem::setModTime(full(path), mtime);
}

bool LocalTreeSide::makeDirectory(const QString &path)
{
    const QFileInfo info(full(path));
    return !exists(path) && QFileInfo(info.absolutePath()).isDir() && QDir().mkdir(full(path));
}

bool LocalTreeSide::remove(const QString &path)
{
    const QFileInfo info(full(path));
    // A link to a folder is removed as a link, leaving the folder it points to alone.
    if (info.isDir() && !info.isSymLink())
        return QDir(full(path)).removeRecursively();
    return QFile::remove(full(path));
}

bool LocalTreeSide::move(const QString &from, const QString &to)
{
    // The target is checked first because rename would silently replace an existing file.
    if (!exists(from) || exists(to) || !QFileInfo(QFileInfo(full(to)).absolutePath()).isDir())
        return false;
    return ::rename(QFile::encodeName(full(from)).constData(), QFile::encodeName(full(to)).constData()) == 0;
}

ServerTreeSide::ServerTreeSide(HVC::TestServer::ServerTree &tree)
    : _tree(tree)
{
}

TreeSnapshot ServerTreeSide::snapshot() const
{
    TreeSnapshot result;
    collect(_tree, _tree.root(), result);
    return result;
}

bool ServerTreeSide::exists(const QString &path) const
{
    return _tree.find(path.toUtf8()) != nullptr;
}

bool ServerTreeSide::writeFile(const QString &path, const QByteArray &content, qint64 mtime, Write)
{
    const QByteArray bytes = path.toUtf8();
    HVC::TestServer::ServerNode *parent = _tree.find(parentOf(bytes));
    const HVC::TestServer::ServerNode *existing = _tree.find(bytes);
    // An existing file is accepted and overwritten; only a folder of that name blocks the write.
    if (!parent || !parent->isDirectory || (existing && existing->isDirectory))
        return false;
    return _tree.writeFile(parent, nameOf(bytes), content, mtime) != nullptr;
}

bool ServerTreeSide::makeDirectory(const QString &path)
{
    const QByteArray bytes = path.toUtf8();
    HVC::TestServer::ServerNode *parent = _tree.find(parentOf(bytes));
    if (!parent || !parent->isDirectory || _tree.find(bytes))
        return false;
    return _tree.createDirectory(parent, nameOf(bytes)) != nullptr;
}

bool ServerTreeSide::remove(const QString &path)
{
    HVC::TestServer::ServerNode *node = _tree.find(path.toUtf8());
    // The root is refused, so the tree always keeps its top.
    return node && node != _tree.root() && _tree.remove(node);
}

bool ServerTreeSide::move(const QString &from, const QString &to)
{
    const QByteArray target = to.toUtf8();
    HVC::TestServer::ServerNode *node = _tree.find(from.toUtf8());
    HVC::TestServer::ServerNode *parent = _tree.find(parentOf(target));
    // A folder cannot move into itself: for "a" to "a/b" the parent is the node, for "a" to
    // "a/b/c" the node is an ancestor of the parent.
    if (!node || !parent || !parent->isDirectory || _tree.find(target) || node->isAncestorOf(parent)
        || node == parent)
        return false;
    return _tree.move(node, parent, nameOf(target)) != nullptr;
}

} // namespace TestSupport
