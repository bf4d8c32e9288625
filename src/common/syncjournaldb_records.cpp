// File records of the journal: storing, reading and deleting one record, the queries over many,
// and the table of checksum types.
#include "syncjournaldb.h"
#include "syncjournaldb_p.h"

#include "checksums.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>

namespace HVC {

using namespace JournalDetail;

namespace {

    // The stored form of a checksum, as the checksum helpers make it: the table's spelling of
    // a known type with its hexadecimal digest in lower case, so that a server's "ADLER32" or
    // upper-case digest never adds a type row of its own. An unknown type is kept as given.
    void canonicalizeChecksum(QByteArray &type, QByteArray &checksum)
    {
        const QByteArray canonical = canonicalChecksumType(type);
        // A type the helper does not recognise leaves both arguments untouched, so the case of its
        // digest is kept as well.
        if (canonical.isEmpty())
            return;
        type = canonical;
        checksum = checksum.toLower();
    }

    // Every read of the file table starts with this select list. The checksum's type is named
    // from the journal's cache of the small type table: a join per row was a good part of
    // reading a large directory's rows.
    const char kGetFileRecordQuery[] =
        "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize, "
        " ignoredChildrenRemote, contentChecksumTypeId, contentChecksum, "
        "e2eMangledName, isE2eEncrypted, "
        "  lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, "
        "lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, "
        "  sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable "
        "FROM metadata";

    // The condition is appended after the fixed select list, so it may hold WHERE, ORDER BY and
    // parameters, but the columns stay at the positions fillFileRecordFromGetQuery reads.
    QByteArray fileRecordQuery(const char *condition)
    {
        return QByteArray(kGetFileRecordQuery) + ' ' + condition;
    }

    // Bytes of a name or tag as a quoted log field: quotes, backslashes, control and non-ASCII
    // bytes escaped, so no name can start a line of its own in the log.
    void appendQuoted(QByteArray &line, QByteArrayView value)
    {
        static const char hex[] = "0123456789abcdef";
        line.append('"');
        // Runs of plain bytes go in whole; only the bytes between them are escaped.
        qsizetype plain = 0;
        // "plain" marks the start of the run not yet written. For the bytes a"b the run "a" is
        // written at the quote, then the escaped quote, and "b" follows after the loop.
        for (qsizetype i = 0; i < value.size(); ++i) {
            const auto byte = uchar(value[i]);
            if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\')
                continue;
            line.append(value.sliced(plain, i - plain));
            if (byte == '"' || byte == '\\') {
                const char escaped[] = {'\\', char(byte)};
                line.append(escaped, 2);
            } else {
                // Always two hexadecimal digits, so a tab becomes \x09 and the two UTF-8 bytes of
                // an accented e become \xc3\xa9.
                const char escaped[] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xf]};
                line.append(escaped, 4);
            }
            plain = i + 1;
        }
        line.append(value.sliced(plain)).append('"');
    }

    // The record as one log line, built in one buffer: streamed field by field into the log,
    // it cost about as much as storing the record.
    QString fileRecordLogLine(const SyncJournalFileRecord &record)
    {
        QByteArray line;
        // Room for the fixed labels and the two fields that can be long paths, so the line seldom
        // has to grow while it is built.
        line.reserve(512 + record._path.size() + record._livePhotoFile.size());
        const auto field = [&line](const char *name) { line.append(' ').append(name).append(' '); };
        const auto number = [&line, &field](const char *name, qint64 value) {
            field(name);
            line.append(QByteArray::number(value));
        };
        const auto text = [&line, &field](const char *name, QByteArrayView value) {
            field(name);
            appendQuoted(line, value);
        };
        const auto flag = [&line, &field](const char *name, bool value) {
            field(name);
            line.append(value ? "true" : "false");
        };
        line.append("Updating file record for path: ");
        appendQuoted(line, record._path);
        field("inode:");
        // Written directly and not through the number helper, which takes a signed qint64 and
        // would show a large unsigned inode as negative.
        line.append(QByteArray::number(record._inode));
        number("modtime:", record._modtime);
        field("type:");
        // valueToKey returns null for a value the enumeration does not name; the bare number is
        // logged then.
        if (const char *const typeName = QMetaEnum::fromType<ItemType>().valueToKey(record._type))
            line.append(typeName);
        else
            line.append(QByteArray::number(record._type));
        text("etag:", record._etag);
        text("fileId:", record._fileId);
        field("remotePerm:");
        line.append(record._remotePerm.toString().toUtf8());
        number("fileSize:", record._fileSize);
        text("checksum:", record._checksumHeader);
        text("e2eMangledName:", record._e2eMangledName);
        flag("isE2eEncrypted:", record.isE2eEncrypted());
        flag("lock:", record._lockInfo._locked);
        number("lock owner type:", record._lockInfo._lockOwnerType);
        text("lock owner:", record._lockInfo._lockOwnerDisplayName.toUtf8());
        text("lock owner id:", record._lockInfo._lockOwnerId.toUtf8());
        text("lock editor:", record._lockInfo._lockEditorApp.toUtf8());
        flag("sharedByMe:", record._sharedByMe);
        flag("isShared:", record._isShared);
        number("lastShareStateFetchedTimestamp:", record._lastShareStateFetchedTimestamp);
        flag("isLivePhoto", record._isLivePhoto);
        text("livePhotoFile", record._livePhotoFile.toUtf8());
        number("folderQuota - bytesUsed:", record._folderQuota.bytesUsed);
        number("bytesAvailable:", record._folderQuota.bytesAvailable);
        return QString::fromUtf8(line);
    }

} // namespace

