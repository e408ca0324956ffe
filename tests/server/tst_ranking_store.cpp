// The ranking server's two stores, an SQLite file and a PostgreSQL
// database run by the test: the same table and identity made at the first
// start, a repeat stored once however long its texts, the same
// registrations taken; PostgreSQL's lost connection answered and made
// again; a password never taken on the command line.
#include "NginxProcess.h"
#include "PostgresCluster.h"
#include "RankingServerProcess.h"
#include "ranking/RankingRequest.h"

#include <QCryptographicHash>
#include <QSqlQuery>
#include <QtEndian>
#include <QSqlRecord>
#include <QTemporaryDir>

using Bytes = QByteArray;

namespace {
Bytes Post(const Bytes &body) { return RankingRequest({"127.0.0.1", 80}, body); }

// Letters that do not compress (an index entry would hold compressed
// repetitions), the same for the same seed.
Bytes Noise(qsizetype n, quint32 seed)
{
    Bytes text(n, 'a');
    for (char &c : text) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>('a' + (seed >> 24) % 26);
    }
    return text;
}

// A registration's identity as servers before the scheme's version made
// it: from the stored texts in UTF-8.
Bytes EarlierIdentity(const QStringList &row)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString &part : row) {
        const Bytes bytes = part.toUtf8();
        const quint32 size = qToBigEndian(static_cast<quint32>(bytes.size()));
        digest.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        digest.addData(bytes);
    }
    return digest.result();
}

Bytes Title(const Bytes &answer)
{
    const qsizetype at = answer.indexOf("<TITLE>");
    return at < 0 ? Bytes() : answer.mid(at + 7, answer.indexOf("</TITLE>") - at - 7);
}
} // namespace

class TestRankingStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sameRulesInBothStores_data();
    void sameRulesInBothStores();
    void earlierIdentitiesMadeAgain_data();
    void earlierIdentitiesMadeAgain();
    void lostConnectionAnswered();
    void frozenDatabaseAnswered_data();
    void frozenDatabaseAnswered();
    void passwordNeverTaken_data();
    void passwordNeverTaken();

private:
    // The store a test row names: its --db and a connection of the test's
    // own to look at it. Skips when PostgreSQL is not installed.
    bool Open(const QString &kind, QString &db, QSqlDatabase &look);
    QStringList Select(QSqlDatabase &look, const QString &sql);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<PostgresCluster> cluster_;
};

void TestRankingStore::init() { dir_ = std::make_unique<QTemporaryDir>(); }

void TestRankingStore::cleanup()
{
    if (cluster_ && cluster_->ready())
        cluster_->signalAll(SIGCONT); // a test that failed with it stopped
    cluster_.reset();
    QSqlDatabase::removeDatabase("sqlite");
    dir_.reset();
}

bool TestRankingStore::Open(const QString &kind, QString &db, QSqlDatabase &look)
{
    if (kind == "sqlite") {
        db = dir_->filePath("ranking.db");
        look = QSqlDatabase::addDatabase("QSQLITE", "sqlite");
        look.setDatabaseName(db);
        return true;
    }
    if (PostgresCluster::BinDir().isEmpty() || !PostgresCluster::DriverInstalled())
        return false;
    cluster_ = std::make_unique<PostgresCluster>(dir_->path());
    db = cluster_->uri();
    if (cluster_->ready())
        look = cluster_->connection();
    return true;
}

QStringList TestRankingStore::Select(QSqlDatabase &look, const QString &sql)
{
    if (!look.isOpen())
        look.open();
    QSqlQuery q(look);
    if (!q.exec(sql))
        return {"error: " + q.lastError().text()};
    QStringList rows;
    while (q.next()) {
        QStringList columns;
        for (int i = 0; i < q.record().count(); ++i)
            columns << q.value(i).toString();
        rows << columns.join('|');
    }
    return rows;
}

void TestRankingStore::sameRulesInBothStores_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

