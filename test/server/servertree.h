// The test server's file tree of one user: folders and files with the metadata WebDAV reports.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

namespace HVC::TestServer {

class MetadataStore;

// One file or folder. Names and paths are bytes, never converted to another Unicode form.
// Tests may change the metadata fields directly; content and structure change through the tree,
// which keeps ETags, sizes and the disk (when backed) in line.
struct ServerNode
{
    QByteArray name;
    bool isDirectory = false;
    qint64 mtime = 0; // seconds since the epoch
    QByteArray etag;  // without quotes
    qint64 fileId = 0;
    QByteArray permissions;
    QByteArray checksums; // as the checksums property and the "HV-Checksum" header give them
    // Further properties, keyed "{namespace}name", valued by their XML content (already escaped):
    // dead properties from PROPPATCH, and values a test sets such as share-types or is-encrypted.
    QMap<QByteArray, QByteArray> properties;

    ServerNode *parent = nullptr;
    std::map<QByteArray, std::unique_ptr<ServerNode>> children;

    QByteArray content; // files of an in-memory tree
    qint64 fileSize = 0;

    // Path below the user's root, "/"-separated, without leading or trailing "/"; empty for the root.
    QByteArray path() const;
    // A file's size, or the sum of the sizes below a folder.
    qint64 size() const;
    ServerNode *child(const QByteArray &childName) const;
    bool isAncestorOf(const ServerNode *other) const;
};

// What reading a file's content gave: `error` is 0 on success, else the errno of the failure
// (ENOENT when the file is gone from the disk, EIO when it changed size behind the server).
struct ContentRead
{
    QByteArray data;
    int error = 0;
    bool ok() const { return error == 0; }
};

// Owns the nodes of one user's files. Without a backing directory the content lives in memory;
// with one, files and folders live on disk below it (folders 0700, files 0600) and the metadata
// that a file system cannot hold (ids, ETags, permissions, properties) lives in a SQLite store
// next to it, written row by row as nodes change. Every disk path is resolved from the root one
// component at a time without following links, so a link planted behind the server's back never
// leads out of the root; a file is replaced by renaming a complete copy over it, never rewritten
// in place. Not thread-safe: the server calls it under its tree lock (see FileServer), a test on
// the server's thread. Operations that fail return null or false and leave the tree unchanged;
// disk failures leave errno set.
class ServerTree
{
public:
    ServerTree();
    ~ServerTree();

    // Serves `directory` (created 0700 when missing); `metadataFile` keeps the metadata across
    // runs. An older JSON store of the same name with ".json" instead of ".sqlite" is imported.
    bool setBacking(const QString &directory, const QString &metadataFile, QString *error);
    bool isBacked() const { return !_root.isEmpty(); }

    ServerNode *root() const { return _top.get(); }
    ServerNode *find(const QByteArray &path) const;

    // Test set-up: creates missing parent folders. Null when a file stands in the way.
    ServerNode *mkpath(const QByteArray &path);
    ServerNode *putFile(const QByteArray &path, const QByteArray &content, qint64 mtime = -1);
    QByteArray contentOf(const QByteArray &path) const;

    ServerNode *createDirectory(ServerNode *parent, const QByteArray &name);
    // Creates or replaces a file; a replaced file keeps its file id. mtime -1: now.
    ServerNode *writeFile(
        ServerNode *parent, const QByteArray &name, const QByteArray &content, qint64 mtime = -1);
    // The whole content; empty when it cannot be read (see readRange for why).
    QByteArray readContent(const ServerNode *file) const;
    // `length` bytes from `offset` (-1: to the end).
    ContentRead readRange(const ServerNode *file, qint64 offset = 0, qint64 length = -1) const;
    bool remove(ServerNode *node);
    // Moves (keeping ids and ETags of what moves) or copies (new ids) to newParent/newName, which
    // must not exist. `recursive` false copies a folder without its content.
    ServerNode *move(ServerNode *node, ServerNode *newParent, const QByteArray &newName);
    ServerNode *copy(
        const ServerNode *node, ServerNode *newParent, const QByteArray &newName, bool recursive = true);

    // A new ETag for the node and every folder above it.
    void touch(ServerNode *node);
    // Called after every change that gives a node a new ETag, with the file ids of the node and
    // the folders above it; under the tree lock, on the thread that changed the tree.
    void setChangeListener(std::function<void(const QList<qint64> &fileIds)> listener)
    {
        _changeListener = std::move(listener);
    }
    // Persists the metadata of a backed tree after a direct change of the node's fields.
    void metadataChanged(ServerNode *node);
    // The same for changes anywhere in the tree: rewrites every row, so handlers name the node.
    void metadataChanged();
    bool setModificationTime(ServerNode *node, qint64 mtime);

    void setProperty(
        ServerNode *node, const QByteArray &ns, const QByteArray &name, const QByteArray &xmlContent);
    void setTextProperty(ServerNode *node, const QByteArray &ns, const QByteArray &name, const QString &text);

    // The "id" property: the file id padded to 8 digits followed by the server's instance id.
    static QByteArray idOf(const ServerNode *node);
    static QByteArray instanceId() { return "tvtest0"; }
    static QByteArray propertyKey(const QByteArray &ns, const QByteArray &name);
    static QByteArray newEtag();
    static QByteArray escapeXml(const QByteArray &text);

private:
    // Writes of nested operations (a copy is many writes) go to the store as one transaction.
    class Batch;

    ServerNode *newNode(ServerNode *parent, const QByteArray &name, bool isDirectory);
    QByteArray diskPath(const ServerNode *node) const;
    // A descriptor of the folder on disk (-1 with errno set); the caller closes it.
    int openFolder(const ServerNode *folder) const;
    void scan(ServerNode *dir, int fd);
    void applyStoredMetadata();
    void importJson(const QString &jsonFile);
    bool copyChildren(const ServerNode *from, ServerNode *to);
    void markDirty(ServerNode *node);
    void forgetSubtree(ServerNode *node);
    void flush();

    std::unique_ptr<ServerNode> _top;
    QByteArray _root;    // backing directory, encoded, for messages
    int _rootFd = -1;    // the backing directory, opened once
    int _stagingFd = -1; // where uploads are written before they are renamed into place
    std::unique_ptr<MetadataStore> _store;
    std::unordered_set<ServerNode *> _dirty;
    std::vector<qint64> _removed;
    int _batchDepth = 0;
    std::function<void(const QList<qint64> &)> _changeListener;
};

} // namespace HVC::TestServer
