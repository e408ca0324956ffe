// The ranking service past one process: ranking-server processes behind
// nginx (tools/nginx/ranking-load.conf), two on one PostgreSQL database and
// one on an SQLite file, under 1,000 registrations at once, half of them
// repeats; one of two servers killed with posts in flight; and the shipped
// site's limits (tools/nginx/ranking.conf) under a burst.
#include "LoadClient.h"
#include "NginxProcess.h"
#include "PostgresCluster.h"
#include "RankingServerProcess.h"
#include "ranking/RankingRequest.h"

#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/resource.h>

using Bytes = QByteArray;

namespace {
Bytes Post(int game, int score, const Bytes &name)
{
    return RankingRequest({"127.0.0.1", 80}, RankingBody({game, "", score, "C" + name}, name, name + "@x", "load"));
}

Bytes Title(const Bytes &answer)
{
    const qsizetype at = answer.indexOf("<TITLE>");
    return at < 0 ? Bytes() : answer.mid(at + 7, answer.indexOf("</TITLE>") - at - 7);
}
int Status(const Bytes &answer) { return answer.startsWith("HTTP/1.") ? answer.mid(9, 3).toInt() : 0; }
Bytes Body(const Bytes &answer) { return answer.mid(answer.indexOf("\r\n\r\n") + 4); }

Bytes Get(quint16 port)
{
    const std::vector<LoadAnswer> a = RunLoad(port, {"GET / HTTP/1.0\nHost: ranking\n\n"}, 10000);
    return a[0].bytes;
}
} // namespace

class TestRankingCluster : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void registrationsAtOnce_data();
    void registrationsAtOnce();
    void serverKilledInTheRun();
    void shippedLimitsRefuseABurst();

private:
    // The store for a row, and the servers on it behind nginx; false
    // (skipped) when something is not installed.
    bool Start(const QString &kind, int servers);
    qint64 Count(const QString &where = "true");

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<PostgresCluster> cluster_;
    QSqlDatabase look_;
    std::vector<std::unique_ptr<RankingServerProcess>> servers_;
    std::unique_ptr<NginxProcess> nginx_;
    quint16 port_ = 0;
};

void TestRankingCluster::initTestCase()
{
    // A thousand connections at once, each through nginx to a server.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 16384);
    setrlimit(RLIMIT_NOFILE, &files);
    QVERIFY2(files.rlim_cur >= 4096, "fewer than 4096 open files allowed");
}

void TestRankingCluster::init() { dir_ = std::make_unique<QTemporaryDir>(); }

void TestRankingCluster::cleanup()
{
    nginx_.reset();
    servers_.clear();
    look_ = {};
    QSqlDatabase::removeDatabase("sqlite");
    cluster_.reset();
    dir_.reset();
}

bool TestRankingCluster::Start(const QString &kind, int servers)
{
    if (NginxProcess::Executable().isEmpty())
        return false;
    QString db;
    if (kind == "postgresql") {
        if (PostgresCluster::BinDir().isEmpty() || !PostgresCluster::DriverInstalled())
            return false;
        cluster_ = std::make_unique<PostgresCluster>(dir_->path());
        if (!cluster_->ready())
            qFatal("PostgreSQL did not start: %s", qPrintable(cluster_->error()));
        db = cluster_->uri();
        look_ = cluster_->connection();
    } else {
        db = dir_->filePath("ranking.db");
        look_ = QSqlDatabase::addDatabase("QSQLITE", "sqlite");
        look_.setDatabaseName(db);
        look_.open();
    }
    QList<quint16> ports;
    for (int i = 0; i < servers; ++i) {
        servers_.push_back(std::make_unique<RankingServerProcess>(
            db, dir_->filePath(QString("requests%1.raw").arg(i)), QStringList{"--max-connections", "2048"}));
        ports << servers_.back()->port();
    }
    port_ = FreePort();
    QDir(dir_->path()).mkpath("nginx");
    // A thousand commits, each synced to a disk the test does not control,
    // may take longer than the site's wait for an answer: that wait is
    // not what is tested here.
    const Bytes site = NginxSite(PELNOR_NGINX_LOAD_CONF, port_, ports)
                           .replace("proxy_read_timeout 15s;", "proxy_read_timeout 120s;");
    nginx_ = std::make_unique<NginxProcess>(dir_->filePath("nginx"), site, port_, 2048);
    return true;
}

