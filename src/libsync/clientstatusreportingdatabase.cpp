// The client status store: set-up, rows and key-value pairs.
#include "clientstatusreportingdatabase.h"

#include "account.h"
#include "clientstatusreportingcommon.h"
#include "configfile.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace HVC {

Q_LOGGING_CATEGORY(lcClientStatusReportingDatabase, "brevora.sync.clientstatusreportingdatabase", QtInfoMsg)

namespace {
    constexpr char statusNamesHashKey[] = "statusNamesHash";
    constexpr char lastSentReportTimestampKey[] = "lastClientStatusReportSentTime";
    // The first bytes of the MD5 digest that name the file: 12 hexadecimal digits.
    constexpr int fileNameHashBytes = 6;

    // One connection name per store, also for two stores of one account open at once.
    QString newConnectionName()
    {
        static QAtomicInteger<quint64> counter;
        return QStringLiteral("clientstatusreporting_%1").arg(++counter);
    }

    QByteArray currentStatusNamesHash()
    {
        QByteArray names;
        for (int status = 0; status < ClientStatusReportingStatus::Count; ++status)
            names += clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status));
        names += QByteArray::number(int(ClientStatusReportingStatus::Count));
        return QCryptographicHash::hash(names, QCryptographicHash::Md5).toHex();
    }

    // The directory and the file exist before SQLite opens it, both private: the rows say which
    // problems the user's client meets.
    bool prepareOwnerOnlyFile(const QString &path)
    {
        const QFileInfo info(path);
        if (!info.dir().exists()) {
            if (!QDir().mkpath(info.absolutePath()))
                return false;
            QFile::setPermissions(
                info.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
        QFile file(path);
        if (!file.exists()) {
            if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly, ownerOnly))
                return false;
            file.close();
        }
        return file.setPermissions(ownerOnly);
    }
}

QString ClientStatusReportingDatabase::databasePath(const Account *account)
{
    const QString identity = QStringLiteral("%1@%2").arg(account->davUser(), account->url().toString());
    const QByteArray digest = QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Md5);
    return ConfigFile().configPath()
        + QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(digest.left(fileNameHashBytes).toHex()));
}

ClientStatusReportingDatabase::ClientStatusReportingDatabase(const Account *account)
    : _connectionName(newConnectionName())
{
    if (!open(databasePath(account)))
        return;
    if (!createTables())
        return;
    _isInitialized = updateStatusNamesHash();
}

ClientStatusReportingDatabase::~ClientStatusReportingDatabase()
{
    if (_database.isOpen())
        _database.close();
    // The registry keeps a connection until its last handle is gone.
    _database = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connectionName);
}

bool ClientStatusReportingDatabase::open(const QString &path)
{
    _database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connectionName);
    if (!prepareOwnerOnlyFile(path)) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not setup client reporting, database connection error."
            << "The file cannot be created owner-only:" << path;
        return false;
    }
    _database.setDatabaseName(path);
    if (!_database.open()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not setup client reporting, database connection error." << _database.lastError().text();
        return false;
    }
    return true;
}

bool ClientStatusReportingDatabase::createTables() const
{
    QSqlQuery records(_database);
    if (!records.prepare(QStringLiteral("CREATE TABLE IF NOT EXISTS clientstatusreporting("
                                        "name VARCHAR(4096) PRIMARY KEY,status INTEGER(8),count INTEGER,"
                                        "lastOccurrence INTEGER(8))"))
        || !records.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not setup client clientstatusreporting table:" << records.lastError().text();
        return false;
    }
    QSqlQuery keyValue(_database);
    if (!keyValue.prepare(
            QStringLiteral("CREATE TABLE IF NOT EXISTS keyvalue(key VARCHAR(4096), value VARCHAR(4096), "
                           "PRIMARY KEY(key))"))
        || !keyValue.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not setup client keyvalue table:" << keyValue.lastError().text();
        return false;
    }
    return true;
}

