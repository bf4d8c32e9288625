// The test server's store of what a file system cannot hold (file ids, ETags, permissions,
// checksums, properties) for one backed tree: one SQLite row per file or folder.
#include "metadatastore.h"
#include "servertree.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QLoggingCategory>

#include <functional>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps a server tree's metadata in SQLite through two statements that open() prepares once, an
// upsert and a recursive delete. open() must succeed before anything else; loadAll() then gives
// the rows back as a flat list. Later changes go through save() and removeSubtree(), grouped by
// begin() and commit() where they belong together, while replaceAll() brings its own transaction.
// Failures are logged and reported as false or an empty result, not thrown.
Q_LOGGING_CATEGORY(lcMetadataStore, "brevora.testserver.metadata", QtInfoMsg)

namespace HVC::TestServer {

namespace {
    // Runs at every open, hence IF NOT EXISTS. The primary key is what the upsert in open()
    // conflicts on, and the index on parent spares the recursive delete a full scan for each
    // folder it enters.
    const char schema[] =
        "CREATE TABLE IF NOT EXISTS items ("
        " fileid INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name BLOB NOT NULL, dir INTEGER NOT NULL,"
        " etag BLOB, permissions BLOB, checksums BLOB, mtime INTEGER, size INTEGER, properties BLOB);"
        "CREATE INDEX IF NOT EXISTS items_parent ON items(parent);";

    QByteArray packProperties(const QMap<QByteArray, QByteArray> &properties)
    {
        if (properties.isEmpty())
            return {};
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        // The stream version is fixed so that a store stays readable when the server is built with
        // a newer Qt; unpackProperties() must use the same one.
        s.setVersion(QDataStream::Qt_6_0);
        s << properties;
        return out;
    }

    QMap<QByteArray, QByteArray> unpackProperties(const QByteArray &packed)
    {
        QMap<QByteArray, QByteArray> properties;
        if (packed.isEmpty())
            return properties;
        QDataStream s(packed);
        s.setVersion(QDataStream::Qt_6_0);
        s >> properties;
        // A damaged blob gives no properties at all rather than the part that was read before the
        // error.
        if (s.status() != QDataStream::Ok)
            return {};
        return properties;
    }

    QByteArray blobColumn(sqlite3_stmt *st, int column)
    {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(st, column));
        // Copies the bytes, because SQLite's pointer is good just until the next step or finalize.
        // NULL and zero-length values both come back empty.
        return QByteArray(data, sqlite3_column_bytes(st, column));
    }

