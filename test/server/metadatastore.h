// The test server's store of what a file system cannot hold (file ids, ETags, permissions,
// checksums, properties) for one backed tree: one SQLite row per file or folder.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace HVC::TestServer {

struct ServerNode;

// Rows are keyed by file id and name their parent's id, so a change writes the few rows it
// touches (a move is one row, an upload its file and the folders above it), whatever the size
// of the tree. WAL journal with synchronous=NORMAL: a crash of the process loses at most the
// transaction in flight, never the store. The file is created 0600. Not thread-safe: its tree
// calls it under the tree's write lock.
class MetadataStore
{
public:
    struct Row
    {
        qint64 fileId = 0;
        qint64 parentId = 0; // 0 for the root
        QByteArray name;
        bool isDirectory = false;
        QByteArray etag;
        QByteArray permissions;
        QByteArray checksums;
        qint64 mtime = 0;
        qint64 size = 0;
        QMap<QByteArray, QByteArray> properties;
    };

    MetadataStore() = default;
    ~MetadataStore();
    MetadataStore(const MetadataStore &) = delete;
    MetadataStore &operator=(const MetadataStore &) = delete;

    bool open(const QString &file, QString *error);
    bool isOpen() const { return _db != nullptr; }
    // True when open() found no rows, so an older store may be imported.
    bool isEmpty();

    std::vector<Row> loadAll();

    // Group writes into one transaction; calls may not nest.
    bool begin();
    bool commit();
    // Inserts or updates the node's row.
    bool save(const ServerNode *node);
    // Deletes the row of `fileId` and every row below it.
    bool removeSubtree(qint64 fileId);
    // Replaces every row by the rows of the tree below `root`, in one transaction.
    bool replaceAll(const ServerNode *root);

private:
    bool exec(const char *sql);
    sqlite3_stmt *prepare(const char *sql);
    void warn(const char *what) const;

    sqlite3 *_db = nullptr;
    sqlite3_stmt *_save = nullptr;
    sqlite3_stmt *_remove = nullptr;
    QString _file;
};

} // namespace HVC::TestServer
