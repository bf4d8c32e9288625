// The journal through SQLite's C interface, for benchmarks.
#include "rawjournal.h"

#include "syncjournaldb.h"

#include <cstdio>

using HVC::SyncJournalDb;
using HVC::SyncJournalFileRecord;

namespace TestSupport {

namespace {

    void bindText16(sqlite3_stmt *stmt, int pos, const QString &value)
    {
        // A null string becomes SQL NULL and an empty one an empty text; columnText() keeps the
        // two apart on the way back. The length is in bytes, two for each UTF-16 unit, and
        // SQLITE_TRANSIENT makes SQLite copy them.
        if (value.isNull())
            sqlite3_bind_null(stmt, pos);
        else
            sqlite3_bind_text16(stmt, pos, value.utf16(), int(value.size() * 2), SQLITE_TRANSIENT);
    }

    QByteArray columnBytes(sqlite3_stmt *stmt, int i)
    {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt, i));
        // Copies the bytes, since SQLite's pointer holds only until the statement steps on or is
        // reset. A NULL column gives a null pointer with length 0, and so a null array.
        return QByteArray(data, sqlite3_column_bytes(stmt, i));
    }

    QString columnText(sqlite3_stmt *stmt, int i)
    {
        const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(stmt, i));
        // SQLite ends the text with a zero, which is where fromUtf16 stops.
        return text ? QString::fromUtf16(text) : QString();
    }

    // The parameter numbers are the positions insert() binds, 1 to 34 in column order, so a column
    // added or moved here has to be moved there too. OR REPLACE lets a record take the place of a
    // row it collides with on a unique key.
    const char kInsertSql[] =
        "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
        "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
        "isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, "
        "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, sharedByMe, "
        "isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, "
        "?30, ?31, ?32, ?33, ?34);";

} // namespace

// readRawRecord() reads these columns by position, 0 to 27, so the order here and the indexes
// there change together. The left join keeps rows whose checksum type has no entry; the joined
// text is then NULL, as anything concatenated with NULL is. With type "SHA1" and checksum "abc" it
// is "SHA1:abc".
const char kRawRecordSelect[] =
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize, ignoredChildrenRemote, "
    "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint, "
    "lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, "
    "isShared, lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, "
    "quotaBytesAvailable FROM metadata LEFT JOIN checksumtype as contentchecksumtype "
    "ON metadata.contentChecksumTypeId == contentchecksumtype.id ";

RawJournal::RawJournal(const QString &path)
{
    {
        // The inner scope destroys the journal object before this class opens its own connection,
        // which goes on to hold the file in exclusive mode.
        SyncJournalDb journal(path);
        journal.open();
    }
    _wrapper.openOrCreateReadWrite(path);
    SyncJournalDb::registerSqlFunctions(_wrapper);
    // Borrowed: the connection belongs to _wrapper, and this pointer is good only while the
    // wrapper has it open.
    _db = _wrapper.sqliteDb();
    // In exclusive mode the connection keeps its file lock after a transaction ends, instead of
    // giving it up each time. With a write-ahead log, synchronous=NORMAL syncs at checkpoints and
    // not at each commit, which makes many small commits cheaper.
    sqlite3_exec(_db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
        nullptr, nullptr, nullptr);
}

RawJournal::~RawJournal()
{
    // The destructor's body runs before the members are destroyed, so all statements are finalized
    // while the wrapper's connection still exists. SQLite does not fully close a connection that
    // has open statements.
    for (sqlite3_stmt *stmt : std::as_const(_statements))
        sqlite3_finalize(stmt);
}

sqlite3_stmt *RawJournal::prepare(const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "floor: %s\n", sqlite3_errmsg(_db));
        return nullptr;
    }
    // From here the object owns the statement: callers may step and reset it but must not finalize
    // it, or the destructor would do so a second time.
    _statements.append(stmt);
    return stmt;
}

