// The local ranking server: good registrations stored and shown, bad ones
// refused and not stored, the raw record, and inputs it must survive.
#include "RankingServerProcess.h"
#include "ranking/Unit4.h"

#include <QTemporaryDir>
#include <QTest>

using Bytes = QByteArray;

namespace {
using ServerProcess = RankingServerProcess;

// Uses the client's own request builder, so the server is tested with the bytes the dialog sends.
// The address only fills the Host line; ServerProcess makes the connection.
Bytes Post(const Bytes &body)
{
    return RankingRequest({"127.0.0.1", 80}, body);
}
} // namespace

// Runs the server as a separate process and judges it from outside: by the title of its answer,
// the page it serves and the raw record file. Each case and data row starts with an empty
// directory, so the server finds no earlier registrations unless the case stored them itself.
class TestRankingServer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void goodPostIsStoredAndShown();
    void refused_data();
    void refused();
    void recordHoldsTheRawBytes();
    void survivesHostileInput();
    void keptAcrossRestarts();

private:
    // Held by pointer so that init() can put a fresh directory in its place for each run.
    std::unique_ptr<QTemporaryDir> dir_;
    QString db() const { return dir_->filePath("ranking.db"); }
    QString record() const { return dir_->filePath("requests.raw"); }
};

// The assignment destroys the previous QTemporaryDir, which deletes that directory with its
// database and record.
void TestRankingServer::init() { dir_ = std::make_unique<QTemporaryDir>(); }

void TestRankingServer::goodPostIsStoredAndShown()
{
    ServerProcess server(db(), record());
    QVERIFY(server.port() != 0);
    TScoreFile s {12, "", 3000, "AB12"};
    // 花子, a comment with markup, and an address that must never show.
    const Bytes answer = server.exchange(Post(RankingBody(s, "\x89\xd4\x8e\x71", "hana@example.org",
                                                          "<b>\x83\x65\x83\x58\x83\x67</b>")));
    QVERIFY2(answer.startsWith("HTTP/1.0 200"), answer.constData());
    QCOMPARE(PageTitle(answer), Bytes("SUCCESS"));
    // The higher score is registered second, so the order checked below cannot come from the order
    // of arrival.
    QCOMPARE(PageTitle(server.exchange(Post(RankingBody({12, "", 5000, "X"}, "Taro", "t@x", "")))),
             Bytes("SUCCESS"));
    // Empty name, mail, code and comment are accepted, and so is a negative score; only game and
    // score have to be numbers.
    QCOMPARE(PageTitle(server.exchange(Post(RankingBody({7, "", -5, ""}, "", "", "")))), Bytes("SUCCESS"));

    // The name went out in Shift-JIS and is looked for in UTF-8, so the server has to convert it
    // on the way.
    const QString page = QString::fromUtf8(server.page());
    QVERIFY(page.contains(QStringLiteral("花子")));
    QVERIFY(page.contains(QStringLiteral("&lt;b&gt;テスト&lt;/b&gt;")));
    QVERIFY(!page.contains(QStringLiteral("<b>")));
    QVERIFY(!page.contains(QStringLiteral("hana@example.org")));
    // Best score first within game 12; game 7 has a table of its own.
    QVERIFY(page.indexOf("Taro") < page.indexOf(QStringLiteral("花子")));
    QVERIFY(page.contains(QStringLiteral("ゲーム 7")));
    QVERIFY(page.contains(">-5<"));
}

