// The store in an SQLite file, for one server. A locked file is waited for
// by the connection on the event loop, never by blocking it.
#include "tools/ranking_server/SqlStore.h"

#include <QFile>
#include <QSqlQuery>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kId = QStringLiteral("INTEGER PRIMARY KEY");

// Makes the table ready; one that earlier servers wrote (without the
// digest, perhaps with NULLs and repeats) is rebuilt first, keeping the
// first (lowest id) of each identity, and the number merged is told. The
// error text, empty when ready.
QString PrepareStore(QSqlDatabase &db)
{
    QSqlQuery q(db);
    QString why;
    const auto run = [&](const QString &sql) {
        if (why.isEmpty() && !q.exec(sql))
            why = q.lastError().text();
        return why.isEmpty();
    };
    const auto number = [&](const QString &sql) { return run(sql) && q.next() ? q.value(0).toLongLong() : -1; };
    const QString written = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'registrations'";
    const QString current = "SELECT COUNT(*) FROM pragma_table_info('registrations') WHERE name = 'identity'";
    if (number(written) == 1 && number(current) == 0) {
        // Under the write lock, looked at again: two servers started at
        // once rebuild it once.
        qint64 before = -1, kept = -1;
        if (run("BEGIN IMMEDIATE") && number(current) == 0) {
            before = number("SELECT COUNT(*) FROM registrations");
            // In id order, the first of each identity goes in and its
            // repeats find it there.
            run(CreateTable("registrations_merged", kId, "BLOB"));
            run(CreateIdentity("registrations_merged"));
            QSqlQuery rows(db), add(db);
            add.prepare("INSERT INTO registrations_merged (id, game, name, mail, score, code, comment, time, "
                        "identity) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
            if (why.isEmpty() && !rows.exec("SELECT id, game, COALESCE(name, ''), COALESCE(mail, ''), score, "
                                            "COALESCE(code, ''), COALESCE(comment, ''), COALESCE(time, '') "
                                            "FROM registrations ORDER BY id"))
                why = rows.lastError().text();
            while (why.isEmpty() && rows.next()) {
                const Registration r{rows.value(1).toLongLong(), rows.value(4).toLongLong(), rows.value(2).toString(),
                                     rows.value(3).toString(),   rows.value(5).toString(),    rows.value(6).toString(),
                                     rows.value(7).toString(),  {}};
                for (const QVariant &v : {rows.value(0), QVariant(r.game), QVariant(r.name), QVariant(r.mail),
                                          QVariant(r.score), QVariant(r.code), QVariant(r.comment), QVariant(r.time),
                                          QVariant(IdentityOfStored(r))})
                    add.addBindValue(v);
                if (!add.exec())
                    why = add.lastError().text();
            }
            kept = number("SELECT COUNT(*) FROM registrations_merged");
            run("DROP TABLE registrations");
            run("ALTER TABLE registrations_merged RENAME TO registrations");
        }
        if (!run("COMMIT")) {
            q.exec("ROLLBACK");
            return why;
        }
        if (before >= 0)
            std::fprintf(stderr, "ranking-server: %lld repeated registrations merged into the first of each, "
                                 "%lld kept\n", before - kept, kept);
    }
    run(CreateTable("registrations", kId, "BLOB"));
    run(CreateIdentity("registrations"));
    run(CreateRanking());
    run(CreateScheme());
    // Looked at again under the write lock, as above.
    if (why.isEmpty() && StoredScheme(db) != kIdentityScheme && run("BEGIN IMMEDIATE")) {
        why = UpgradeIdentities(db);
        if (!why.isEmpty() || !run("COMMIT")) {
            q.exec("ROLLBACK");
            return why;
        }
    }
    return why;
}

class SqliteStore : public SqlStore {
public:
    using SqlStore::SqlStore;

protected:
    Result Failure(const QSqlError &e) override
    {
        error_ = e.text();
        const int code = e.nativeErrorCode().toInt() & 0xff;
        return code == 5 /* SQLITE_BUSY */ || code == 6 /* SQLITE_LOCKED */ ? Result::Busy : Result::Failed;
    }
};

} // namespace

bool CreatePrivate(const QString &path)
{
    if (path.isEmpty() || path == ":memory:" || QFile::exists(path))
        return true;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::unique_ptr<Store> OpenSqliteStore(const QString &path, QString &why)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "store");
    db.setDatabaseName(path);
    // Never block the one thread on a lock: a busy database is retried on
    // the event loop.
    db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=0");
    if (!CreatePrivate(path)) {
        // The file is made here, so the reason is the system's, not SQLite's.
        why = "cannot open " + path + ": " + QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    if (!db.open()) {
        why = "cannot open " + path + ": " + db.lastError().text();
        return nullptr;
    }
    why = PrepareStore(db);
    if (!why.isEmpty())
        return nullptr;
    return std::make_unique<SqliteStore>(db);
}