void TestRankingStore::sameRulesInBothStores()
{
    QFETCH(QString, kind);
    QString db;
    QSqlDatabase look;
    if (!Open(kind, db, look))
        QSKIP("PostgreSQL or Qt's driver for it is not installed (scripts/setup installs them)");
    if (cluster_)
        QVERIFY2(cluster_->ready(), qPrintable(cluster_->error()));
    RankingServerProcess server(db, dir_->filePath("requests.raw"));
    QVERIFY(server.port() != 0);
    // Made at the first start, before any registration.
    QCOMPARE(Select(look, "SELECT COUNT(*) FROM registrations"), QStringList{"0"});

    // Texts far past what an index entry holds: the digest is the identity.
    const Bytes longName = Noise(20000, 1), longMail = Noise(20000, 2), longCode = Noise(20000, 3);
    const Bytes big = RankingBody({7, "", 100, longCode}, longName, longMail, "long");
    QVERIFY(big.size() < 64 * 1024);
    const struct {
        Bytes body, title;
    } posts[] = {
        {RankingBody({7, "", 100, "AB"}, "Taro", "t@x", "first"), "SUCCESS"},
        {RankingBody({7, "", 100, "AB"}, "Taro", "t@x", "again"), "SUCCESS"}, // a repeat
        {RankingBody({7, "", 100, "AC"}, "Taro", "t@x", "other code"), "SUCCESS"},
        {RankingBody({7, "", 90, "AB"}, "\x83\x5e\x83\x8d\x83\x45", "", "\x93\xfa\x96\x7b"), "SUCCESS"},
        {big, "SUCCESS"},
        {big, "SUCCESS"},
        {"game=7&score=5&name=a%00b", "ERROR"}, // no NUL in either store
        {"game=0&score=5&name=x", "ERROR"},
    };
    for (const auto &p : posts)
        QCOMPARE(Title(server.exchange(Post(p.body))), p.title);
    QCOMPARE(Select(look, "SELECT game, score, code, comment FROM registrations ORDER BY id"),
             (QStringList{"7|100|AB|first", "7|100|AC|other code", "7|90|AB|日本", "7|100|" + longCode + "|long"}));
    QCOMPARE(Select(look, "SELECT name FROM registrations WHERE score = 90"), QStringList{"タロウ"});
    // The identity is held by the database itself, for every server on it.
    QVERIFY(Select(look, "INSERT INTO registrations (game, score, identity) SELECT game, score, identity "
                         "FROM registrations WHERE comment = 'first'")
                .value(0)
                .startsWith("error: "));
    const Bytes page = server.page();
    QVERIFY(page.contains("<TD>1</TD><TD>Taro</TD><TD>100</TD><TD>first</TD>"));
    QVERIFY(page.contains("<TD>タロウ</TD><TD>90</TD><TD>日本</TD>"));
    QVERIFY(!page.contains("t@x"));

    // A second start finds it all ready and takes the same repeats.
    RankingServerProcess again(db, dir_->filePath("again.raw"));
    QCOMPARE(Title(again.exchange(Post(big))), Bytes("SUCCESS"));
    QCOMPARE(Select(look, "SELECT COUNT(*) FROM registrations"), QStringList{"4"});
}

void TestRankingStore::earlierIdentitiesMadeAgain_data() { sameRulesInBothStores_data(); }