// ---------------------------------------------------------------------------------------------
// File records

void SyncJournalDb::fillFileRecordFromGetQuery(SyncJournalFileRecord &rec, const SqlQuery &query)
{
    // The column numbers follow the select list of kGetFileRecordQuery, counted from 0. Adding or
    // moving a column there means changing the numbers here, or fields silently receive each
    // other's values.
    rec._path = query.baValue(0);
    // The column is read as a signed 64-bit integer; the cast turns a negative reading back into
    // the unsigned number with the same bits.
    rec._inode = quint64(query.int64Value(1));
    rec._modtime = query.int64Value(2);
    // The enumeration cannot hold a value it does not name: refuse one from the file here.
    const int type = query.intValue(3);
    if (type < int(ItemTypeFile) || type > int(ItemTypeVirtualDirectory)) {
        qCWarning(lcDb) << "Journal record of" << rec._path << "has the unknown item type" << type;
        // The row is still returned, with its path and other fields filled in, so a caller sees
        // that a record exists but gets no invalid enumeration value.
        rec._type = ItemTypeSkip;
    } else {
        rec._type = static_cast<ItemType>(type);
    }
    // Read through etagValue and not as raw bytes, so callers compare the tag in normalized form
    // whatever form the row has.
    rec._etag = etagValue(query, 4);
    rec._fileId = query.baValue(5);
    rec._remotePerm = RemotePermissions::fromDbValue(query.baView(6));
    rec._fileSize = query.int64Value(7);
    rec._serverHasIgnoredFiles = query.intValue(8) > 0;
    // "type:checksum", empty when either is missing, as a join would give it; one allocation,
    // as every row of a directory listing has one.
    rec._checksumHeader.clear();
    if (!query.nullValue(9) && !query.nullValue(10)) {
        const QByteArray typeName = checksumTypeName(query.intValue(9));
        // Tests for null, not for empty: null means the id has no name, while a type whose name is
        // "" still gives a header such as ":abc".
        if (!typeName.isNull()) {
            // The view points into SQLite's memory for the current row. It is copied into the
            // header at once, because the next step of the statement invalidates it.
            const QByteArrayView checksum = query.baView(10);
            rec._checksumHeader.reserve(typeName.size() + 1 + checksum.size());
            rec._checksumHeader.append(typeName).append(':').append(checksum);
        }
    }
    rec._e2eMangledName = query.baValue(11);
    rec._e2eEncryptionStatus =
        static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(query.intValue(12));
    rec._lockInfo._locked = query.intValue(13) > 0;
    rec._lockInfo._lockOwnerDisplayName = query.stringValue(14);
    rec._lockInfo._lockOwnerId = query.stringValue(15);
    rec._lockInfo._lockOwnerType = query.int64Value(16);
    rec._lockInfo._lockEditorApp = query.stringValue(17);
    rec._lockInfo._lockTime = query.int64Value(18);
    rec._lockInfo._lockTimeout = query.int64Value(19);
    rec._lockInfo._lockToken = query.stringValue(20);
    rec._isShared = query.intValue(21) > 0;
    rec._lastShareStateFetchedTimestamp = query.int64Value(22);
    rec._sharedByMe = query.intValue(23) > 0;
    rec._isLivePhoto = query.intValue(24) > 0;
    rec._livePhotoFile = query.stringValue(25);
    rec._folderQuota.bytesUsed = query.int64Value(26);
    rec._folderQuota.bytesAvailable = query.int64Value(27);
}

