// Registrations through nginx (tools/nginx/ranking-load.conf) to
// ranking-server processes: two and one on a PostgreSQL database run here,
// and one on an SQLite file, in the same run, each commit on disk in both. Each round sends 1,000 at
// once, half of them repeats; printed are registrations per second (the
// median round) and the 99th percentile of the time from connecting to
// the answer, over all rounds.
#include "BenchSupport.h"
#include "LoadClient.h"
#include "NginxProcess.h"
#include "PostgresCluster.h"
#include "RankingServerProcess.h"
#include "ranking/RankingRequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {
constexpr int kAtOnce = 1000;
constexpr int kRounds = 5;

struct Figures {
    double perSecond = 0, p99Ms = 0, failed = 0;
};

// Figures for one setup: the servers start first because the nginx site is written from their
// ports, then each round adds one rate and its answers' latencies. A null clear leaves the
// database as it is.
Figures Run(const QString &db, int servers, const QString &dir, QSqlDatabase *clear)
{
    QDir().mkpath(dir + "/nginx");
    // Declared before nginx, so on return nginx is destroyed first and the servers it forwards to
    // after it.
    std::vector<std::unique_ptr<RankingServerProcess>> running;
    QList<quint16> ports;
    for (int i = 0; i < servers; ++i) {
        running.push_back(std::make_unique<RankingServerProcess>(
            db, dir + QString("/requests%1.raw").arg(i), QStringList{"--max-connections", "2048"}));
        ports << running.back()->port();
    }
    const quint16 port = FreePort();
    NginxProcess nginx(dir + "/nginx", NginxSite(PELNOR_NGINX_LOAD_CONF, port, ports), port, 2048);
    // All figures stay 0 when nginx does not come up, and the caller still prints them.
    if (!nginx.ready())
        return {};
    std::vector<double> rates, latencies;
    Figures f;
    for (int round = 0; round < kRounds; ++round) {
        QList<QByteArray> requests;
        for (int i = 0; i < kAtOnce / 2; ++i) {
            // The round is part of the name (b3-17), so a later round does not resend an earlier
            // one's registrations.
            const QByteArray name = "b" + QByteArray::number(round) + "-" + QByteArray::number(i);
            requests << RankingRequest({"127.0.0.1", 80},
                                       RankingBody({1 + i % 10, "", i, "C" + name}, name, name + "@x", "bench"));
            requests << requests.back();
        }
        // Started only after the requests are built, so building them is not timed.
        QElapsedTimer clock;
        clock.start();
        const std::vector<LoadAnswer> answers = RunLoad(port, requests, 120000);
        rates.push_back(kAtOnce / (clock.nsecsElapsed() / 1e9));
        for (const LoadAnswer &a : answers) {
            latencies.push_back(a.nanoseconds / 1e6);
            // Adds 1 for an answer without the success title; a repeat has to get that title too.
            f.failed += !a.bytes.contains("<TITLE>SUCCESS</TITLE>");
        }
    }
    // Every run sends the same names, so rows left in a shared database would turn the next run's
    // registrations into repeats.
    if (clear)
        QSqlQuery(*clear).exec("TRUNCATE registrations");
    std::sort(latencies.begin(), latencies.end());
    f.perSecond = Median(rates);
    // Needs the sorted order: of 5,000 latencies it takes index 4950, leaving 49 slower ones.
    f.p99Ms = latencies[static_cast<size_t>(latencies.size() * 0.99)];
    return f;
}

void Report(const std::string &name, const Figures &f)
{
    Print(name + "_registrations_per_s", f.perSecond, "/s");
    Print(name + "_p99", f.p99Ms, "ms");
    Print(name + "_not_success", f.failed, "answers");
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Each open connection takes a descriptor. The soft limit becomes 16384, or the hard limit if
    // lower, and child processes inherit it, so this precedes starting any.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 16384);
    setrlimit(RLIMIT_NOFILE, &files);
    if (NginxProcess::Executable().isEmpty()) {
        std::fprintf(stderr, "bench_ranking: nginx is not installed\n");
        return 0;
    }
    QTemporaryDir dir;
    if (!PostgresCluster::BinDir().isEmpty() && PostgresCluster::DriverInstalled()) {
        // Outlives the cluster, being declared before it.
        QTemporaryDir pg; // the database's user's own
        PostgresCluster cluster(pg.path(), true);
        if (cluster.ready()) {
            QSqlDatabase look = cluster.connection();
            Report("ranking_nginx_postgresql_2_servers", Run(cluster.uri(), 2, dir.filePath("two"), &look));
            Report("ranking_nginx_postgresql_1_server", Run(cluster.uri(), 1, dir.filePath("one"), &look));
        } else {
            std::fprintf(stderr, "bench_ranking: PostgreSQL did not start: %s\n", qPrintable(cluster.error()));
        }
    }
    // No clearing needed: this run alone uses the file, in a fresh temporary directory.
    Report("ranking_nginx_sqlite_1_server", Run(dir.filePath("ranking.db"), 1, dir.filePath("sqlite"), nullptr));
    return 0;
}