// A store that a server of the earlier identity scheme wrote: its
// identities are made again at start from the stored texts in Shift-JIS,
// so that a registration sent again is still a repeat. Two rows the stored
// texts no longer tell apart ("?" and a byte shown as U+FFFD) both stay.
void TestRankingStore::earlierIdentitiesMadeAgain()
{
    QFETCH(QString, kind);
    QString db;
    QSqlDatabase look;
    if (!Open(kind, db, look))
        QSKIP("PostgreSQL or Qt's driver for it is not installed (scripts/setup installs them)");
    const Bytes taro = Post(RankingBody({5, "", 10, "AB"}, "\x83\x5e\x83\x8d\x83\x45", "t@x", "")); // タロウ
    const Bytes question = Post(RankingBody({5, "", 10, "X"}, "?", "", "question mark"));
    const Bytes unknown = Post(RankingBody({5, "", 10, "X"}, "\xff", "", "unknown byte"));
    {
        RankingServerProcess earlier(db, dir_->filePath("earlier.raw"));
        QVERIFY2(earlier.port() != 0, qPrintable(cluster_ ? cluster_->error() : QString()));
        for (const Bytes &post : {taro, question, unknown})
            QCOMPARE(Title(earlier.exchange(post)), Bytes("SUCCESS"));
    }
    // As the earlier server left it.
    QVERIFY(Select(look, "DROP TABLE IF EXISTS identity_scheme").isEmpty());
    for (const QString &row : Select(look, "SELECT id, game, name, mail, score, code FROM registrations")) {
        QStringList parts = row.split('|');
        const QString id = parts.takeFirst();
        QSqlQuery q(look);
        q.prepare("UPDATE registrations SET identity = ? WHERE id = ?");
        q.addBindValue(EarlierIdentity(parts));
        q.addBindValue(id.toLongLong());
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    }

    RankingServerProcess server(db, dir_->filePath("requests.raw"), {}, 0, RankingServerProcess::Errors::Kept);
    QVERIFY(server.port() != 0);
    QCOMPARE(Title(server.exchange(taro)), Bytes("SUCCESS"));
    QCOMPARE(Title(server.exchange(question)), Bytes("SUCCESS"));
    QCOMPARE(Select(look, "SELECT name, comment FROM registrations ORDER BY id"),
             (QStringList{"タロウ|", "?|question mark", "\uFFFD|unknown byte"}));
    QVERIFY2(server.errors().contains("the identities of 3 registrations made again for version 2, 1 of them "
                                      "kept apart"),
             server.errors().constData());
    RankingServerProcess again(db, dir_->filePath("again.raw"), {}, 0, RankingServerProcess::Errors::Kept);
    QCOMPARE(Title(again.exchange(taro)), Bytes("SUCCESS"));
    QCOMPARE(again.errors(), Bytes());
    QCOMPARE(Select(look, "SELECT COUNT(*) FROM registrations"), QStringList{"3"});
}

// The database ends the server's connection: the request then is answered
// 503 "ERROR" and not stored, the next one connects again and is stored,
// its retry once.
void TestRankingStore::lostConnectionAnswered()
{
    QString db;
    QSqlDatabase look;
    if (!Open("postgresql", db, look))
        QSKIP("PostgreSQL or Qt's driver for it is not installed (scripts/setup installs them)");
    QVERIFY2(cluster_->ready(), qPrintable(cluster_->error()));
    RankingServerProcess server(db, dir_->filePath("requests.raw"), {}, 0, RankingServerProcess::Errors::Kept);
    QVERIFY(server.port() != 0);
    const Bytes first = Post(RankingBody({3, "", 10, "c"}, "Taro", "t@x", ""));
    const Bytes second = Post(RankingBody({3, "", 20, "c"}, "Jiro", "j@x", ""));
    QCOMPARE(Title(server.exchange(first)), Bytes("SUCCESS"));
    QCOMPARE(cluster_->terminateOthers(), 1);
    const Bytes lost = server.exchange(second);
    QVERIFY2(lost.startsWith("HTTP/1.0 503 "), lost.constData());
    QCOMPARE(Title(lost), Bytes("ERROR"));
    QCOMPARE(Select(look, "SELECT name FROM registrations ORDER BY id"), QStringList{"Taro"});
    QCOMPARE(Title(server.exchange(second)), Bytes("SUCCESS"));
    QCOMPARE(Title(server.exchange(second)), Bytes("SUCCESS"));
    QCOMPARE(Select(look, "SELECT name FROM registrations ORDER BY id"), (QStringList{"Taro", "Jiro"}));
    // The page too is answered so while the connection is gone.
    QCOMPARE(cluster_->terminateOthers(), 1);
    QVERIFY(server.page().startsWith("HTTP/1.0 503 "));
    QVERIFY(server.page().contains("<TD>Jiro</TD>"));
    QTRY_VERIFY2_WITH_TIMEOUT(server.errors().contains("connected to the database again"),
                              server.errors().constData(), 5000);
    QVERIFY(server.errors().contains("database connection is lost"));
    QVERIFY(!server.errors().contains("postgresql://"));
}