// Looks the name up in memory first and asks the database once per id. It takes no lock itself, so
// callers must hold the mutex, and it uses a statement of its own, so it can run in the middle of
// a record query without moving that query's row.
QByteArray SyncJournalDb::checksumTypeName(int checksumTypeId)
{
    const auto known = _checksumTypeNames.constFind(checksumTypeId);
    if (known != _checksumTypeNames.constEnd())
        return *known;
    const auto query = cachedQuery(PreparedSqlQueryManager::GetChecksumTypeQuery,
        QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"));
    if (!query)
        return {};
    query->bindValue(1, checksumTypeId);
    if (!execLogged(*query))
        return {};
    // An id without a row (0 stands for no checksum) is remembered as null too.
    QByteArray name;
    if (query->next().hasRow && !query->nullValue(0)) {
        name = query->baValue(0);
        // A type named "" still makes a header.
        if (name.isNull())
            name = QByteArray("");
    }
    // Ids without a name are cached too, otherwise each row without a checksum would run the query
    // again. mapChecksumType overwrites the entry when it learns the id's name.
    _checksumTypeNames.insert(checksumTypeId, name);
    return name;
}


// Inserts the record or updates the row of the same path. On success the result is empty;
// otherwise it carries an error text, also when the path's key is already held by another path and
// nothing was written.
Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &_record)
{
    QMutexLocker locker(&_mutex);
    // A copy, as the ETag may have to be replaced below while the caller's record must stay as it
    // is.
    SyncJournalFileRecord record = _record;

    // Only logged: the record is stored with this time all the same.
    if (record._modtime <= 0)
        qCCritical(lcDb) << "invalid modification time" << record.path() << record._modtime;

    if (!_etagStorageFilter.isEmpty()) {
        // The scheduled directory and its ancestors keep their marker through this run.
        const QByteArray prefix = record._path + '/';
        // With "a/b/" in the filter, the records "a" and "a/b" match, as "a/" and "a/b/" are
        // prefixes of it. "a/bc" and "a/b/c" do not match and keep their ETag. The added slash is
        // what tells "a/b" from "a/bc".
        for (const QByteArray &it : std::as_const(_etagStorageFilter)) {
            if (it.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << it;
                // The marker is stored in place of the real tag, so this directory's row will not
                // equal a tag the server lists. One match is enough, hence the break.
                record._etag = "_invalid_";
                break;
            }
        }
    }

    // The line is built only when it will be logged. It is already quoted and escaped, so noquote
    // keeps the stream from escaping it a second time.
    if (lcDb().isInfoEnabled())
        qCInfo(lcDb).noquote() << fileRecordLogLine(record);

    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    QByteArray checksumType;
    QByteArray checksum;
    parseChecksumHeader(record._checksumHeader, &checksumType, &checksum);
    canonicalizeChecksum(checksumType, checksum);
    // This may add a row to the type table, so it needs the connection checked above. It gives 0
    // for an empty type and on failure; such a record reads back without a checksum header when id
    // 0 has no name.
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    // Another spelling of the same name (or any path with the same key) keeps its row: the
    // conflict clause only replaces a row that holds this very path.
    const auto query = cachedQuery(PreparedSqlQueryManager::SetFileRecordQuery,
        QByteArrayLiteral(
            "INSERT INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
            "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
            "isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, "
            "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, "
            "sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable) "
            "VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
            "?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34) "
            "ON CONFLICT(phash) DO UPDATE SET pathlen=excluded.pathlen, inode=excluded.inode, uid=excluded.uid, "
            "gid=excluded.gid, mode=excluded.mode, modtime=excluded.modtime, type=excluded.type, md5=excluded.md5, "
            "fileid=excluded.fileid, remotePerm=excluded.remotePerm, filesize=excluded.filesize, "
            "ignoredChildrenRemote=excluded.ignoredChildrenRemote, contentChecksum=excluded.contentChecksum, "
            "contentChecksumTypeId=excluded.contentChecksumTypeId, e2eMangledName=excluded.e2eMangledName, "
            "isE2eEncrypted=excluded.isE2eEncrypted, e2eCertificateFingerprint=excluded.e2eCertificateFingerprint, "
            "lock=excluded.lock, lockType=excluded.lockType, lockOwnerDisplayName=excluded.lockOwnerDisplayName, "
            "lockOwnerId=excluded.lockOwnerId, lockOwnerEditor=excluded.lockOwnerEditor, lockTime=excluded.lockTime, "
            "lockTimeout=excluded.lockTimeout, lockToken=excluded.lockToken, isShared=excluded.isShared, "
            "lastShareStateFetchedTimestmap=excluded.lastShareStateFetchedTimestmap, sharedByMe=excluded.sharedByMe, "
            "isLivePhoto=excluded.isLivePhoto, livePhotoFile=excluded.livePhotoFile, "
            "quotaBytesUsed=excluded.quotaBytesUsed, quotaBytesAvailable=excluded.quotaBytesAvailable "
            "WHERE metadata.path == excluded.path;"));
    if (!query)
        return query->error();

    query->bindValue(1, phash);
    // The length is counted in UTF-8 bytes, as _path is a byte array, not in characters.
    query->bindValue(2, int(record._path.size()));
    query->bindValue(3, record._path);
    query->bindValue(4, record._inode);
    // The columns for uid, gid and mode are filled with 0; the record has no such fields and the
    // reads do not select them.
    query->bindValue(5, 0);
    query->bindValue(6, 0);
    query->bindValue(7, 0);
    query->bindValue(8, record._modtime);
    query->bindValue(9, int(record._type));
    query->bindValue(10, record._etag);
    query->bindValue(11, record._fileId);
    query->bindValue(12, record._remotePerm.toDbValue());
    query->bindValue(13, record._fileSize);
    query->bindValue(14, record._serverHasIgnoredFiles ? 1 : 0);
    query->bindValue(15, checksum);
    query->bindValue(16, contentChecksumTypeId);
    query->bindValue(17, record._e2eMangledName);
    query->bindValue(18, int(record._e2eEncryptionStatus));
    // The certificate fingerprint column is written empty and, like the three above, is not part
    // of the select list.
    query->bindValue(19, QByteArray());
    query->bindValue(20, record._lockInfo._locked ? 1 : 0);
    query->bindValue(21, record._lockInfo._lockOwnerType);
    query->bindValue(22, record._lockInfo._lockOwnerDisplayName);
    query->bindValue(23, record._lockInfo._lockOwnerId);
    query->bindValue(24, record._lockInfo._lockEditorApp);
    query->bindValue(25, record._lockInfo._lockTime);
    query->bindValue(26, record._lockInfo._lockTimeout);
    query->bindValue(27, record._lockInfo._lockToken);
    query->bindValue(28, record._isShared);
    query->bindValue(29, record._lastShareStateFetchedTimestamp);
    query->bindValue(30, record._sharedByMe);
    query->bindValue(31, record._isLivePhoto);
    query->bindValue(32, record._livePhotoFile);
    query->bindValue(33, record._folderQuota.bytesUsed);
    query->bindValue(34, record._folderQuota.bytesAvailable);

    if (!execLogged(*query))
        return query->error();

    // The statement succeeds without changing a row when the conflict clause meets the same phash
    // under a different path. Counting the affected rows is the only way to notice that here, as
    // SQLite reports no error for it.
    if (query->numRowsAffected() == 0) {
        // The key is held by a row of another path.
        SqlQuery holder("SELECT path FROM metadata WHERE phash=?1", _db);
        holder.bindValue(1, phash);
        const QByteArray other = holder.next().hasRow ? holder.baValue(0) : QByteArray();
        qCWarning(lcDb) << "Not recording" << record.path() << ": its journal key is held by"
                        << QString::fromUtf8(other);
        // Handed to the caller as an error so that the record is not taken for stored; the row of
        // the other path is unchanged.
        return tr("Cannot record \"%1\" in the sync journal: \"%2\" is recorded under the same key, "
                  "its name differs only in Unicode normalization. The server or another client may "
                  "take the two for one name; rename one of them.")
            .arg(record.path(), QString::fromUtf8(other));
    }

    // The lookups return early while this flag is set, so it must be cleared after the first
    // stored record or they would go on finding nothing.
    _metadataTableIsEmpty = false;
    return {};
}

