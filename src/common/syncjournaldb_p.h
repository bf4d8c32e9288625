// Helpers the journal's concern files (syncjournaldb*.cpp) share; not part of the library's interface.
#pragma once

#include "ownsql.h"

#include <QByteArray>

namespace HVC {
namespace JournalDetail {

    // Bob Jenkins' 64-bit hash (lookup8) with initial value 0. Keys stored journals hold.
    quint64 jenkinsHash64(const char *data, qsizetype length);

    // Runs a statement; a failure is logged with SQLite's text.
    bool execLogged(SqlQuery &query);

    // An ETag column in the one form the program compares (Utility::normalizeEtag): a row an
    // earlier version wrote with a weak marker or quotes kept reads as the same version listed
    // now, so the upgrade costs no download.
    QByteArray etagValue(const SqlQuery &query, int index);

    // The SQLite settings taken from the environment, each checked against the values SQLite
    // knows for its pragma: they are pasted into PRAGMA text, so anything else is dropped.
    struct EnvironmentPragmas
    {
        QByteArray journalMode;
        QByteArray lockingMode = "EXCLUSIVE";
        QByteArray tempStore;
    };

    // Read once per process.
    const EnvironmentPragmas &environmentPragmas();

} // namespace JournalDetail
} // namespace HVC