void TestRankingStore::frozenDatabaseAnswered_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("over its socket") << false;
    QTest::newRow("over TCP") << true;
}

// The database's processes are stopped with the server's connection open:
// a request waits for it only until the deadline and is answered 503
// "ERROR", the next ones at once; once it goes on, so do the requests, and
// a registration sent again is stored once.
void TestRankingStore::frozenDatabaseAnswered()
{
    QFETCH(bool, tcp);
    if (PostgresCluster::BinDir().isEmpty() || !PostgresCluster::DriverInstalled())
        QSKIP("PostgreSQL or Qt's driver for it is not installed (scripts/setup installs them)");
    cluster_ = std::make_unique<PostgresCluster>(dir_->path(), false, tcp ? FreePort() : 0);
    QVERIFY2(cluster_->ready(), qPrintable(cluster_->error()));
    QSqlDatabase look = cluster_->connection();
    RankingServerProcess server(tcp ? cluster_->tcpUri() : cluster_->uri(), dir_->filePath("requests.raw"),
                                {"--db-deadline-ms", "1000"}, 0, RankingServerProcess::Errors::Kept);
    QVERIFY(server.port() != 0);
    const Bytes first = Post(RankingBody({3, "", 10, "c"}, "Taro", "t@x", ""));
    const Bytes second = Post(RankingBody({3, "", 20, "c"}, "Jiro", "j@x", ""));
    QCOMPARE(Title(server.exchange(first)), Bytes("SUCCESS"));

    QVERIFY(cluster_->signalAll(SIGSTOP));
    const Bytes late = server.exchange(second);
    QVERIFY2(late.startsWith("HTTP/1.0 503 ") && Title(late) == "ERROR", late.constData());
    const Bytes page = server.page(); // the call above is still out
    QVERIFY2(page.startsWith("HTTP/1.0 503 ") && Title(page) == "ERROR", page.constData());
    QVERIFY(cluster_->signalAll(SIGCONT));

    QTRY_COMPARE_WITH_TIMEOUT(Title(server.exchange(second)), Bytes("SUCCESS"), 10000);
    QCOMPARE(Title(server.exchange(second)), Bytes("SUCCESS"));
    QCOMPARE(Select(look, "SELECT name FROM registrations ORDER BY id"), (QStringList{"Taro", "Jiro"}));
    QVERIFY(server.page().contains("<TD>Jiro</TD>"));
    QTRY_VERIFY2_WITH_TIMEOUT(server.errors().contains("the database answers again"), server.errors().constData(),
                              5000);
    QVERIFY(server.errors().contains("the database did not answer within 1000 ms"));
}

void TestRankingStore::passwordNeverTaken_data()
{
    QTest::addColumn<QString>("uri");
    QTest::newRow("in the authority") << "postgresql://taro:Secret42@localhost/ranking";
    QTest::newRow("as a parameter") << "postgresql://taro@localhost/ranking?password=Secret42";
    QTest::newRow("with a socket") << "postgres://taro:Secret42@/ranking?host=/run/postgresql";
}

// A URI with a password is refused before anything connects, and neither
// the password nor the URI is repeated.
void TestRankingStore::passwordNeverTaken()
{
    QFETCH(QString, uri);
    QProcess p;
    p.start(PELNOR_RANKING_SERVER, {"--port", "0", "--db", uri});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    const Bytes told = p.readAllStandardError() + p.readAllStandardOutput();
    QVERIFY2(told.contains(".pgpass"), told.constData());
    QVERIFY(!told.contains("Secret42"));
    QVERIFY(!told.contains("taro"));
}

QTEST_MAIN(TestRankingStore)
#include "tst_ranking_store.moc"