// Returns false only for a database failure. A path without a record gives true and an invalid
// record, so callers have to check both the result and rec->isValid().
bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    // Reset the output so an unsuccessful lookup leaves an invalid record.
    rec->_path.clear();
    Q_ASSERT(!rec->isValid());

    if (_metadataTableIsEmpty)
        return true; // no error, yet nothing found

    if (!checkConnect())
        return false;

    // The root has no record of its own, so an empty path is answered as "not found" and not as an
    // error.
    if (filename.isEmpty())
        return true;

    static const QByteArray sql = fileRecordQuery("WHERE phash=?1");
    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQuery, sql);
    if (!query)
        return false;

    query->bindValue(1, getPHash(filename));

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        // A failed read closes the journal here and in getFileRecordByE2eMangledName;
        // getFileRecordByInode leaves it open.
        close();
        return false;
    }

    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "No journal entry found for" << filename << "Error:" << query->error();
        close();
        return false;
    }
    if (next.hasRow) {
        fillFileRecordFromGetQuery(*rec, *query);
        // The key is shared by every spelling of the name: only the stored path itself answers.
        if (rec->_path != filename) {
            qCDebug(lcDb) << "Journal key of" << filename << "is held by" << rec->_path;
            *rec = SyncJournalFileRecord();
        }
    }
    return true;
}

// Returns the stored path that occupies the key of path when it is a different one, and an empty
// array when the key is free, belongs to path itself or cannot be read. With it a caller can see
// beforehand the conflict that makes setFileRecord refuse a record.
QByteArray SyncJournalDb::pathHoldingKeyOf(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty || path.isEmpty() || !checkConnect())
        return {};
    SqlQuery holder("SELECT path FROM metadata WHERE phash=?1", _db);
    holder.bindValue(1, getPHash(path));
    if (!holder.exec())
        return {};
    const auto next = holder.next();
    if (!next.ok || !next.hasRow)
        return {};
    const QByteArray stored = holder.baValue(0);
    return stored == path ? QByteArray() : stored;
}