    void bindBlob(sqlite3_stmt *st, int index, const QByteArray &value)
    {
        // SQLITE_TRANSIENT makes SQLite take its own copy. save() binds the temporary result of
        // packProperties(), which is gone before the statement runs.
        sqlite3_bind_blob(st, index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    }
} // namespace

MetadataStore::~MetadataStore()
{
    // Statements go before the connection, since sqlite3_close() refuses to close while one is
    // left. Finalizing a null statement does nothing, so a store that was not opened is fine here.
    sqlite3_finalize(_save);
    sqlite3_finalize(_remove);
    if (_db)
        sqlite3_close(_db);
}

bool MetadataStore::open(const QString &file, QString *error)
{
    _file = file;
    // Names, checksums and properties are the user's: the store is private from its first byte.
    const QByteArray encoded = QFile::encodeName(file);
    // The file is made here because SQLite would create it with its own, wider default mode.
    // O_NOFOLLOW refuses a symbolic link in its place, and fchmod() below narrows a file that
    // already existed with other rights.
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        if (error)
            *error = QStringLiteral("cannot create the metadata store %1: %2")
                         .arg(file, QString::fromLocal8Bit(strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    // There is no create flag: SQLite must find the file made above. Even a failed open can leave
    // a handle behind, so the error path takes the message from it first and then closes it.
    if (sqlite3_open_v2(encoded.constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr)
            != SQLITE_OK
        || !exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !exec(schema)) {
        if (error)
            *error = QStringLiteral("cannot open the metadata store %1: %2")
                         .arg(file, QString::fromUtf8(_db ? sqlite3_errmsg(_db) : "out of memory"));
        sqlite3_close(_db);
        _db = nullptr;
        return false;
    }
    // The numbered parameters are used in both halves, so the ten values save() binds serve the
    // insert and the update alike.
    _save = prepare(
        "INSERT INTO items(fileid, parent, name, dir, etag, permissions, checksums, mtime, size, properties)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(fileid) DO UPDATE SET"
        " parent = ?2, name = ?3, dir = ?4, etag = ?5, permissions = ?6, checksums = ?7, mtime = ?8,"
        " size = ?9, properties = ?10");
    // Collects the ids level by level from the parent links before it deletes. If 7 lies in 5 and
    // 9 in 7, removing 5 gathers 5, 7 and 9.
    _remove = prepare(
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT i.fileid FROM items i JOIN sub ON i.parent = sub.id)"
        " DELETE FROM items WHERE fileid IN (SELECT id FROM sub)");
    if (!_save || !_remove) {
        if (error)
            *error = QStringLiteral("cannot prepare the metadata store %1").arg(file);
        return false;
    }
    return true;
}

bool MetadataStore::isEmpty()
{
    sqlite3_stmt *st = prepare("SELECT 1 FROM items LIMIT 1");
    // A query that cannot be prepared gives false, so the caller does not start an import on that
    // account.
    const bool empty = st && sqlite3_step(st) != SQLITE_ROW;
    sqlite3_finalize(st);
    return empty;
}

// The query sets no order, so a child may come before its parent; the caller has to link rows by
// parentId after reading them all. The column numbers follow the order of the SELECT list.
std::vector<MetadataStore::Row> MetadataStore::loadAll()
{
    std::vector<Row> rows;
    sqlite3_stmt *st = prepare(
        "SELECT fileid, parent, name, dir, etag, permissions, checksums, mtime, size, properties FROM items");
    if (!st)
        return rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        Row r;
        r.fileId = sqlite3_column_int64(st, 0);
        r.parentId = sqlite3_column_int64(st, 1);
        r.name = blobColumn(st, 2);
        r.isDirectory = sqlite3_column_int(st, 3) != 0;
        r.etag = blobColumn(st, 4);
        r.permissions = blobColumn(st, 5);
        r.checksums = blobColumn(st, 6);
        r.mtime = sqlite3_column_int64(st, 7);
        r.size = sqlite3_column_int64(st, 8);
        r.properties = unpackProperties(blobColumn(st, 9));
        rows.push_back(std::move(r));
    }
    sqlite3_finalize(st);
    return rows;
}

bool MetadataStore::begin()
{
    return exec("BEGIN");
}

bool MetadataStore::commit()
{
    if (exec("COMMIT"))
        return true;
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then be refused.
    exec("ROLLBACK");
    return false;
}

bool MetadataStore::save(const ServerNode *node)
{
    if (!_save)
        return false;
    // SQLite refuses to bind to a statement that has run and was not reset.
    sqlite3_reset(_save);
    sqlite3_bind_int64(_save, 1, node->fileId);
    sqlite3_bind_int64(_save, 2, node->parent ? node->parent->fileId : 0);
    bindBlob(_save, 3, node->name);
    sqlite3_bind_int(_save, 4, node->isDirectory ? 1 : 0);
    bindBlob(_save, 5, node->etag);
    bindBlob(_save, 6, node->permissions);
    bindBlob(_save, 7, node->checksums);
    sqlite3_bind_int64(_save, 8, node->mtime);
    // Folders are stored with size 0, whatever the node holds.
    sqlite3_bind_int64(_save, 9, node->isDirectory ? 0 : node->fileSize);
    bindBlob(_save, 10, packProperties(node->properties));
    const bool ok = sqlite3_step(_save) == SQLITE_DONE;
    if (!ok)
        warn("save");
    // Ends the statement now, so that it does not keep a lock on the store until the next save.
    sqlite3_reset(_save);
    return ok;
}

// Works on the stored parent links alone, so the node may already be gone from the tree. An id
// without a row is a success that deletes nothing.
bool MetadataStore::removeSubtree(qint64 fileId)
{
    if (!_remove)
        return false;
    sqlite3_reset(_remove);
    sqlite3_bind_int64(_remove, 1, fileId);
    const bool ok = sqlite3_step(_remove) == SQLITE_DONE;
    if (!ok)
        warn("remove");
    sqlite3_reset(_remove);
    return ok;
}

// Must not be called between begin() and commit(), as SQLite has no nested BEGIN.
bool MetadataStore::replaceAll(const ServerNode *root)
{
    if (!begin())
        return false;
    bool ok = exec("DELETE FROM items");
    std::function<void(const ServerNode *)> walk = [&](const ServerNode *n) {
        // After the first failure ok stays false: the walk goes on but writes nothing more, and
        // the rollback brings the old rows back.
        ok = ok && save(n);
        for (const auto &c : n->children)
            walk(c.second.get());
    };
    walk(root);
    if (!ok) {
        exec("ROLLBACK");
        return false;
    }
    return commit();
}

bool MetadataStore::exec(const char *sql)
{
    if (!_db)
        return false;
    char *message = nullptr;
    // Runs all statements in the string, which the schema with its table and index relies on. The
    // message is SQLite's memory and is freed with its own function.
    if (sqlite3_exec(_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    qCWarning(lcMetadataStore) << "metadata store" << _file << "refused" << sql << ":" << message;
    sqlite3_free(message);
    return false;
}

// The caller owns the statement and must finalize it; _save and _remove are left to the
// destructor.
sqlite3_stmt *MetadataStore::prepare(const char *sql)
{
    sqlite3_stmt *st = nullptr;
    if (!_db || sqlite3_prepare_v2(_db, sql, -1, &st, nullptr) != SQLITE_OK) {
        warn("prepare");
        return nullptr;
    }
    return st;
}

void MetadataStore::warn(const char *what) const
{
    // The message is that of the connection's latest call, so this has to come right after the one
    // that failed.
    qCWarning(lcMetadataStore) << "metadata store" << _file << what
                               << "failed:" << (_db ? sqlite3_errmsg(_db) : "not open");
}

} // namespace HVC::TestServer
