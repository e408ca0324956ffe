#include "tools/ranking_server/Store.h"

std::unique_ptr<Store> OpenSqliteStore(const QString &path, QString &why);

std::unique_ptr<Store> OpenStore(const QString &db, QString &why) { return OpenSqliteStore(db, why); }
