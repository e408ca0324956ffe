// The SQL statements and the registration's identity that both databases
// share, and the upgrade of stored identities.
#include "tools/ranking_server/SqlStore.h"

#include "platform/text/ShiftJis.h"

#include <QCryptographicHash>
#include <QSqlQuery>
#include <QtEndian>

#include <cstdio>

// Holds the SQL and the identity digest that the SQL stores share. Identity hashes what makes a
// registration the same one, the unique index enforces it, and SqlStore::Add relies on that index
// to drop repeats. Because the digest depends on the scheme's version, UpgradeIdentities
// recomputes the stored ones when the version has moved on, and must run before new registrations
// are added. The queries hand their errors to the database's own Failure.
QString CreateTable(const QString &table, const QString &idType, const QString &bytesType)
{
    return "CREATE TABLE IF NOT EXISTS " + table + " (id " + idType +
           ", game BIGINT NOT NULL, name TEXT NOT NULL DEFAULT '', "
           "mail TEXT NOT NULL DEFAULT '', score BIGINT NOT NULL, code TEXT NOT NULL DEFAULT '', "
           "comment TEXT NOT NULL DEFAULT '', time TEXT NOT NULL DEFAULT '', identity " + bytesType + " NOT NULL)";
}
QString CreateIdentity(const QString &table)
{
    // The index name is the same whatever the table, so where that name already exists this
    // statement does nothing.
    return "CREATE UNIQUE INDEX IF NOT EXISTS registration_digest ON " + table + " (identity)";
}
// The columns follow the filter and order of the query in Best, so a game's top rows can be read
// from the index without a sort.
QString CreateRanking() { return "CREATE INDEX IF NOT EXISTS ranking ON registrations (game, score DESC, time, id)"; }

QString CreateScheme() { return "CREATE TABLE IF NOT EXISTS identity_scheme (version INTEGER NOT NULL)"; }

// Each part length-prefixed, so that no two identities run together.
QByteArray Identity(qint64 game, qint64 score, const QByteArray &name, const QByteArray &mail,
                    const QByteArray &code)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // The comment and time are left out: the same score sent again with another comment is still a
    // repeat. The scheme number is hashed in, so a new version changes every digest.
    for (const QByteArray &part : {QByteArray::number(kIdentityScheme), QByteArray::number(game), name, mail,
                                   QByteArray::number(score), code}) {
        // A fixed byte order gives the same digest on every machine. With the lengths, name "ab"
        // and mail "c" hash as 2 ab 1 c, while "a" and "bc" hash as 1 a 2 bc.
        const quint32 size = qToBigEndian(static_cast<quint32>(part.size()));
        digest.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        digest.addData(part);
    }
    return digest.result();
}

QByteArray IdentityOfStored(const Registration &r)
{
    return Identity(r.game, r.score, QStringToSjis(r.name), QStringToSjis(r.mail), QStringToSjis(r.code));
}

int StoredScheme(QSqlDatabase &db)
{
    QSqlQuery q(db);
    // MAX over an empty table still gives one row, holding NULL, which COALESCE turns into 1.
    if (!q.exec("SELECT COALESCE(MAX(version), 1) FROM identity_scheme") || !q.next())
        return -1;
    return q.value(0).toInt();
}

