#pragma once
// The store's statements, the same for each SQL database; how a failure is
// told apart (a lock, a lost connection) is the database's own.
#include "tools/ranking_server/Store.h"

#include <QSqlError>

// The table of registrations. A registration's identity (game, name,
// e-mail, score and score code) is unique, so that a repeat is stored once.
// The unique index is on a digest of it: an index entry of PostgreSQL holds
// a few kilobytes, and the texts of a body may be 64 KiB. Text is never
// NULL. Only the types of the id and the digest differ between databases.
QString CreateTable(const QString &table, const QString &idType, const QString &bytesType);
QString CreateIdentity(const QString &table);
QString CreateRanking();
// The identity of a stored row, its texts encoded as they were received.
QByteArray IdentityOfStored(const Registration &r);
// The table that holds the identity scheme's version of the rows.
QString CreateScheme();
// Under the store's write lock: a store of an earlier identity scheme has
// its identities made again from the stored texts, encoded in Shift-JIS as
// they were received (their bytes that were not Shift-JIS are gone: such a
// row that then matches an earlier one is kept apart). The error text,
// empty when the store is of this scheme.
QString UpgradeIdentities(QSqlDatabase &db);
// The scheme the store's rows were made with, 1 for a store of before
// schemes had a version; -1 when it cannot be read.
int StoredScheme(QSqlDatabase &db);

class SqlStore : public Store {
public:
    explicit SqlStore(const QSqlDatabase &db) : db_(db) {}
    Result Add(const Registration &r) override;
    Result Games(qint64 after, int n, QList<qint64> &games) override;
    Result Best(qint64 game, int rows, QList<RankedRow> &best, qint64 &all) override;

protected:
    // A failed statement's result; the error text kept.
    virtual Result Failure(const QSqlError &e) = 0;
    // Before each statement: false (and the error set) when the database
    // cannot be reached.
    virtual bool Ready() { return true; }

    QSqlDatabase db_;
};
