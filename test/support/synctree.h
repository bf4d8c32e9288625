// The two sides of a sync folder as plain trees: files and folders written, moved and removed by
// folder-relative path on the local disk or in a test-server tree, and snapshots to compare them.
#pragma once

#include <QByteArray>
#include <QString>

#include <map>

namespace HVC::TestServer {
class ServerTree;
}

namespace TestSupport {

struct TreeEntry
{
    bool isDirectory = false;
    QByteArray content;
    // Seconds since the epoch; files only.
    qint64 mtime = 0;

    friend bool operator==(const TreeEntry &a, const TreeEntry &b)
    {
        return a.isDirectory == b.isDirectory && a.content == b.content && a.mtime == b.mtime;
    }
};

// Keyed by path: folder-relative, "/"-separated, no leading or trailing "/"; sorted by path.
using TreeSnapshot = std::map<QString, TreeEntry>;

// One side. Names are used as given, never brought to another Unicode form. Every change returns
// false (and changes nothing) when the path is not as the call expects: a missing source, an
// existing target, a missing parent. Main thread only.
class SyncTreeSide
{
public:
    enum class Write {
        // Truncates and rewrites the file: same inode, as most programs save.
        InPlace,
        // Writes a new file beside it and renames it over the old one, as careful editors save.
        Replace,
    };

    virtual ~SyncTreeSide() = default;

    virtual TreeSnapshot snapshot() const = 0;
    virtual bool exists(const QString &path) const = 0;
    // Creates or replaces a file; its parent must exist.
    virtual bool writeFile(
        const QString &path, const QByteArray &content, qint64 mtime, Write how = Write::InPlace) = 0;
    // The parent must exist.
    virtual bool makeDirectory(const QString &path) = 0;
    // A file, or a folder with everything in it.
    virtual bool remove(const QString &path) = 0;
    // Keeps what identifies the item on that side (inode, file id). The target's parent must exist.
    virtual bool move(const QString &from, const QString &to) = 0;
};

// The sync folder on disk. The journal's files at its top are left out of snapshots.
class LocalTreeSide : public SyncTreeSide
{
public:
    // root ends with "/".
    explicit LocalTreeSide(const QString &root);

    TreeSnapshot snapshot() const override;
    bool exists(const QString &path) const override;
    bool writeFile(
        const QString &path, const QByteArray &content, qint64 mtime, Write how = Write::InPlace) override;
    bool makeDirectory(const QString &path) override;
    bool remove(const QString &path) override;
    bool move(const QString &from, const QString &to) override;

private:
    QString full(const QString &path) const { return _root + path; }
    void walk(const QString &relativeDir, TreeSnapshot &into) const;

    QString _root;
};

// A user's tree of an in-process test server, changed as the server's own users would change it
// (new ETags up to the root, file ids kept on overwrite and move).
class ServerTreeSide : public SyncTreeSide
{
public:
    explicit ServerTreeSide(HVC::TestServer::ServerTree &tree);

    TreeSnapshot snapshot() const override;
    bool exists(const QString &path) const override;
    bool writeFile(
        const QString &path, const QByteArray &content, qint64 mtime, Write how = Write::InPlace) override;
    bool makeDirectory(const QString &path) override;
    bool remove(const QString &path) override;
    bool move(const QString &from, const QString &to) override;

private:
    HVC::TestServer::ServerTree &_tree;
};

} // namespace TestSupport
