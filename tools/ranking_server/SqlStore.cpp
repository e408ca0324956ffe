#include "tools/ranking_server/SqlStore.h"

#include <QSqlQuery>

Store::Result SqlStore::Add(const Registration &r)
{
    if (!Ready())
        return Result::Lost;
    QSqlQuery q(db_);
    // A statement of its own commits when it succeeds.
    q.prepare("INSERT INTO registrations (game, name, mail, score, code, comment, time) "
              "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
    for (const QVariant &v : {QVariant(r.game), QVariant(r.name), QVariant(r.mail), QVariant(r.score),
                              QVariant(r.code), QVariant(r.comment), QVariant(r.time)})
        q.addBindValue(v);
    return q.exec() ? Result::Done : Failure(q.lastError());
}

Store::Result SqlStore::NextGame(qint64 after, std::optional<qint64> &game)
{
    if (!Ready())
        return Result::Lost;
    QSqlQuery q(db_);
    q.prepare("SELECT MIN(game) FROM registrations WHERE game > ?");
    q.addBindValue(after);
    if (!q.exec() || !q.next())
        return Failure(q.lastError());
    game = q.value(0).isNull() ? std::nullopt : std::optional<qint64>(q.value(0).toLongLong());
    return Result::Done;
}

Store::Result SqlStore::Best(qint64 game, int rows, QList<RankedRow> &best, qint64 &all)
{
    if (!Ready())
        return Result::Lost;
    QSqlQuery q(db_);
    q.prepare("SELECT name, score, comment, time FROM registrations WHERE game = ? "
              "ORDER BY score DESC, time ASC, id ASC LIMIT ?");
    q.addBindValue(game);
    q.addBindValue(rows);
    QSqlQuery count(db_);
    count.prepare("SELECT COUNT(*) FROM registrations WHERE game = ?");
    count.addBindValue(game);
    if (!q.exec())
        return Failure(q.lastError());
    if (!count.exec() || !count.next())
        return Failure(count.lastError());
    best.clear();
    while (q.next())
        best.append({q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toString(), q.value(3).toString()});
    all = count.value(0).toLongLong();
    return Result::Done;
}
