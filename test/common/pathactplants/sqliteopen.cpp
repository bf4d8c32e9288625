// Planted for the path-act symbol check: a database created by its path.
#include <sqlite3.h>

bool plantedSqliteOpen(const char *path)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr); // planted
    sqlite3_close(db);
    return rc == SQLITE_OK;
}
