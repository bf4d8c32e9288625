// The journal's cache of long-lived prepared statements, and the short-lived handle through
// which one operation uses one of them.
#pragma once

#include "ownsql.h"
#include "rezodlib.h"

#include <array>
#include <utility>

namespace HVC {

// One operation's use of a cached statement. When the handle goes away it resets the statement
// and clears its bindings, so no caller ever sees another's values or an unfinished step.
class TOLVARY_REZOD_EXPORT PreparedSqlQuery
{
    Q_DISABLE_COPY(PreparedSqlQuery)

public:
    PreparedSqlQuery(PreparedSqlQuery &&other) noexcept
        : _query(std::exchange(other._query, nullptr))
        , _ok(other._ok)
    {
    }
    PreparedSqlQuery &operator=(PreparedSqlQuery &&) = delete;
    ~PreparedSqlQuery();

    // Whether the statement is prepared.
    explicit operator bool() const { return _ok; }

    // Usable also when not prepared, to read the error.
    SqlQuery *operator->() const { return _query; }
    SqlQuery &operator*() const { return *_query; }

private:
    PreparedSqlQuery(SqlQuery *query, bool ok)
        : _query(query)
        , _ok(ok)
    {
    }

    SqlQuery *_query;
    bool _ok;

    friend class PreparedSqlQueryManager;
};

// A fixed array of statements indexed by Key, prepared on first use and kept until their
// connection closes (which finalizes them); the next use then prepares them again. Lives inside
// the journal and is guarded by the journal's mutex.
class TOLVARY_REZOD_EXPORT PreparedSqlQueryManager
{
    Q_DISABLE_COPY_MOVE(PreparedSqlQueryManager)

public:
    enum Key {
        GetFileRecordQuery = 0,
        GetFileRecordQueryByMangledName = 1,
        GetFileRecordQueryByInode = 2,
        GetFileRecordQueryByFileId = 3,
        GetFilesBelowPathQuery = 4,
        GetAllFilesQuery = 5,
        ListFilesInPathQuery = 6,
        SetFileRecordQuery = 7,
        SetFileRecordChecksumQuery = 8,
        SetFileRecordLocalMetadataQuery = 9,
        GetDownloadInfoQuery = 10,
        SetDownloadInfoQuery = 11,
        DeleteDownloadInfoQuery = 12,
        GetUploadInfoQuery = 13,
        SetUploadInfoQuery = 14,
        DeleteUploadInfoQuery = 15,
        DeleteFileRecordPhash = 16,
        DeleteFileRecordRecursively = 17,
        GetErrorBlacklistQuery = 18,
        SetErrorBlacklistQuery = 19,
        GetSelectiveSyncListQuery = 20,
        GetChecksumTypeIdQuery = 21,
        GetChecksumTypeQuery = 22,
        InsertChecksumTypeQuery = 23,
        GetDataFingerprintQuery = 24,
        SetDataFingerprintQuery1 = 25,
        SetDataFingerprintQuery2 = 26,
        SetKeyValueStoreQuery = 27,
        GetKeyValueStoreQuery = 28,
        DeleteKeyValueStoreQuery = 29,
        GetConflictRecordQuery = 30,
        SetConflictRecordQuery = 31,
        GetCaseClashConflictRecordQuery = 32,
        GetCaseClashConflictRecordByPathQuery = 33,
        SetCaseClashConflictRecordQuery = 34,
        DeleteCaseClashConflictRecordQuery = 35,
        GetAllCaseClashConflictPathQuery = 36,
        DeleteConflictRecordQuery = 37,
        GetRawPinStateQuery = 38,
        GetEffectivePinStateQuery = 39,
        GetSubPinsQuery = 40,
        CountDehydratedFilesQuery = 41,
        SetPinStateQuery = 42,
        WipePinStateQuery = 43,
        SetE2EeLockedFolderQuery = 44,
        GetE2EeLockedFolderQuery = 45,
        GetE2EeLockedFoldersQuery = 46,
        DeleteE2EeLockedFolderQuery = 47,
        ListAllTopLevelE2eeFoldersStatusLessThanQuery = 48,
        FolderUpdateInvalidEncryptionStatus = 49,
        // No statement of its own.
        UnusedQuery = 50,
        HasFileIdQuery = 51,
        InvalidateDirectoryEtagQuery = 52,
        GetNonVirtualFilesWithSuffixQuery = 53,
        GetE2EeMetadataCounterQuery = 54,
        GetE2eMangledChildrenQuery = 55,
        HasFilesBelowPathQuery = 56,
        GetKeyValueStoreEntriesQuery = 57,

        PreparedQueryCount
    };

    PreparedSqlQueryManager() = default;

    // The cached statement for key, prepared with sql on db when it is not prepared yet; sql is
    // ignored once it is. A statement belongs to one database for the manager's whole life.
    PreparedSqlQuery get(Key key, const QByteArray &sql, SqlDatabase &db);
    // A statement the journal's open has prepared already; asking for another is a programming error.
    PreparedSqlQuery get(Key key);

private:
    std::array<SqlQuery, PreparedQueryCount> _queries;
};

} // namespace HVC