bool RawJournal::exec(const char *sql)
{
    // Runs several statements separated by semicolons and stops at the first that fails. Rows of a
    // query are discarded.
    return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool RawJournal::insert(const SyncJournalFileRecord &r)
{
    // The first call sets up the checksum type and the statement, and later ones reuse them. When
    // either step fails _insert stays null, so the next call tries again.
    if (!_insert) {
        if (!exec("INSERT OR IGNORE INTO checksumtype (name) VALUES ('SHA1');"))
            return false;
        _insert = prepare(kInsertSql);
        if (!_insert)
            return false;
    }
    sqlite3_stmt *insert = _insert;
    // Splits a header such as "SHA1:abc": the part after the colon is stored as the checksum, and
    // the type is written as id 1 without looking at the name. A header without a colon stores an
    // empty checksum and type 0.
    const int colon = int(r._checksumHeader.indexOf(':'));
    sqlite3_bind_int64(insert, 1, SyncJournalDb::getPHash(r._path));
    sqlite3_bind_int(insert, 2, int(r._path.size()));
    bindRawText(insert, 3, r._path);
    // SQLite's integers are signed, so an inode above the signed range is stored as a negative
    // number; readRawRecord() casts it back to the same unsigned value.
    sqlite3_bind_int64(insert, 4, qint64(r._inode));
    // The uid, gid and mode columns get 0; kRawRecordSelect does not read them.
    sqlite3_bind_int(insert, 5, 0);
    sqlite3_bind_int(insert, 6, 0);
    sqlite3_bind_int(insert, 7, 0);
    sqlite3_bind_int64(insert, 8, r._modtime);
    sqlite3_bind_int(insert, 9, r._type);
    bindRawText(insert, 10, r._etag);
    bindRawText(insert, 11, r._fileId);
    bindRawText(insert, 12, r._remotePerm.toDbValue());
    sqlite3_bind_int64(insert, 13, r._fileSize);
    sqlite3_bind_int(insert, 14, r._serverHasIgnoredFiles);
    bindRawText(insert, 15, colon < 0 ? QByteArray() : r._checksumHeader.mid(colon + 1));
    sqlite3_bind_int(insert, 16, colon < 0 ? 0 : 1);
    bindRawText(insert, 17, r._e2eMangledName);
    sqlite3_bind_int(insert, 18, int(r._e2eEncryptionStatus));
    // The certificate fingerprint is stored as empty text, whatever the record holds.
    bindRawText(insert, 19, QByteArray());
    sqlite3_bind_int(insert, 20, r._lockInfo._locked);
    sqlite3_bind_int64(insert, 21, r._lockInfo._lockOwnerType);
    bindText16(insert, 22, r._lockInfo._lockOwnerDisplayName);
    bindText16(insert, 23, r._lockInfo._lockOwnerId);
    bindText16(insert, 24, r._lockInfo._lockEditorApp);
    sqlite3_bind_int64(insert, 25, r._lockInfo._lockTime);
    sqlite3_bind_int64(insert, 26, r._lockInfo._lockTimeout);
    bindText16(insert, 27, r._lockInfo._lockToken);
    sqlite3_bind_int(insert, 28, r._isShared);
    sqlite3_bind_int64(insert, 29, r._lastShareStateFetchedTimestamp);
    sqlite3_bind_int(insert, 30, r._sharedByMe);
    sqlite3_bind_int(insert, 31, r._isLivePhoto);
    bindText16(insert, 32, r._livePhotoFile);
    sqlite3_bind_int64(insert, 33, r._folderQuota.bytesUsed);
    sqlite3_bind_int64(insert, 34, r._folderQuota.bytesAvailable);
    // An insert returns no rows, so one step completes it. The result is taken before the reset,
    // which makes the statement ready for the next record.
    const bool done = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    // A reset keeps the bound values; clearing them releases SQLite's copies of this record's
    // texts.
    sqlite3_clear_bindings(insert);
    return done;
}

// The statement must stand on a row, that is, its last step returned SQLITE_ROW. Each field is
// overwritten from its column, so one record object can serve for many rows.
void readRawRecord(sqlite3_stmt *stmt, SyncJournalFileRecord &r)
{
    r._path = columnBytes(stmt, 0);
    r._inode = quint64(sqlite3_column_int64(stmt, 1));
    r._modtime = sqlite3_column_int64(stmt, 2);
    r._type = ItemType(sqlite3_column_int(stmt, 3));
    r._etag = columnBytes(stmt, 4);
    r._fileId = columnBytes(stmt, 5);
    r._remotePerm = HVC::RemotePermissions::fromDbValue(columnBytes(stmt, 6));
    r._fileSize = sqlite3_column_int64(stmt, 7);
    r._serverHasIgnoredFiles = sqlite3_column_int(stmt, 8) > 0;
    // Empty when the row's checksum type matched nothing in the join.
    r._checksumHeader = columnBytes(stmt, 9);
    r._e2eMangledName = columnBytes(stmt, 10);
    r._e2eEncryptionStatus =
        HVC::EncryptionStatusEnums::JournalDbEncryptionStatus(sqlite3_column_int(stmt, 11));
    // Column 12, the certificate fingerprint, is selected but not put into the record.
    r._lockInfo._locked = sqlite3_column_int(stmt, 13) > 0;
    r._lockInfo._lockOwnerDisplayName = columnText(stmt, 14);
    r._lockInfo._lockOwnerId = columnText(stmt, 15);
    r._lockInfo._lockOwnerType = sqlite3_column_int64(stmt, 16);
    r._lockInfo._lockEditorApp = columnText(stmt, 17);
    r._lockInfo._lockTime = sqlite3_column_int64(stmt, 18);
    r._lockInfo._lockTimeout = sqlite3_column_int64(stmt, 19);
    r._lockInfo._lockToken = columnText(stmt, 20);
    r._isShared = sqlite3_column_int(stmt, 21) > 0;
    r._lastShareStateFetchedTimestamp = sqlite3_column_int64(stmt, 22);
    r._sharedByMe = sqlite3_column_int(stmt, 23) > 0;
    r._isLivePhoto = sqlite3_column_int(stmt, 24) > 0;
    r._livePhotoFile = columnText(stmt, 25);
    r._folderQuota.bytesUsed = sqlite3_column_int64(stmt, 26);
    r._folderQuota.bytesAvailable = sqlite3_column_int64(stmt, 27);
}

void bindRawText(sqlite3_stmt *stmt, int pos, const QByteArray &value)
{
    // A null array is bound as empty text and not as NULL, because constData() points at a
    // terminating zero even then. SQLite copies the bytes, so temporaries such as the result of
    // mid() may be passed.
    sqlite3_bind_text(stmt, pos, value.constData(), int(value.size()), SQLITE_TRANSIENT);
}

} // namespace TestSupport
