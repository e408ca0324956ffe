#pragma once
// Where the ranking server keeps its registrations, behind one small
// interface: an SQLite file, or a PostgreSQL database that several servers
// share. The table and a registration's unique identity are the same in
// both.
#include "tools/ranking_server/Page.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <optional>

struct Registration {
    qint64 game = 0, score = 0;
    QString name, mail, code, comment, time;
    QByteArray identity; // see Identity()
};

// The version of the identity scheme. Servers of different versions do not
// take each other's repeats for repeats; a store written by an earlier one
// has its identities made again when a server starts on it.
inline constexpr int kIdentityScheme = 2;

// A registration's unique identity: a digest of the scheme's version, the
// game, the score, and the name, e-mail address and score code as the bytes
// received. A code from a score file may hold any byte, and bytes that are
// not Shift-JIS all decode to U+FFFD: registrations that differ only there
// are still different registrations.
QByteArray Identity(qint64 game, qint64 score, const QByteArray &name, const QByteArray &mail,
                    const QByteArray &code);

class Store {
public:
    // Busy: locked, worth a short wait; Lost: the connection to the database
    // is gone (it is made again for the next request); Failed: anything else.
    enum class Result { Done, Busy, Lost, Failed };

    virtual ~Store() = default;
    // Stores a registration; a repeat (the same identity) is done too, and
    // leaves the first row as it is. Done only once it is committed.
    virtual Result Add(const Registration &r) = 0;
    // The first `n` games with registrations after `after`, in order.
    virtual Result Games(qint64 after, int n, QList<qint64> &games) = 0;
    // A game's best `rows` rows and how many it has in all.
    virtual Result Best(qint64 game, int rows, QList<RankedRow> &best, qint64 &all) = 0;
    // What went wrong last, for the page and the log.
    QString error() const { return error_; }

protected:
    QString error_;
};

// Opens and prepares the store `db` names: a PostgreSQL connection URI
// (postgresql://user@host:port/dbname, ?host=folder for a Unix socket),
// each call bounded by `deadlineMs`, or an SQLite file path. Null, with the
// reason in `why`, when it cannot.
std::unique_ptr<Store> OpenStore(const QString &db, int deadlineMs, QString &why);

// Creates a file that only its owner can read (the database and the record
// hold the players' e-mail addresses); an existing one is left as it is.
bool CreatePrivate(const QString &path);
