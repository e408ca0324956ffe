#pragma once
// The store's statements, the same for each SQL database; how a failure is
// told apart (a lock, a lost connection) is the database's own.
#include "tools/ranking_server/Store.h"

#include <QSqlError>

class SqlStore : public Store {
public:
    explicit SqlStore(const QSqlDatabase &db) : db_(db) {}
    Result Add(const Registration &r) override;
    Result NextGame(qint64 after, std::optional<qint64> &game) override;
    Result Best(qint64 game, int rows, QList<RankedRow> &best, qint64 &all) override;

protected:
    // A failed statement's result; the error text kept.
    virtual Result Failure(const QSqlError &e) = 0;
    // Before each statement: false (and the error set) when the database
    // cannot be reached.
    virtual bool Ready() { return true; }

    QSqlDatabase db_;
};