// Works like getFileRecord, with true and an invalid record for "not found", but searches by the
// mangled name as stored. If several rows carry the name, the first one SQLite returns is used.
bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    rec->_path.clear();
    Q_ASSERT(!rec->isValid());

    if (_metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    if (mangledName.isEmpty())
        return true;

    static const QByteArray sql = fileRecordQuery("WHERE e2eMangledName=?1");
    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQueryByMangledName, sql);
    if (!query)
        return false;

    // An empty name was sent back above because rows of unencrypted files may hold an empty
    // mangled name, and one of those would match.
    query->bindValue(1, mangledName);

    if (!query->exec()) {
        qCWarning(lcDb) << "database error:" << query->error();
        close();
        return false;
    }

    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "No journal entry found for mangled name" << mangledName
                        << "Error: " << query->error();
        close();
        return false;
    }
    if (next.hasRow)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

// Same contract as getFileRecord. Several paths can share an inode, for instance hard links, and
// then one of them is returned without a set order, so callers should check that the record is the
// one they mean.
bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    rec->_path.clear();
    Q_ASSERT(!rec->isValid());

    // Inode 0 stands for "not known" and is never searched for, as it would match any row stored
    // without an inode.
    if (!inode || _metadataTableIsEmpty)
        return true;

    if (!checkConnect())
        return false;

    static const QByteArray sql = fileRecordQuery("WHERE inode=?1");
    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQueryByInode, sql);
    if (!query)
        return false;

    query->bindValue(1, inode);

    if (!execLogged(*query))
        return false;

    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return false;
    }
    if (next.hasRow)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

// Deletes the record of filename and, with recursively set, those below it. A path without a
// record is a success too; false means that a statement could not be run.
bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    // Only the row of this very path goes, not one of another spelling with the same key.
    const QByteArray path = filename.toUtf8();
    {
        const auto query = cachedQuery(PreparedSqlQueryManager::DeleteFileRecordPhash,
            QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1 AND path=?2"));
        if (!query)
            return false;
        // The hash finds the row quickly and the path confirms it, so both are needed in the
        // condition.
        query->bindValue(1, getPHash(path));
        query->bindValue(2, path);
        if (!execLogged(*query))
            return false;
    }

    if (recursively) {
        // Children have hashes of their own, so they are found by a range of paths: for "docs" it
        // runs from "docs/" up to but not including "docs0", and leaves "docs.txt" and "docs2"
        // alone.
        const auto query = cachedQuery(PreparedSqlQueryManager::DeleteFileRecordRecursively,
            QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"));
        if (!query)
            return false;
        query->bindValue(1, path);
        // The parent's row is already deleted when this fails. The two deletes are undone together
        // only if the transaction around them is rolled back.
        if (!execLogged(*query))
            return false;
    }
    return true;
}

// Changes only the two checksum columns of an existing record. A path without a record updates no
// row and still returns true, so the result does not show that a record exists.
bool SyncJournalDb::updateFileRecordChecksum(
    const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;

    const QByteArray path = filename.toUtf8();
    const qint64 phash = getPHash(path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    QByteArray checksumType = contentChecksumType;
    QByteArray checksum = contentChecksum;
    // Brought to the same form as in setFileRecord, so that both ways of writing a checksum give
    // equal bytes for equal content and share one type row.
    canonicalizeChecksum(checksumType, checksum);
    const int checksumTypeId = mapChecksumType(checksumType);

    const auto query = cachedQuery(PreparedSqlQueryManager::SetFileRecordChecksumQuery,
        QByteArrayLiteral("UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 "
                          "WHERE phash == ?1 AND path == ?4;"));
    if (!query)
        return false;

    query->bindValue(1, phash);
    query->bindValue(2, checksum);
    query->bindValue(3, checksumTypeId);
    query->bindValue(4, path);

    if (!execLogged(*query))
        return false;
    return true;
}

// Updates what is known from the local file and its lock, and leaves the ETag, file id, checksum
// and sharing columns as they are. As with updateFileRecordChecksum, a missing record is no error.
bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
    const SyncJournalFileLockInfo &lockInfo)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode;

    const QByteArray path = filename.toUtf8();
    const qint64 phash = getPHash(path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    // The path is the last parameter, ?13, while the hash is the first. The numbers tie each
    // binding below to its column, so a new column needs a number of its own in both places.
    const auto query = cachedQuery(PreparedSqlQueryManager::SetFileRecordLocalMetadataQuery,
        QByteArrayLiteral("UPDATE metadata SET inode=?2, modtime=?3, filesize=?4, lock=?5, lockType=?6, "
                          "lockOwnerDisplayName=?7, lockOwnerId=?8, lockOwnerEditor = ?9, lockTime=?10, "
                          "lockTimeout=?11, lockToken=?12 WHERE phash == ?1 AND path == ?13;"));
    if (!query)
        return false;

    query->bindValue(1, phash);
    query->bindValue(2, inode);
    query->bindValue(3, modtime);
    query->bindValue(4, size);
    query->bindValue(5, lockInfo._locked ? 1 : 0);
    query->bindValue(6, lockInfo._lockOwnerType);
    query->bindValue(7, lockInfo._lockOwnerDisplayName);
    query->bindValue(8, lockInfo._lockOwnerId);
    query->bindValue(9, lockInfo._lockEditorApp);
    query->bindValue(10, lockInfo._lockTime);
    query->bindValue(11, lockInfo._lockTimeout);
    query->bindValue(12, lockInfo._lockToken);
    query->bindValue(13, path);

    if (!execLogged(*query))
        return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Checksum types

int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    // 0 means "no type" to the callers, who store it as it is. It gets no row in the type table.
    if (checksumType.isEmpty())
        return 0;

    const auto it = _checksumTypeCache.constFind(checksumType);
    if (it != _checksumTypeCache.constEnd())
        return *it;

    {
        // OR IGNORE lets the insert pass when the name is already there. The id is therefore not
        // taken from the insert but read by the select that follows, which works for new and
        // existing names alike.
        const auto query = cachedQuery(PreparedSqlQueryManager::InsertChecksumTypeQuery,
            QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"));
        if (!query)
            return 0;
        query->bindValue(1, checksumType);
        if (!execLogged(*query))
            return 0;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::GetChecksumTypeIdQuery,
        QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"));
    if (!query)
        return 0;
    query->bindValue(1, checksumType);
    if (!execLogged(*query))
        return 0;
    // Reached when the insert was ignored for some reason other than an existing name; the caller
    // then stores the checksum without a type.
    if (!query->next().hasRow) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const int id = query->intValue(0);
    // Cached only after the database confirmed the id, so a failure is tried again on the next
    // call.
    _checksumTypeCache[checksumType] = id;
    // Fills the reverse cache as well, replacing a null that checksumTypeName may have remembered
    // for this id before the type existed.
    _checksumTypeNames[id] = checksumType;
    return id;
}

// The public, locking form of checksumTypeName. It returns null and logs a warning for an id
// without a name, while the internal form stays silent because records without a checksum are
// normal there.
QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return {};

    const QByteArray name = checksumTypeName(checksumTypeId);
    if (name.isNull())
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
    return name;
}

// ---------------------------------------------------------------------------------------------
// Record queries

bool SyncJournalDb::runRecordQuery(PreparedSqlQuery &query, const RowCallback &rowCallback)
{
    // The query must have its parameters bound already and the caller must hold the mutex; both
    // are left to the methods below that use this loop.
    if (!execLogged(*query))
        return false;
    for (;;) {
        const auto next = query->next();
        // Rows handed out before the error stay handed out, so on false the caller has to treat
        // what its callback gathered as incomplete.
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query->error();
            return false;
        }
        if (!next.hasRow)
            return true;
        // A new record for each row, so no field of the previous one can carry over.
        SyncJournalFileRecord rec;
        fillFileRecordFromGetQuery(rec, *query);
        // Called with the mutex held and the statement still on its current row. A callback that
        // starts the same cached query again would disturb this loop, and a slow one blocks other
        // threads that need the journal.
        rowCallback(rec);
    }
}

// Several records may carry one file id, so the callback can run more than once. An empty id
// returns true without a call, as it would match the records that have no id yet.
bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (fileId.isEmpty() || _metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    static const QByteArray sql = fileRecordQuery("WHERE fileid=?1");
    auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQueryByFileId, sql);
    if (!query)
        return false;
    query->bindValue(1, fileId);
    return runRecordQuery(query, rowCallback);
}