QString UpgradeIdentities(QSqlDatabase &db)
{
    const int scheme = StoredScheme(db);
    if (scheme < 0)
        return "cannot read the identity scheme: " + db.lastError().text();
    if (scheme > kIdentityScheme)
        return QString("the database's identities are of a later version of the server (scheme %1, this one "
                       "knows %2)").arg(scheme).arg(kIdentityScheme);
    // Also the second look, under the lock, when another server upgraded the store in the
    // meantime.
    if (scheme == kIdentityScheme)
        return {};
    // In id order: a row whose identity an earlier one took already was a
    // registration of its own and stays one, under an identity no
    // registration has.
    // Not forward only: PostgreSQL's driver then reads the rows as they
    // are taken, and a statement in between discards the rest.
    QSqlQuery rows(db), taken(db), update(db), mark(db);
    if (!rows.exec("SELECT id, game, score, name, mail, code FROM registrations ORDER BY id"))
        return rows.lastError().text();
    // Asked before the update, because the unique index would make an update to a taken identity
    // fail and stop the whole upgrade. The row's own id is excluded, as it may hold this identity
    // already.
    taken.prepare("SELECT COUNT(*) FROM registrations WHERE identity = ? AND id <> ?");
    update.prepare("UPDATE registrations SET identity = ? WHERE id = ?");
    qint64 made = 0, apart = 0;
    while (rows.next()) {
        const qint64 id = rows.value(0).toLongLong();
        Registration r;
        r.game = rows.value(1).toLongLong();
        r.score = rows.value(2).toLongLong();
        r.name = rows.value(3).toString();
        r.mail = rows.value(4).toString();
        r.code = rows.value(5).toString();
        QByteArray identity = IdentityOfStored(r);
        taken.addBindValue(identity);
        taken.addBindValue(id);
        if (!taken.exec() || !taken.next())
            return taken.lastError().text();
        if (taken.value(0).toLongLong() > 0) {
            // Row 7, for example, gets the hash of "kept apart 7". Ids are unique, so two such
            // rows do not collide. The same registration sent again then matches the earlier row,
            // not this one.
            identity = QCryptographicHash::hash("kept apart " + QByteArray::number(id), QCryptographicHash::Sha256);
            ++apart;
        }
        taken.finish();
        update.addBindValue(identity);
        update.addBindValue(id);
        if (!update.exec())
            return update.lastError().text();
        ++made;
    }
    // The old versions go first, so the table holds one row. The mark is written after all rows,
    // so an error on the way leaves the old version standing and the caller can roll back.
    if (!mark.exec("DELETE FROM identity_scheme") ||
        !mark.exec("INSERT INTO identity_scheme (version) VALUES (" + QString::number(kIdentityScheme) + ")"))
        return mark.lastError().text();
    if (made > 0)
        std::fprintf(stderr, "ranking-server: the identities of %lld registrations made again for version %d, "
                             "%lld of them kept apart\n", made, kIdentityScheme, apart);
    return {};
}

// A repeat meets the unique index, inserts nothing and still returns Done, so the caller cannot
// tell it from a new registration. The identity must already be in r, since it is not computed
// here.
Store::Result SqlStore::Add(const Registration &r)
{
    if (!Ready())
        return Result::Lost;
    QSqlQuery q(db_);
    // A statement of its own commits when it succeeds.
    q.prepare("INSERT INTO registrations (game, name, mail, score, code, comment, time, identity) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
    // The values are bound by position, so this order must match the column list above.
    for (const QVariant &v : {QVariant(r.game), QVariant(r.name), QVariant(r.mail), QVariant(r.score),
                              QVariant(r.code), QVariant(r.comment), QVariant(r.time), QVariant(r.identity)})
        q.addBindValue(v);
    return q.exec() ? Result::Done : Failure(q.lastError());
}

Store::Result SqlStore::Games(qint64 after, int n, QList<qint64> &games)
{
    if (!Ready())
        return Result::Lost;
    QSqlQuery q(db_);
    // Pages by the last game seen, not by an offset. With games 3, 5 and 9 and n = 2, after = 0
    // gives 3 and 5, after = 5 gives 9, and after = 9 gives an empty list.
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
    // Equal scores go to the earlier time, compared as text, and then to the lower id, so the
    // order is the same on each call.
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
    // Cleared only once both statements have succeeded; after a failure the caller's list and
    // count are as they were.
    best.clear();
    while (q.next())
        best.append({q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toString(), q.value(3).toString()});
    // Counts every registration of the game, so it can be larger than the number of rows returned.
    all = count.value(0).toLongLong();
    return Result::Done;
}
