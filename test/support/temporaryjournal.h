// A private temporary sync folder with a journal in it, for every test that needs one.
#pragma once

#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

using HVC::SyncJournalDb;
using HVC::SyncJournalFileRecord;

// Owns the folder (mode 0700, removed with the object) and the journal object, which is
// created closed: the first journal call opens it. Paths handed to it are folder-relative.
class TemporaryJournal
{
public:
    TemporaryJournal();

    SyncJournalDb &journal() { return *_journal; }
    SyncJournalDb *operator->() { return _journal.get(); }

    // The folder, ending with "/".
    QString folderPath() const;
    QString journalPath() const { return _journalPath; }
    bool isValid() const { return _dir.isValid(); }

    // Drops the journal object (closing it) and makes a fresh one on the same file.
    void reopen();

    // A record that passes every check: a positive modification time, an etag and a file id.
    static SyncJournalFileRecord makeRecord(const QByteArray &path, ItemType type = ItemTypeFile);
    // Stores makeRecord(path, type); false (with a warning) when the journal refused it.
    bool addRecord(const QByteArray &path, ItemType type = ItemTypeFile);
    bool addRecord(const SyncJournalFileRecord &record);

    // Runs sql on a connection of its own (the journal is closed first, since it keeps an
    // exclusive lock) and returns one column of every row as text (NULL as a null string).
    QStringList queryColumn(const QByteArray &sql, int column = 0);
    // The first column of the first row; a null string when there is none.
    QString queryValue(const QByteArray &sql);

private:
    QTemporaryDir _dir;
    QString _journalPath;
    std::unique_ptr<SyncJournalDb> _journal;
};

} // namespace TestSupport