bool ClientStatusReportingDatabase::updateStatusNamesHash() const
{
    const QByteArray hash = currentStatusNamesHash();
    if (getStatusNamesHash() == hash)
        return true;
    if (!deleteClientStatusReportingRecords())
        return false;
    return bool(setStatusNamesHash(hash));
}

QList<ClientStatusReportingRecord> ClientStatusReportingDatabase::getClientStatusReportingRecords() const
{
    QMutexLocker locker(&_mutex);
    QList<ClientStatusReportingRecord> records;
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("SELECT * FROM clientstatusreporting")) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not get records from clientstatusreporting:" << query.lastError().text();
        return records;
    }
    while (query.next()) {
        ClientStatusReportingRecord record;
        record.status = query.value(QStringLiteral("status")).toInt();
        record.name = query.value(QStringLiteral("name")).toByteArray();
        record.count = query.value(QStringLiteral("count")).toULongLong();
        record.lastOccurrence = query.value(QStringLiteral("lastOccurrence")).toULongLong();
        records.push_back(record);
    }
    return records;
}

Result<void, QString> ClientStatusReportingDatabase::setClientStatusReportingRecord(
    const ClientStatusReportingRecord &record) const
{
    if (record.status < 0 || record.name.isEmpty() || record.lastOccurrence == 0) {
        qCWarning(lcClientStatusReportingDatabase) << "Failed to set ClientStatusReportingRecord";
        return QStringLiteral("Invalid parameter");
    }

    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    const bool prepared = query.prepare(
        QStringLiteral("INSERT OR REPLACE INTO clientstatusreporting (name, status, count, lastOccurrence) "
                       "VALUES(:name, :status, :count, :lastOccurrence) ON CONFLICT(name) "
                       "DO UPDATE SET count = count + 1, lastOccurrence = :lastOccurrence;"));
    if (prepared) {
        query.bindValue(QStringLiteral(":name"), record.name);
        query.bindValue(QStringLiteral(":status"), record.status);
        query.bindValue(QStringLiteral(":count"), 1);
        query.bindValue(QStringLiteral(":lastOccurrence"), record.lastOccurrence);
    }
    if (!prepared || !query.exec()) {
        const QString error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not report client status:" << error;
        return error;
    }
    return {};
}

Result<void, QString> ClientStatusReportingDatabase::deleteClientStatusReportingRecords() const
{
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("DELETE FROM clientstatusreporting")) || !query.exec()) {
        const QString error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not delete records from clientstatusreporting:" << error;
        return error;
    }
    return {};
}

Result<void, QString> ClientStatusReportingDatabase::deleteSentClientStatusReportingRecords(
    const QList<ClientStatusReportingRecord> &sent) const
{
    QMutexLocker locker(&_mutex);
    // One transaction: a report taken back only in part would be counted twice.
    const auto run = [this](const QString &statement) {
        QSqlQuery query(_database);
        return query.exec(statement);
    };
    QSqlQuery remove(_database);
    QSqlQuery keep(_database);
    QString error;
    if (!run(QStringLiteral("BEGIN"))) {
        error = QStringLiteral("no transaction");
    } else if (!remove.prepare(QStringLiteral("DELETE FROM clientstatusreporting "
                                              "WHERE name = :name AND count <= :sent"))
        || !keep.prepare(QStringLiteral("UPDATE clientstatusreporting SET count = count - :sent "
                                        "WHERE name = :name"))) {
        error = remove.lastError().isValid() ? remove.lastError().text() : keep.lastError().text();
    } else {
        // Deleting first: what is left was counted again, and keeps the difference.
        for (const auto &record : sent) {
            for (QSqlQuery *query : {&remove, &keep}) {
                query->bindValue(QStringLiteral(":name"), record.name);
                query->bindValue(QStringLiteral(":sent"), record.count);
                if (!query->exec()) {
                    error = query->lastError().text();
                    break;
                }
            }
            if (!error.isEmpty())
                break;
        }
    }
    if (error.isEmpty() && run(QStringLiteral("COMMIT")))
        return {};
    run(QStringLiteral("ROLLBACK"));
    if (error.isEmpty())
        error = QStringLiteral("commit failed");
    qCWarning(lcClientStatusReportingDatabase)
        << "Could not delete sent records from clientstatusreporting:" << error;
    return error;
}

