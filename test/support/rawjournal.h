// A journal file used through SQLite's C interface, with the journal's own schema, settings and
// SQL functions: the floor that benchmarks measure the journal against, and a fast way to fill
// a large journal.
#pragma once

#include "ownsql.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sqlite3.h>

namespace TestSupport {

// Owns its connection, in exclusive locking mode like the journal's: no SyncJournalDb may have
// the file open at the same time. Statements it prepared are finalized with it.
class RawJournal
{
public:
    // Creates the schema through the journal first when the file is new.
    explicit RawJournal(const QString &path);
    ~RawJournal();
    RawJournal(const RawJournal &) = delete;
    RawJournal &operator=(const RawJournal &) = delete;

    // Null, with SQLite's message on stderr, when the statement does not compile.
    sqlite3_stmt *prepare(const char *sql);
    bool exec(const char *sql);

    // Stores a record as the journal does (checksum type "SHA1" only); the caller brackets many
    // calls in BEGIN and COMMIT.
    bool insert(const HVC::SyncJournalFileRecord &record);

private:
    HVC::SqlDatabase _wrapper;
    sqlite3 *_db = nullptr;
    sqlite3_stmt *_insert = nullptr;
    QList<sqlite3_stmt *> _statements;
};

// The select list the journal reads records with; a condition follows it.
extern const char kRawRecordSelect[];

// The journal's conversion of one row of kRawRecordSelect, straight from the statement.
void readRawRecord(sqlite3_stmt *stmt, HVC::SyncJournalFileRecord &record);

void bindRawText(sqlite3_stmt *stmt, int pos, const QByteArray &value);

} // namespace TestSupport