// Calls back for what lies below path, not for path itself, in an order where a directory comes
// before its contents. It returns true when nothing was found.
bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    // A "/" after every path puts a directory right before its contents, ahead of names that
    // merely begin like it ("a-b", "a.txt").
    if (path.isEmpty()) {
        // Sorted as plain text, "a-b" would come between "a" and "a/x". With the slash added the
        // keys are "a-b/", "a/" and "a/x/", which keeps "a" next to "a/x".
        static const QByteArray sql = fileRecordQuery("ORDER BY path||'/' ASC");
        auto query = cachedQuery(PreparedSqlQueryManager::GetAllFilesQuery, sql);
        if (!query)
            return false;
        return runRecordQuery(query, rowCallback);
    }

    // The path may be given in plain or in mangled form, as both columns are searched. The empty
    // path needs its own query above, because this range would run from "/" to "0" and miss the
    // ordinary relative paths.
    static const QByteArray sql =
        fileRecordQuery("WHERE (path > (?1||'/') AND path < (?1||'0')) OR "
                        "(e2eMangledName > (?1||'/') AND e2eMangledName < (?1||'0')) "
                        "ORDER BY path||'/' ASC");
    auto query = cachedQuery(PreparedSqlQueryManager::GetFilesBelowPathQuery, sql);
    if (!query)
        return false;
    query->bindValue(1, path);
    return runRecordQuery(query, rowCallback);
}

