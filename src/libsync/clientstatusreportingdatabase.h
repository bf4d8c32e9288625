// The local store of client status reporting: one SQLite file per account in the configuration
// directory, with one row per reported status and a small key-value table.
#pragma once

#include "result.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QList>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QString>

namespace HVC {

class Account;

// One row of the store: a status, how often it occurred since the last accepted report and
// when it last occurred (UTC milliseconds since the epoch). A plain value.
struct TOLVARYSYNC_EXPORT ClientStatusReportingRecord
{
    QByteArray name;
    int status = -1;
    quint64 count = 1;
    quint64 lastOccurrence = 0;
};

// Opens ".userdata_<12 hex digits>.db" in the configuration directory, the digits hashed from the
// account's WebDAV user and server URL, so no server value names the file; the file is owner-only.
// Each store has its own connection, so two accounts never share rows. Shared by the front object
// and the sender; all callers are on the main thread. The row and key-value operations hold the
// recursive mutex; set-up, deleting all rows and the column operations do not.
class TOLVARYSYNC_EXPORT ClientStatusReportingDatabase
{
public:
    explicit ClientStatusReportingDatabase(const Account *account);
    ~ClientStatusReportingDatabase();
    ClientStatusReportingDatabase(const ClientStatusReportingDatabase &) = delete;
    ClientStatusReportingDatabase &operator=(const ClientStatusReportingDatabase &) = delete;

    // The file a store of this account opens.
    static QString databasePath(const Account *account);

    [[nodiscard]] bool isInitialized() const { return _isInitialized; }

    // Every row, in SQLite's order; empty on a failure.
    [[nodiscard]] QList<ClientStatusReportingRecord> getClientStatusReportingRecords() const;
    // Counts one occurrence: a new name gets a row with count 1; a known one keeps its status, its
    // count grows by 1 and its last occurrence is replaced. The record's own count is not read.
    // A negative status, an empty name or a zero time is refused with "Invalid parameter".
    [[nodiscard]] Result<void, QString> setClientStatusReportingRecord(
        const ClientStatusReportingRecord &record) const;
    [[nodiscard]] Result<void, QString> deleteClientStatusReportingRecords() const;
    // Takes back what an accepted report carried: a row counted again since it was read (an
    // occurrence while the report was on its way) keeps the occurrences not sent; the others go.
    [[nodiscard]] Result<void, QString> deleteSentClientStatusReportingRecords(
        const QList<ClientStatusReportingRecord> &sent) const;

    // When the server last accepted a report; 0 when never.
    [[nodiscard]] quint64 getLastSentReportTimestamp() const;
    void setLastSentReportTimestamp(quint64 timestamp) const;

    [[nodiscard]] QByteArray getStatusNamesHash() const;
    [[nodiscard]] Result<void, QString> setStatusNamesHash(const QByteArray &hash) const;
    // Compares the stored hash of the wire names with the current one; on a difference deletes
    // every row (the last-sent time stays) and stores the new hash. False when that fails.
    [[nodiscard]] bool updateStatusNamesHash() const;

    // For later changes of the table layout.
    [[nodiscard]] QList<QByteArray> getTableColumns(const QString &table) const;
    [[nodiscard]] bool addColumn(
        const QString &table, const QString &column, const QString &type, bool withIndex) const;

private:
    bool open(const QString &path);
    bool createTables() const;

    QSqlDatabase _database;
    QString _connectionName;
    bool _isInitialized = false;
    mutable QRecursiveMutex _mutex;
};

} // namespace HVC
