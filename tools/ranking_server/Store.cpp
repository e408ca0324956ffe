// Opening the store a --db setting names: an SQLite file or a PostgreSQL
// database.
#include "tools/ranking_server/Store.h"

std::unique_ptr<Store> OpenSqliteStore(const QString &path, QString &why);
std::unique_ptr<Store> OpenPostgresStore(const QString &uri, int deadlineMs, QString &why);

std::unique_ptr<Store> OpenStore(const QString &db, int deadlineMs, QString &why)
{
    if (db.startsWith("postgresql:") || db.startsWith("postgres:"))
        return OpenPostgresStore(db, deadlineMs, why);
    return OpenSqliteStore(db, why);
}