void TestRankingServer::refused_data()
{
    QTest::addColumn<Bytes>("request");
    QTest::newRow("game missing") << Post("name=a&score=1");
    QTest::newRow("game not a number") << Post("game=abc&score=1");
    QTest::newRow("game zero") << Post("game=0&score=1");
    QTest::newRow("game negative") << Post("game=-3&score=1");
    // The whole field must be a number; "12x" is not cut down to 12.
    QTest::newRow("score not a number") << Post("game=1&score=12x");
    QTest::newRow("score missing") << Post("game=1&name=a");
    // 64 KiB is 65536 bytes, so the 70000 bytes of comment alone pass the limit while the other
    // fields are valid.
    QTest::newRow("body over 64 KiB") << Post("game=1&score=1&comment=" + Bytes(70000, 'x'));
    QTest::newRow("no Content-length") << Bytes("POST /~orvik/witch/ranking.cgi HTTP/1.0\n\ngame=1&score=1\n");
    QTest::newRow("bad Content-length") << Bytes("POST /~orvik/witch/ranking.cgi HTTP/1.0\nContent-length: -4\n\n");
    QTest::newRow("malformed request line") << Bytes("HELLO\n\n");
    // The length is right, since "game=1&score=1" has 14 bytes, so the path is the only reason to
    // refuse.
    QTest::newRow("other path") << Bytes("POST /other HTTP/1.0\nContent-length: 14\n\ngame=1&score=1");
}

void TestRankingServer::refused()
{
    QFETCH(Bytes, request);
    ServerProcess server(db(), record());
    const Bytes answer = server.exchange(request);
    QVERIFY2(answer.startsWith("HTTP/1.0 "), answer.left(80).constData());
    QVERIFY(PageTitle(answer) != "SUCCESS");
    // A refusal still answers with a titled page, so the client has something to show other than
    // SUCCESS.
    QVERIFY(!PageTitle(answer).isEmpty());
    // The page's text for an empty ranking proves that the refused request left nothing in the
    // database.
    QVERIFY(server.page().contains("まだ登録はありません"));
}

void TestRankingServer::recordHoldsTheRawBytes()
{
    ServerProcess server(db(), record());
    const Bytes first = Post(RankingBody({3, "", 1, "c"}, "n", "m", "x y"));
    const Bytes second = "GET / HTTP/1.0\r\nHost: x\r\n\r\n";
    // Sending in pieces makes the server collect the request over several reads; the record must
    // still hold it unbroken.
    server.exchange(first, 3); // in three pieces
    server.exchange(second);
    QFile f(record());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Requests follow each other in order with nothing between them, and each keeps its own line
    // ends: LF in the first, CR LF in the second.
    QCOMPARE(f.readAll(), first + second);
}

void TestRankingServer::survivesHostileInput()
{
    ServerProcess server(db(), record());
    const QList<Bytes> inputs{
        Bytes(20000, 'A'),                                    // a head that never ends
        Bytes("\0\0\0\n\n", 5),                               // binary
        Bytes("POST /~orvik/witch/ranking.cgi HTTP/1.0\nContent-length: 99999999999999999999\n\n"),
        Bytes("POST /~orvik/witch/ranking.cgi HTTP/1.0\nContent-length: 10\n\ngame=1"), // body cut short
        Post("game=1&score=1&name=%&mail=%G1&comment=%%%"),
        Post("game=1&score=1&name='); DROP TABLE registrations; --"),
        Post("&&&==&game&score=&=1"),
    };
    // One process takes all inputs in turn, so harm done by one can still show in a later one. The
    // answers are not compared here, only that the process lives.
    for (const Bytes &in : inputs) {
        server.exchange(in);
        QVERIFY(server.running());
    }
    // After all that, an ordinary request must still be served, which also needs the registrations
    // table to be intact.
    const Bytes page = server.page();
    QVERIFY(page.startsWith("HTTP/1.0 200"));
    QVERIFY(page.contains("DROP TABLE")); // stored as text, shown escaped
}

void TestRankingServer::keptAcrossRestarts()
{
    {
        // The inner block ends this server before the next one starts on the same database, so
        // "Keep" can only come from disk.
        ServerProcess server(db(), record());
        QCOMPARE(PageTitle(server.exchange(Post(RankingBody({4, "", 44, ""}, "Keep", "", "")))), Bytes("SUCCESS"));
    }
    ServerProcess again(db(), record());
    QVERIFY(again.page().contains("Keep"));
}

// Gives the test a QCoreApplication without needing a display.
QTEST_GUILESS_MAIN(TestRankingServer)
#include "tst_ranking_server.moc"
