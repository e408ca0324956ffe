#include "tools/ranking_server/SqlStore.h"

#include <QCryptographicHash>
#include <QSqlQuery>
#include <QtEndian>

QString CreateTable(const QString &table, const QString &idType, const QString &bytesType)
{
    return "CREATE TABLE IF NOT EXISTS " + table + " (id " + idType +
           ", game BIGINT NOT NULL, name TEXT NOT NULL DEFAULT '', "
           "mail TEXT NOT NULL DEFAULT '', score BIGINT NOT NULL, code TEXT NOT NULL DEFAULT '', "
           "comment TEXT NOT NULL DEFAULT '', time TEXT NOT NULL DEFAULT '', identity " + bytesType + " NOT NULL)";
}
QString CreateIdentity(const QString &table)
{
    return "CREATE UNIQUE INDEX IF NOT EXISTS registration_digest ON " + table + " (identity)";
}
QString CreateRanking() { return "CREATE INDEX IF NOT EXISTS ranking ON registrations (game, score DESC, time, id)"; }

QByteArray Identity(const Registration &r)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QByteArray &part : {QByteArray::number(r.game), r.name.toUtf8(), r.mail.toUtf8(),
                                   QByteArray::number(r.score), r.code.toUtf8()}) {
        const quint32 size = qToBigEndian(static_cast<quint32>(part.size()));
        digest.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        digest.addData(part);
    }
    return digest.result();
}

Store::Result SqlStore::Add(const Registration &r)
{
    if (!Ready())
        return Result::Lost;
    QSqlQuery q(db_);
    // A statement of its own commits when it succeeds.
    q.prepare("INSERT INTO registrations (game, name, mail, score, code, comment, time, identity) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
    for (const QVariant &v : {QVariant(r.game), QVariant(r.name), QVariant(r.mail), QVariant(r.score),
                              QVariant(r.code), QVariant(r.comment), QVariant(r.time), QVariant(Identity(r))})
        q.addBindValue(v);
    return q.exec() ? Result::Done : Failure(q.lastError());
}

Store::Result SqlStore::Games(qint64 after, int n, QList<qint64> &games)
{
    if (!Ready())
        return Result::Lost;
    QSqlQuery q(db_);
    q.prepare("SELECT DISTINCT game FROM registrations WHERE game > ? ORDER BY game LIMIT ?");
    q.addBindValue(after);
    q.addBindValue(n);
    if (!q.exec())
        return Failure(q.lastError());
    games.clear();
    while (q.next())
        games.append(q.value(0).toLongLong());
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