qint64 TestRankingCluster::Count(const QString &where)
{
    QSqlQuery q(look_);
    return q.exec("SELECT COUNT(*) FROM registrations WHERE " + where) && q.next() ? q.value(0).toLongLong() : -1;
}

void TestRankingCluster::registrationsAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("servers");
    QTest::newRow("postgresql, two servers") << "postgresql" << 2;
    QTest::newRow("sqlite, one server") << "sqlite" << 1;
}

// 500 registrations, each sent twice, all at once: every one answered
// SUCCESS, each stored exactly once, and every server shows the same page.
void TestRankingCluster::registrationsAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(int, servers);
    if (!Start(kind, servers))
        QSKIP("nginx, PostgreSQL or Qt's driver for it is not installed (scripts/setup installs them)");
    QVERIFY(nginx_->ready());
    QList<Bytes> requests;
    for (int i = 0; i < 500; ++i)
        requests << Post(1 + i % 5, i, "p" + Bytes::number(i));
    for (int i = 0; i < 500; ++i)
        requests.insert(2 * i + 1, requests[2 * i]); // its repeat right after it
    const std::vector<LoadAnswer> answers = RunLoad(port_, requests, 120000);
    for (qsizetype i = 0; i < qsizetype(answers.size()); ++i)
        QVERIFY2(Title(answers[i].bytes) == "SUCCESS", qPrintable(QString("%1: ").arg(i) + answers[i].bytes.left(300)));
    QCOMPARE(Count(), qint64(500));
    QCOMPARE(Count("comment = 'load'"), qint64(500));
    QSqlQuery q(look_);
    QVERIFY(q.exec("SELECT COUNT(DISTINCT name) FROM registrations") && q.next());
    QCOMPARE(q.value(0).toLongLong(), qint64(500));
    const Bytes page = Body(servers_[0]->page());
    QVERIFY(page.contains("<TD>p499</TD>"));
    for (const auto &s : servers_) {
        QVERIFY(s->record().contains("POST /~orvik/witch/ranking.cgi")); // each had its share
        QCOMPARE(Body(s->page()), page);
    }
    QCOMPARE(Body(Get(port_)), page);
}