// Tells "nothing below" (false) from "could not be found out" (nullopt), so that a caller does not
// take a failed read for an empty directory.
std::optional<bool> SyncJournalDb::hasFilesBelowPath(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty)
        return false;
    // The root is not answered here, as the range over "/" does not describe it; a caller gets
    // nullopt, the same as for a lost connection.
    if (path.isEmpty() || !checkConnect())
        return std::nullopt;

    // The condition of getFilesBelowPath; the first row answers, none is built.
    auto query = cachedQuery(PreparedSqlQueryManager::HasFilesBelowPathQuery,
        QByteArrayLiteral("SELECT 1 FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0')) OR "
                          "(e2eMangledName > (?1||'/') AND e2eMangledName < (?1||'0')) LIMIT 1"));
    if (!query)
        return std::nullopt;
    query->bindValue(1, path);
    if (!execLogged(*query))
        return std::nullopt;
    const auto next = query->next();
    if (!next.ok)
        return std::nullopt;
    return next.hasRow;
}

// Finds files that carry the suffix of a placeholder but are not recorded as virtual. An empty
// suffix would match every name and is sent back without a call.
bool SyncJournalDb::getNonVirtualFilesWithSuffix(const QByteArray &suffix, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty || suffix.isEmpty())
        return true;
    if (!checkConnect())
        return false;

    // Compared as bytes: the suffix is case-sensitive, and a name that is not valid UTF-8 must not
    // be cut into characters. The type test comes first, so most rows never reach substr.
    static const QByteArray condition = "WHERE type NOT IN (" + QByteArray::number(ItemTypeVirtualFile) + ", "
        + QByteArray::number(ItemTypeVirtualFileDownload)
        + ") AND substr(CAST(path AS BLOB), -?2) = CAST(?1 AS BLOB) ORDER BY path||'/' ASC";
    static const QByteArray sql = fileRecordQuery(condition.constData());
    auto query = cachedQuery(PreparedSqlQueryManager::GetNonVirtualFilesWithSuffixQuery, sql);
    if (!query)
        return false;
    query->bindValue(1, suffix);
    // The length is in bytes, to match the substr over a BLOB. For ".abc" the last 4 bytes are
    // compared, so "x.abc" matches and "x.ABC" does not.
    query->bindValue(2, qint64(suffix.size()));
    return runRecordQuery(query, rowCallback);
}

// Calls back for the direct children of path, found by the hash of their parent's path. An empty
// path lists the top level.
bool SyncJournalDb::listFilesInPath(const QByteArray &path, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    // No order: discovery reads a directory's rows into a map, and sorting every directory's
    // rows was a fifth of an unchanged re-sync's query time.
    static const QByteArray sql = fileRecordQuery("WHERE parent_hash(path) = ?1");
    auto query = cachedQuery(PreparedSqlQueryManager::ListFilesInPathQuery, sql);
    if (!query)
        return false;
    // The index holds the hash of the stored parent bytes, so the directory's own bytes are
    // hashed the same way: a name in another Unicode form finds its own children.
    query->bindValue(1, qint64(jenkinsHash64(path.constData(), path.size())));

    return runRecordQuery(query, [&](const SyncJournalFileRecord &rec) {
        // Equal hashes do not prove equal parents, so the path itself is checked. For "a" the
        // record "a/b" passes; "ab" fails for want of the slash and "a/b/c" because another slash
        // follows. For the empty path "b" passes and "b/c" does not.
        const bool child = rec._path.startsWith(path) && (path.isEmpty() || rec._path.at(path.size()) == '/')
            && rec._path.indexOf('/', path.size() + 1) < 0;
        if (!child) {
            qCWarning(lcDb) << "hash collision" << path << rec.path();
            return;
        }
        rowCallback(rec);
    });
}

// The counterpart of listFilesInPath for mangled names: calls back for the direct children of
// mangledDirectory, sorted by mangled name. An empty directory stands for the top level.
bool SyncJournalDb::getE2eMangledChildren(const QByteArray &mangledDirectory, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    // A range over the mangled-name index; rows without a mangled name are NULL or empty and
    // fall outside it. Deeper rows are left out here rather than in SQL, which has no index for it.
    static const QByteArray sql =
        fileRecordQuery("WHERE e2eMangledName > ?1 AND e2eMangledName < ?2 ORDER BY e2eMangledName");
    auto query = cachedQuery(PreparedSqlQueryManager::GetE2eMangledChildrenQuery, sql);
    if (!query)
        return false;
    const QByteArray prefix = mangledDirectory.isEmpty() ? QByteArray() : mangledDirectory + '/';
    if (prefix.isEmpty()) {
        // An empty but non-null array: a comparison with SQL NULL is never true, so a null binding
        // would find no rows. With "greater than empty" the rows without a mangled name drop out.
        query->bindValue(1, QByteArray(""));
        // Above every UTF-8 text.
        query->bindValue(2, QByteArray("\xff"));
    } else {
        query->bindValue(1, prefix);
        // The directory name with "0" in place of the slash is the first text after all that start
        // with the prefix, so for "m" the range runs from "m/" to "m0".
        query->bindValue(2, mangledDirectory + '0');
    }
    return runRecordQuery(query, [&](const SyncJournalFileRecord &rec) {
        // Searching from the end of the prefix finds only slashes further down: "m/x" has none and
        // is passed on, "m/x/y" has one and is skipped.
        if (rec._e2eMangledName.indexOf('/', prefix.size()) < 0)
            rowCallback(rec);
    });
}

