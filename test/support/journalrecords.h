// Journal records for tests that check every field: one with no field at its default, and a
// comparison that names the field that differs.
#pragma once

#include "syncjournalfilerecord.h"

namespace TestSupport {

// Path "dir/file.txt", a virtual file, mangled name "enc/0123abcd"; every other field set too.
HVC::SyncJournalFileRecord fullRecord();

// QCOMPAREs the records and then each field operator== leaves out; the caller's test fails on
// the first difference (check QTest::currentTestFailed() before going on).
void compareAllFields(const HVC::SyncJournalFileRecord &a, const HVC::SyncJournalFileRecord &b);

} // namespace TestSupport