quint64 ClientStatusReportingDatabase::getLastSentReportTimestamp() const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("SELECT value FROM keyvalue WHERE key = (:key)"))) {
        qCDebug(lcClientStatusReportingDatabase) << "Could not read last timestamp for client status report.";
        return 0;
    }
    query.bindValue(QStringLiteral(":key"), QString::fromLatin1(lastSentReportTimestampKey));
    if (!query.exec()) {
        qCDebug(lcClientStatusReportingDatabase) << "Could not read last timestamp for client status report.";
        return 0;
    }
    if (!query.next()) {
        qCDebug(lcClientStatusReportingDatabase)
            << "No timestamp found for client status report. It was not sent yet.";
        return 0;
    }
    return query.value(QStringLiteral("value")).toULongLong();
}

void ClientStatusReportingDatabase::setLastSentReportTimestamp(quint64 timestamp) const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    const bool prepared =
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO keyvalue (key, value) VALUES(:key, :value);"));
    if (prepared) {
        query.bindValue(QStringLiteral(":key"), QString::fromLatin1(lastSentReportTimestampKey));
        query.bindValue(QStringLiteral(":value"), timestamp);
    }
    if (!prepared || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not set last sent report timestamp from keyvalue table. No such record:"
            << lastSentReportTimestampKey;
    }
}

QByteArray ClientStatusReportingDatabase::getStatusNamesHash() const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    const bool prepared = query.prepare(QStringLiteral("SELECT value FROM keyvalue WHERE key = (:key)"));
    if (prepared)
        query.bindValue(QStringLiteral(":key"), QString::fromLatin1(statusNamesHashKey));
    if (!prepared || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not get status names hash:" << query.lastError().text();
        return {};
    }
    if (!query.next()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not get status names hash. No such record:" << statusNamesHashKey;
        return {};
    }
    return query.value(QStringLiteral("value")).toByteArray();
}

Result<void, QString> ClientStatusReportingDatabase::setStatusNamesHash(const QByteArray &hash) const
{
    QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    const bool prepared =
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO keyvalue (key, value) VALUES(:key, :value);"));
    if (prepared) {
        query.bindValue(QStringLiteral(":key"), QString::fromLatin1(statusNamesHashKey));
        query.bindValue(QStringLiteral(":value"), hash);
    }
    if (!prepared || !query.exec()) {
        const QString error = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not set status names hash." << error;
        return error;
    }
    return {};
}

QList<QByteArray> ClientStatusReportingDatabase::getTableColumns(const QString &table) const
{
    QList<QByteArray> columns;
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("PRAGMA table_info('%1');").arg(table)) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could get table columns" << query.lastError().text();
        return columns;
    }
    while (query.next())
        columns.append(query.value(1).toByteArray());
    return columns;
}

bool ClientStatusReportingDatabase::addColumn(
    const QString &table, const QString &column, const QString &type, bool withIndex) const
{
    if (getTableColumns(table).contains(column.toLatin1()))
        return true;

    QSqlQuery alter(_database);
    if (!alter.prepare(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3;").arg(table, column, type))
        || !alter.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << QStringLiteral("Failed to update table %1 structure: add %2 column").arg(table, column)
            << alter.lastError().text();
        return false;
    }
    if (withIndex) {
        QSqlQuery index(_database);
        if (!index.prepare(QStringLiteral("CREATE INDEX %1_%2 ON %1(%2);").arg(table, column))
            || !index.exec()) {
            qCWarning(lcClientStatusReportingDatabase)
                << QStringLiteral("Failed to update table %1 structure: create index %2 column")
                       .arg(table, column)
                << index.lastError().text();
            return false;
        }
    }
    return true;
}

} // namespace HVC