// The bounds are Encrypted, included, and status, excluded. A status equal to or below Encrypted
// therefore finds nothing, and folders that are not encrypted are left out whatever status is
// given, provided their value is lower than Encrypted.
bool SyncJournalDb::listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const RowCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);
    if (_metadataTableIsEmpty)
        return true;
    if (!checkConnect())
        return false;

    static const QByteArray sql = fileRecordQuery(
        "WHERE type == 2 AND isE2eEncrypted >= ?1 AND isE2eEncrypted < ?2 ORDER BY path||'/' ASC");
    auto query = cachedQuery(PreparedSqlQueryManager::ListAllTopLevelE2eeFoldersStatusLessThanQuery, sql);
    if (!query)
        return false;
    query->bindValue(1, int(EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted));
    query->bindValue(2, status);
    return runRecordQuery(query, rowCallback);
}

// Tells whether at least one of the numeric ids belongs to a recorded item. A failure also gives
// false, so false is not proof that the ids are unknown.
bool SyncJournalDb::hasFileIds(const QList<qint64> &fileIds)
{
    if (fileIds.isEmpty())
        return false;

    QMutexLocker locker(&_mutex);
    if (!checkConnect())
        return false;

    const auto query = cachedQuery(PreparedSqlQueryManager::HasFileIdQuery,
        // The ids become a lookup table once, so each record's id is converted and looked up
        // once, instead of the list being read again for every record.
        QByteArrayLiteral(
            "SELECT 1 FROM metadata WHERE CAST(fileid AS INTEGER) IN (SELECT CAST(value AS INTEGER) "
            "FROM json_each(?1)) LIMIT 1;"));
    if (!query)
        return false;

    // Sent as one JSON text, so a single cached statement serves lists of any length. The ids are
    // written as strings to keep all their 64 bits, and the SQL turns them back into integers.
    QJsonArray ids;
    for (const qint64 id : fileIds)
        ids.append(QString::number(id));
    query->bindValue(1, QJsonDocument(ids).toJson(QJsonDocument::Compact));

    if (!query->exec()) {
        qCWarning(lcDb) << "file id query failed:" << query->error();
        return false;
    }
    // The stored id is cast to an integer, for which SQLite takes the leading digits:
    // "00000123ocabc" becomes 123 and matches the id 123.
    return query->next().hasRow && query->intValue(0) == 1;
}

// Walks from the given path upwards until it meets the encrypted folder without a mangled name.
// For "a/b/c" it looks up "a/b/c", then "a/b", then "a".
bool SyncJournalDb::getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    if (remoteFolderPath.isEmpty() || remoteFolderPath == QLatin1String("/")) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }
    // Skipping empty parts drops leading, trailing and doubled slashes, so "/a/b/" is looked up as
    // "a/b", the form the journal stores. A path of slashes alone leaves no parts and is refused.
    QStringList parts = remoteFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }
    // Each lookup takes the lock on its own: rows may change between two steps.
    for (;;) {
        // getFileRecord clears rec first, so a step without a record does not keep the fields of
        // the step before.
        if (!getFileRecord(parts.join(QLatin1Char('/')), rec))
            return false;
        // The top-level encrypted folder's own name is not mangled.
        if (rec->isE2eEncrypted() && rec->_e2eMangledName.isEmpty())
            return true;
        parts.removeLast();
        // True with no match: rec then holds the result of the last lookup, which may be an
        // unencrypted top-level folder or invalid. Callers must check the record itself.
        if (parts.isEmpty())
            return true;
    }
}

// Finds the nearest encrypted folder above filename, whose own record is not considered. For
// "a/b/c.txt" it tries "a/b" and then "a".
bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    const qsizetype slash = filename.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : filename.left(slash);
    // Splitting an empty parent gives one empty part, not none. A top-level name therefore makes
    // one lookup of the empty path, which finds nothing, and the loop ends.
    QStringList parts = parent.split(QLatin1Char('/'));
    while (!parts.isEmpty()) {
        const QString candidate = parts.join(QLatin1Char('/'));
        if (!getFileRecord(candidate, rec)) {
            qCWarning(lcDb) << "could not get file from local DB" << candidate;
            return false;
        }
        if (rec->isValid() && rec->isE2eEncrypted())
            return true;
        parts.removeLast();
    }
    // No encrypted ancestor is not an error. rec may then hold the topmost folder's unencrypted
    // record, so a caller has to test isE2eEncrypted() as well as the return value.
    return true;
}

} // namespace HVC
