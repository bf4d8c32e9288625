// A temporary sync folder with a journal for tests.
#include "temporaryjournal.h"

#include "ownsql.h"

#include <QDebug>
#include <QUrl>

namespace TestSupport {

// Sets up a journal in a temporary folder and lets tests fill it and look into it with plain SQL.
// The journal's path is fixed once here, so reopening and direct queries reach the same file.
// Queries close the journal and use a connection of their own, which ends before the result is
// returned.
TemporaryJournal::TemporaryJournal()
{
    const QString name = SyncJournalDb::makeDbName(_dir.path(),
        QUrl(QStringLiteral("https://files.example.test")), QStringLiteral("/"), QStringLiteral("tester"));
    _journalPath = folderPath() + name;
    _journal = std::make_unique<SyncJournalDb>(_journalPath);
}

QString TemporaryJournal::folderPath() const
{
    return _dir.path() + QLatin1Char('/');
}

void TemporaryJournal::reopen()
{
    // Dropped first: a plain assignment would build the new journal while the old one still held
    // the file.
    _journal.reset();
    _journal = std::make_unique<SyncJournalDb>(_journalPath);
}

SyncJournalFileRecord TemporaryJournal::makeRecord(const QByteArray &path, ItemType type)
{
    SyncJournalFileRecord record;
    record._path = path;
    record._type = type;
    record._modtime = 1700000000;
    record._etag = "etag-" + path;
    // Derived from the path, so one path keeps its id; the remainder stays below 100000000.
    record._fileId = QByteArray::number(qHash(path) % 100000000);
    record._fileSize = type == ItemTypeDirectory ? 0 : 100;
    // Setting the lowest bit keeps the inode from being zero: a hash of 6 becomes 7, as does 7
    // itself.
    record._inode = qHash(path) | 1;
    return record;
}

bool TemporaryJournal::addRecord(const QByteArray &path, ItemType type)
{
    return addRecord(makeRecord(path, type));
}

bool TemporaryJournal::addRecord(const SyncJournalFileRecord &record)
{
    const auto result = _journal->setFileRecord(record);
    if (!result) {
        qWarning() << "could not store the record of" << record._path << result.error();
        return false;
    }
    return true;
}

QStringList TemporaryJournal::queryColumn(const QByteArray &sql, int column)
{
    _journal->close();
    HVC::SqlDatabase db;
    QStringList values;
    if (!db.openOrCreateReadWrite(_journalPath)) {
        qWarning() << "could not open" << _journalPath;
        return values;
    }
    // SQLite functions belong to one connection, so they are registered on this one before the
    // query is built.
    SyncJournalDb::registerSqlFunctions(db);
    HVC::SqlQuery query(sql, db);
    // Stepping runs any statement; those that yield nothing are done after one step.
    for (;;) {
        const auto next = query.next();
        if (!next.ok) {
            qWarning() << "could not run" << sql << query.error();
            // Rows read before the failing step are still returned.
            break;
        }
        if (!next.hasRow)
            break;
        values.append(query.nullValue(column) ? QString() : query.stringValue(column));
    }
    return values;
}

QString TemporaryJournal::queryValue(const QByteArray &sql)
{
    const QStringList values = queryColumn(sql);
    return values.isEmpty() ? QString() : values.first();
}

} // namespace TestSupport
