// ranking-server: a small ranking server for Pelnor's registrations, for
// users who run their own, for the demo and for the tests.
//
// It listens on 127.0.0.1 by default, takes the program's form post on
// /~orvik/witch/ranking.cgi (CR LF or bare LF lines, Shift-JIS percent-encoding,
// Content-length), stores each good registration in an SQLite file or a
// PostgreSQL database (which several servers can share) and answers a page
// titled "SUCCESS" once it is committed; a repeat of one stored already
// (the same game, name, e-mail, score and score code) is answered so as
// well and not stored again, the first row kept as it is. A bad one gets a
// page with another title and is not stored. GET / shows the rankings, the
// list of games linking to a table for each, best first, without the
// e-mail addresses.
//
// It must hold when a client is hostile, so everything a connection can
// cost is bounded:
// - memory: a connection reads only while its request comes in and keeps
//   at most a head and a body (more waits in the kernel, which holds the
//   sender back), and the page goes out a game at a time as the client
//   takes it;
// - time: a request has a deadline from accept to the end of its body,
//   silence is limited in both directions (an answer is timed by its bytes
//   going out), and a locked database is waited for with short retries on
//   the event loop, never by blocking it; PostgreSQL is called on a thread
//   of its own, and a call it does not answer within a few seconds (a
//   stopped server, a cut network) is answered 503 without it;
// - connections: they are capped below the descriptor limit (raised to its
//   hard limit at start). At the cap (or
//   when accept runs out of descriptors) the oldest connection still
//   sending its request makes room; when none can, accepting pauses until
//   a connection ends.
// One request per connection, then close, as HTTP/1.0 does. The limits
// have command-line options so that tests can use small values.
#include "platform/text/ShiftJis.h"
#include "tools/ranking_server/Limits.h"
#include "tools/ranking_server/Server.h"
#include "tools/ranking_server/Store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>

#include <climits>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription("A ranking server for Pelnor.");
    args.addHelpOption();
    const auto number = [](const char *name, const char *what, int value) {
        return QCommandLineOption(name, QString::fromUtf8(what) + " (default " + QString::number(value) + ").",
                                  "n", QString::number(value));
    };
    const Limits defaults;
    args.addOption({"listen", "Address to listen on (default 127.0.0.1).", "address", "127.0.0.1"});
    args.addOption({"port", "TCP port (0 picks a free one).", "port", "0"});
    args.addOption({"db",
                    "SQLite database file (default: in memory), or a PostgreSQL connection URI, "
                    "postgresql://user@host:port/dbname (?host=FOLDER for a Unix socket); its password goes in "
                    "~/.pgpass or PGPASSFILE, never here.",
                    "db", ":memory:"});
    args.addOption({"record", "Append the raw bytes of every request to this file.", "file"});
    args.addOption(number("max-connections", "Connections open at once; lowered, with a line saying so, "
                                             "where the descriptor limit leaves less room",
                          defaults.maxConnections));
    args.addOption(number("request-deadline-ms", "Time from accept to the end of a request's body",
                          defaults.requestDeadlineMs));
    args.addOption(number("idle-ms", "Silence allowed on a connection, either direction", defaults.idleMs));
    args.addOption(number("busy-wait-ms", "How long a request waits for a locked database", defaults.busyWaitMs));
    args.addOption(number("db-deadline-ms", "How long a request waits for PostgreSQL to answer",
                          defaults.dbDeadlineMs));
    args.addOption(number("page-rows", "Entries of each game on the ranking page", defaults.pageRows));
    args.addOption(number("page-text-chars", "Names and comments on the page shortened to this",
                          defaults.pageTextChars));
    args.process(app);

    bool ok = false;
    const uint port = args.value("port").toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "ranking-server: bad --port\n");
        return 2;
    }
    QHostAddress address;
    if (!address.setAddress(args.value("listen"))) {
        std::fprintf(stderr, "ranking-server: bad --listen address\n");
        return 2;
    }
    Limits limits;
    const std::pair<const char *, int *> numbers[] = {{"max-connections", &limits.maxConnections},
                                                      {"request-deadline-ms", &limits.requestDeadlineMs},
                                                      {"idle-ms", &limits.idleMs},
                                                      {"busy-wait-ms", &limits.busyWaitMs},
                                                      {"db-deadline-ms", &limits.dbDeadlineMs},
                                                      {"page-rows", &limits.pageRows},
                                                      {"page-text-chars", &limits.pageTextChars}};
    for (auto [name, value] : numbers) {
        *value = args.value(name).toInt(&ok);
        if (!ok || *value < (value == &limits.busyWaitMs ? 0 : 1)) {
            std::fprintf(stderr, "ranking-server: bad --%s\n", name);
            return 2;
        }
    }
    // The descriptors a server may use: the most it is allowed. A cap that
    // does not fit under them is lowered rather than refused, so that a
    // client can never run the server out of them.
    rlimit files{};
    const bool limited = getrlimit(RLIMIT_NOFILE, &files) == 0;
    if (limited && files.rlim_cur < files.rlim_max && files.rlim_max != RLIM_INFINITY) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    if (limited && files.rlim_cur != RLIM_INFINITY) {
        const int allowed = static_cast<int>(std::min<rlim_t>(files.rlim_cur, INT_MAX));
        const int room = std::max(1, allowed - kReservedFiles);
        if (limits.maxConnections > room && args.isSet("max-connections"))
            std::fprintf(stderr, "ranking-server: --max-connections %d lowered to %d, as %d open files are allowed\n",
                         limits.maxConnections, room, allowed);
        limits.maxConnections = std::min(limits.maxConnections, room);
    }
    // The Shift-JIS converter is made now: made on a request's first use,
    // it would need a descriptor just when the connections hold them all.
    try {
        SjisToQString("");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ranking-server: %s\n", e.what());
        return 2;
    }

    QString why;
    const std::unique_ptr<Store> store = OpenStore(args.value("db"), limits.dbDeadlineMs, why);
    if (!store) {
        std::fprintf(stderr, "ranking-server: %s\n", qPrintable(why));
        return 2;
    }
    std::unique_ptr<QFile> record;
    if (args.isSet("record")) {
        record = std::make_unique<QFile>(args.value("record"));
        if (!CreatePrivate(record->fileName()) || !record->open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "ranking-server: cannot open %s\n", qPrintable(args.value("record")));
            return 2;
        }
    }
    Server server(limits, *store, record.get());
    if (!server.Listen(address, static_cast<quint16>(port))) {
        std::fprintf(stderr, "ranking-server: %s\n", qPrintable(server.Error()));
        return 2;
    }
    std::printf("%u\n", server.Port());
    std::fflush(stdout);
    return app.exec();
}
