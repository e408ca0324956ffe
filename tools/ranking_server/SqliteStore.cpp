// The store in an SQLite file, for one server. A locked file is waited for
// by the connection on the event loop, never by blocking it.
#include "tools/ranking_server/SqlStore.h"

#include <QFile>
#include <QSqlQuery>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The table of registrations. A registration's identity (game, name,
// e-mail, score and score code) is unique, so that a repeat is stored
// once; its text is never NULL, as NULLs never collide.
QString CreateTable(const QString &table)
{
    return "CREATE TABLE IF NOT EXISTS " + table +
           " (id INTEGER PRIMARY KEY, game INTEGER NOT NULL, name TEXT NOT NULL DEFAULT '', "
           "mail TEXT NOT NULL DEFAULT '', score INTEGER NOT NULL, code TEXT NOT NULL DEFAULT '', "
           "comment TEXT NOT NULL DEFAULT '', time TEXT NOT NULL DEFAULT '')";
}
QString CreateIdentity(const QString &table)
{
    return "CREATE UNIQUE INDEX IF NOT EXISTS registration_identity ON " + table +
           " (game, name, mail, score, code)";
}

// Makes the table ready; one that earlier servers wrote, with NULLs and
// repeats, is rebuilt first, keeping the first (lowest id) of each
// identity, and the number merged is told. The error text, empty when
// ready.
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
    // Only SQLite files were written before the identity.
    const QString written = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'registrations'";
    const QString current =
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'registration_identity'";
    if (number(written) == 1 && number(current) == 0) {
        // Under the write lock, looked at again: two servers started at
        // once rebuild it once.
        qint64 before = -1, kept = -1;
        if (run("BEGIN IMMEDIATE") && number(current) == 0) {
            before = number("SELECT COUNT(*) FROM registrations");
            // In id order, the first of each identity goes in and its
            // repeats find it there.
            run(CreateTable("registrations_merged"));
            run(CreateIdentity("registrations_merged"));
            run("INSERT INTO registrations_merged (id, game, name, mail, score, code, comment, time) "
                "SELECT id, game, COALESCE(name, ''), COALESCE(mail, ''), score, COALESCE(code, ''), "
                "COALESCE(comment, ''), COALESCE(time, '') FROM registrations WHERE true ORDER BY id "
                "ON CONFLICT DO NOTHING");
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
    run(CreateTable("registrations"));
    run(CreateIdentity("registrations"));
    run("CREATE INDEX IF NOT EXISTS ranking ON registrations (game, score DESC, time, id)");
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
    if (!CreatePrivate(path) || !db.open()) {
        why = "cannot open " + path + " " + db.lastError().text();
        return nullptr;
    }
    why = PrepareStore(db);
    if (!why.isEmpty())
        return nullptr;
    return std::make_unique<SqliteStore>(db);
}
