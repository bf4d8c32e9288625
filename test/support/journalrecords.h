// Journal records for tests that check every field: records with no field at its default, and a
// comparison that names the field that differs. A child process that writes records (the
// journal helper) makes them the same way, so its parent can check every field it committed.
#pragma once

#include "syncjournalfilerecord.h"

#include <QByteArray>

namespace TestSupport {

// Every field set away from its default. Variant 0 of "dir/file.txt" is a virtual file with the
// mangled name "enc/0123abcd"; another variant shifts the numbers, ids and texts, so records of
// different variants differ in each field.
HVC::SyncJournalFileRecord fullRecord(
    const QByteArray &path = QByteArrayLiteral("dir/file.txt"), int variant = 0);

// QCOMPAREs the records and then each field operator== leaves out; the caller's test fails on
// the first difference (check QTest::currentTestFailed() before going on).
void compareAllFields(const HVC::SyncJournalFileRecord &a, const HVC::SyncJournalFileRecord &b);

} // namespace TestSupport