// One of two servers stops answering with posts sent to it, then is killed:
// those posts get an error from nginx and are not stored, never a SUCCESS;
// the page goes on through the other server; a retry of each stores it once.
void TestRankingCluster::serverKilledInTheRun()
{
    if (!Start("postgresql", 2))
        QSKIP("nginx, PostgreSQL or Qt's driver for it is not installed (scripts/setup installs them)");
    QVERIFY(nginx_->ready());
    QCOMPARE(Title(RunLoad(port_, {Post(8, 1, "first")}, 10000)[0].bytes), Bytes("SUCCESS"));
    QList<Bytes> requests;
    for (int i = 0; i < 200; ++i)
        requests << Post(9, i, "k" + Bytes::number(i));
    // Pages asked for among the posts, some of them of the stopped server.
    const Bytes get = "GET / HTTP/1.0\nHost: ranking\n\n";
    for (int i = 0; i < 20; ++i)
        requests << get;
    const qint64 stopped = servers_[1]->pid();
    QCOMPARE(::kill(stopped, SIGSTOP), 0);
    int answered = 0;
    bool killed = false;
    const std::vector<LoadAnswer> answers = RunLoad(port_, requests, 60000, [&](qsizetype) {
        // Half are the running server's: those answered, the rest are in
        // flight to the stopped one.
        if (++answered == 50 && !killed) {
            killed = ::kill(stopped, SIGKILL) == 0;
        }
    });
    if (!killed) // fewer than 50 went to the running one
        QCOMPARE(::kill(stopped, SIGKILL), 0);
    QList<Bytes> again;
    int errors = 0;
    for (qsizetype i = 0; i < qsizetype(answers.size()); ++i) {
        const Bytes &a = answers[i].bytes;
        if (requests[i] == get) {
            QVERIFY2(Title(a) == "RANKING" && a.contains("<TD>first</TD>"), a.left(300).constData());
            continue;
        }
        const Bytes name = "'k" + Bytes::number(i) + "'";
        if (Title(a) == "SUCCESS") {
            QCOMPARE(Count("name = " + name), qint64(1)); // never a false SUCCESS
            continue;
        }
        ++errors;
        QVERIFY2(Status(a) >= 500 || a.isEmpty(), a.left(300).constData());
        QCOMPARE(Count("name = " + name), qint64(0));
        again << requests[i];
    }
    QVERIFY2(errors > 0, "no post was in flight to the killed server");
    qInfo("%d of %d posts answered with an error when their server was killed", errors, 200);
    // The page through nginx, again and again: from the one left.
    for (int i = 0; i < 10; ++i)
        QVERIFY(Get(port_).contains("<TD>first</TD>"));
    // The retries (and once more each) go to the one left and are stored once.
    again += again;
    for (const LoadAnswer &a : RunLoad(port_, again, 60000))
        QCOMPARE(Title(a.bytes), Bytes("SUCCESS"));
    QCOMPARE(Count("game = 9"), qint64(200));
    QCOMPARE(Count("game = 9 AND comment = 'load'"), qint64(200));
}

// The shipped site limits each address (limit_req, limit_conn): a burst
// past them from one address is refused 503 by nginx, and nothing refused
// is stored, nothing stored refused.
void TestRankingCluster::shippedLimitsRefuseABurst()
{
    if (NginxProcess::Executable().isEmpty())
        QSKIP("nginx is not installed (scripts/setup installs it)");
    const QString db = dir_->filePath("ranking.db");
    servers_.push_back(std::make_unique<RankingServerProcess>(db, dir_->filePath("requests.raw")));
    port_ = FreePort();
    QDir(dir_->path()).mkpath("nginx");
    nginx_ = std::make_unique<NginxProcess>(dir_->filePath("nginx"),
                                            NginxSite(PELNOR_NGINX_CONF, port_, {servers_[0]->port()}), port_, 256);
    QVERIFY(nginx_->ready());
    look_ = QSqlDatabase::addDatabase("QSQLITE", "sqlite");
    look_.setDatabaseName(db);
    QVERIFY(look_.open());
    QList<Bytes> requests;
    for (int i = 0; i < 120; ++i)
        requests << Post(4, i, "b" + Bytes::number(i));
    const std::vector<LoadAnswer> answers = RunLoad(port_, requests, 60000);
    int refused = 0, stored = 0;
    for (qsizetype i = 0; i < qsizetype(answers.size()); ++i) {
        const Bytes &a = answers[i].bytes;
        const qint64 rows = Count("name = 'b" + QString::number(i) + "'");
        if (Title(a) == "SUCCESS") {
            ++stored;
            QCOMPARE(rows, qint64(1));
        } else {
            ++refused;
            QVERIFY2(Status(a) == 503, a.left(300).constData());
            QVERIFY(!a.contains("SUCCESS"));
            QCOMPARE(rows, qint64(0));
        }
    }
    QVERIFY2(refused > 0 && stored > 0, qPrintable(QString("%1 stored, %2 refused").arg(stored).arg(refused)));
    qInfo("%d of a burst of %d stored, %d refused by nginx", stored, int(requests.size()), refused);
    QCOMPARE(Count(), qint64(stored));
}

QTEST_MAIN(TestRankingCluster)
#include "tst_ranking_cluster.moc"
