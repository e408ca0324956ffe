// The local ranking server: good registrations stored and shown, bad ones
// refused and not stored, the raw record, and inputs it must survive.
#include "RankingServerProcess.h"
#include "ranking/RankingRequest.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using Bytes = QByteArray;

namespace {
using ServerProcess = RankingServerProcess;

// The address given to RankingRequest does not choose the server: the bytes go wherever exchange()
// or a RawSocket sends them, so the 80 need not match server.port().
Bytes Post(const Bytes &body)
{
    return RankingRequest({"127.0.0.1", 80}, body);
}

// A registration with an empty score code and e-mail, for tests where just the game, score, name
// and comment matter. Two with the same game, score and name count as a repeat even if their
// comments differ, so loops that need many rows vary the game or the score.
Bytes Registration(int32_t game, int32_t score, const Bytes &name, const Bytes &comment = "")
{
    return Post(RankingBody({game, "", score, ""}, name, "", comment));
}

// A blocking socket to the server (not inherited by the servers started
// later) with one-second send and receive time-outs once connected; a
// receive buffer of `receiveBuffer` bytes when asked. Closed with a reset,
// as a client that gives up does.
class RawSocket {
public:
    // The order counts. The receive buffer is set before connecting, because TCP settles its
    // window scaling during the handshake; the time-outs are set afterwards, so they limit sending
    // and receiving but not the connecting itself. The constructor does not report a failure:
    // check connected().
    explicit RawSocket(quint16 port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (receiveBuffer)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
        const timeval second{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    }
    ~RawSocket()
    {
        // Lingering switched on with a time of zero makes close() drop what is unsent and send a
        // reset instead of an orderly end, so the server sees the connection break off at once.
        const linger now{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(fd_);
    }
    // The destructor closes fd_, so a copy would close the same descriptor twice. That is why the
    // tests keep many of these in unique_ptrs.
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;
    bool connected() const { return connected_; }
    // Sends up to n bytes; the number sent, 0 when nothing could go.
    qsizetype send(const char *data, qsizetype n, bool wait = true)
    {
        // An error, a time-out and a full buffer all come out as 0, and fewer than n bytes may go,
        // so callers compare the result with the size they wanted. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the test program.
        return std::max<ssize_t>(0, ::send(fd_, data, n, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT)));
    }
    // Gives 0 for the server's close, for a second of silence and for an error alike; a caller
    // that must know whether it got everything has to look at the data.
    qsizetype receive(char *data, qsizetype n) { return std::max<ssize_t>(0, ::recv(fd_, data, n, 0)); }
    // Shuts down the sending side only, as `nc -N` does after its input.
    void endSending() { ::shutdown(fd_, SHUT_WR); }
    // Everything that arrives until the server closes (or stays silent for
    // far longer than any answer takes).
    Bytes receiveAll()
    {
        Bytes all;
        for (;;) {
            // poll() does the waiting, up to 10 seconds for each piece, so the one-second receive
            // time-out does not cut a late answer short. Silence gives -1 and a close gives 0;
            // both end the loop with what has arrived so far.
            pollfd p{fd_, POLLIN, 0};
            char buf[4096];
            const ssize_t n = ::poll(&p, 1, 10000) == 1 ? ::recv(fd_, buf, sizeof buf, 0) : -1;
            if (n <= 0)
                return all;
            all.append(buf, n);
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

// Just the request line, with a bare LF. A test adds the headers, the blank line and the body
// itself; without the blank line the head stays open, which is what Unfinished() relies on.
const Bytes kPostLine = "POST /~orvik/witch/ranking.cgi HTTP/1.0\n";

// Connections that each send the first line of a request and no more.
std::vector<std::unique_ptr<QTcpSocket>> Unfinished(quint16 port, int n)
{
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < n; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost("127.0.0.1", port);
        // The kernel completes a connection from the listen queue, so this can succeed before the
        // server has accepted it. A socket that fails to connect is kept in the list too, and
        // StillOpen() does not count it.
        if (s->waitForConnected(1000))
            s->write(kPostLine);
        held.push_back(std::move(s));
    }
    return held;
}

// A QTcpSocket learns that the server has closed it while events are processed, so this count is
// up to date only after the event loop has run. The tests therefore ask through QTRY_ macros,
// which process events between tries.
qsizetype StillOpen(const std::vector<std::unique_ptr<QTcpSocket>> &held)
{
    return std::count_if(held.begin(), held.end(),
                         [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
}

// The rows a query gives on a server's database, each as its columns
// joined by "|"; read beside the server, as another program would.
QStringList Select(const QString &db, const QString &sql)
{
    QStringList rows;
    {
        // The inner block makes the query and the database handle go away before removeDatabase(),
        // which needs a connection nobody uses any more. The name "select" is free again
        // afterwards for the next call.
        QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "select");
        c.setDatabaseName(db);
        QSqlQuery q(c);
        // A failure becomes a row of its own in angle brackets, so a comparison with the expected
        // rows fails and shows the message, and a test that expects an error can look for it in
        // the first row.
        if (!c.open() || !q.exec(sql))
            rows.append("<" + c.lastError().text() + q.lastError().text() + ">");
        while (q.isActive() && q.next()) {
            QStringList columns;
            // NULL is spelled out to tell it from empty text: a row of game 1 with an empty name
            // reads "1|", one with no name reads "1|NULL".
            for (int i = 0; i < q.record().count(); ++i)
                columns.append(q.value(i).isNull() ? "NULL" : q.value(i).toString());
            rows.append(columns.join('|'));
        }
    }
    QSqlDatabase::removeDatabase("select");
    return rows;
}
} // namespace

// Each test starts its own server process on the files db() and record() name, sends it bytes,
// then looks at the answer, the page, the raw record or the table. A slot ending in _data fills
// the rows for the test it is named after.
class TestRankingServer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void goodPostIsStoredAndShown();
    void pageFollowsAcceptLanguage_data();
    void pageFollowsAcceptLanguage();
    void refused_data();
    void refused();
    void recordHoldsTheRawBytes();
    void survivesHostileInput();
    void keptAcrossRestarts();
    void repeatStoredOnce_data();
    void repeatStoredOnce();
    void receivedBytesTellApart_data();
    void receivedBytesTellApart();
    void concurrentRepeatsStoredOnce();
    void repeatsOfEarlierServersMerged();
    void halfClosedClientAnswered_data();
    void halfClosedClientAnswered();
    void accepted_data();
    void accepted();
    void oneRequestPerConnection();
    void userTextIsOnlyData_data();
    void userTextIsOnlyData();
    void pageIsBounded();
    void pageIsTimedByItsProgress();
    void streamPastTheLimitsIsCut();
    void memoryBoundedAndReturned();
    void slowSenderMeetsTheDeadline();
    void othersAnsweredWhileConnectionsAreHeld_data();
    void othersAnsweredWhileConnectionsAreHeld();
    void registeredWhenDescriptorsRunOut_data();
    void registeredWhenDescriptorsRunOut();
    void lockedDatabaseStallsNoOne();
    void databaseAndRecordArePrivate();
    void listensWhereTold();
    void unopenedDatabaseNamesTheReason_data();
    void unopenedDatabaseNamesTheReason();

private:
    // Null until init() has run; db() and record() need it set. The folder and what the server
    // wrote there go away with it.
    std::unique_ptr<QTemporaryDir> dir_;
    QString db() const { return dir_->filePath("ranking.db"); }
    QString record() const { return dir_->filePath("requests.raw"); }
};

// Qt Test calls this before every test and every data row, so each starts without a database.
// Replacing the pointer deletes the folder before it; the servers that used it were locals of
// their test and have ended by then.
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
    QCOMPARE(PageTitle(server.exchange(Post(RankingBody({12, "", 5000, "X"}, "Taro", "t@x", "")))),
             Bytes("SUCCESS"));
    // A negative score, with the name, the e-mail and the code all empty, is a registration like
    // any other; of the numbers, only the game has to be above zero (see refused_data).
    QCOMPARE(PageTitle(server.exchange(Post(RankingBody({7, "", -5, ""}, "", "", "")))), Bytes("SUCCESS"));

    // The post carried Shift-JIS and the page is UTF-8, so it is decoded before the Japanese texts
    // are looked for.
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

// English is expected only where its weight is above zero and above that of Japanese; a tie or no
// usable preference gives Japanese. A "*" gives its weight to the languages not named: in
// "ja;q=0.5, *" English gets 1 against 0.5 and wins, while in "*;q=0.9, en;q=0.5" Japanese gets
// 0.9 and wins.
void TestRankingServer::pageFollowsAcceptLanguage_data()
{
    QTest::addColumn<Bytes>("headers"); // the request's lines after the first
    QTest::addColumn<bool>("english");
    QTest::newRow("no header") << Bytes() << false;
    QTest::newRow("Japanese only") << Bytes("Accept-Language: ja\r\n") << false;
    QTest::newRow("English only") << Bytes("Accept-Language: en-US\r\n") << true;
    QTest::newRow("English without Japanese, weighed low") << Bytes("Accept-Language: de, en;q=0.3\r\n") << true;
    QTest::newRow("English before Japanese") << Bytes("Accept-Language: en-GB,en;q=0.9,ja;q=0.8\r\n") << true;
    QTest::newRow("Japanese before English") << Bytes("Accept-Language: ja-JP,ja;q=0.9,en-US;q=0.8\r\n") << false;
    QTest::newRow("equal weights") << Bytes("Accept-Language: en;q=0.5, ja;q=0.5\r\n") << false;
    QTest::newRow("Japanese refused, English weighed") << Bytes("Accept-Language: ja;q=0, en;q=0.1\r\n") << true;
    QTest::newRow("English refused") << Bytes("Accept-Language: en;q=0\r\n") << false;
    QTest::newRow("neither") << Bytes("Accept-Language: fr, de;q=0.5, *;q=0.1\r\n") << false;
    QTest::newRow("any language before English") << Bytes("Accept-Language: *;q=0.9, en;q=0.5\r\n") << false;
    QTest::newRow("Japanese below any language") << Bytes("Accept-Language: ja;q=0.5, *\r\n") << true;
    QTest::newRow("English refused, any language") << Bytes("Accept-Language: en;q=0, *\r\n") << false;
    QTest::newRow("Japanese refused, any language") << Bytes("Accept-Language: ja;q=0, *;q=0.2\r\n") << true;
    QTest::newRow("any language alone") << Bytes("Accept-Language: *\r\n") << false;
    QTest::newRow("ranges and weights in capitals") << Bytes("Accept-Language: JA-jp;Q=0.1, En-GB;Q=0.2\r\n") << true;
    // This row and the next three hold a weight in a form that is not allowed. Each is chosen so
    // that reading it as a plain number would put English ahead, as .9 against 0.5 or 0.0015
    // against 0.001; the answer in Japanese shows it was not counted.
    QTest::newRow("weight without its zero") << Bytes("Accept-Language: en;q=.9, ja;q=0.5\r\n") << false;
    QTest::newRow("weight with an exponent") << Bytes("Accept-Language: ja;q=0.05, en;q=1e-1\r\n") << false;
    QTest::newRow("weight above one") << Bytes("Accept-Language: ja;q=0.5, en;q=1.5\r\n") << false;
    QTest::newRow("four decimals") << Bytes("Accept-Language: ja;q=0.001, en;q=0.0015\r\n") << false;
    QTest::newRow("three zero decimals") << Bytes("Accept-Language: ja;q=0.5, en;q=1.000\r\n") << true;
    QTest::newRow("name in capitals, bare LF") << Bytes("ACCEPT-LANGUAGE: EN\n") << true;
    // The headers count together: the first alone would give Japanese, and with the second English
    // has 1 against 0.4.
    QTest::newRow("two headers") << Bytes("Accept-Language: ja;q=0.4\r\nAccept-Language: en\r\n") << true;
}

// The ranking page speaks the browser's language, says so in its lang, and
// tells caches that it varies with the header.
void TestRankingServer::pageFollowsAcceptLanguage()
{
    QFETCH(Bytes, headers);
    QFETCH(bool, english);
    ServerProcess server(db(), record());
    QVERIFY(server.port() != 0);
    // With no registration the page would have no table, and neither the game's heading nor the
    // column heads could be looked for.
    QCOMPARE(PageTitle(server.exchange(Registration(7, 100, "Taro"))), Bytes("SUCCESS"));
    // The headers of each row end their own last line, so one more line end closes the head, for
    // the row without headers as well.
    const Bytes answer = server.exchange("GET / HTTP/1.0\r\n" + headers + "\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.0 200"), answer.constData());
    QVERIFY2(answer.contains("\r\nVary: Accept-Language\r\n"), answer.constData());
    const QString page = QString::fromUtf8(answer);
    const QStringList expected = english ? QStringList{"<HTML lang=\"en\">", "<H1>Ranking</H1>", "Game 7", "<TH>Rank</TH>"}
                                         : QStringList{"<HTML lang=\"ja\">", "<H1>ランキング</H1>", "ゲーム 7", "<TH>順位</TH>"};
    for (const QString &text : expected)
        QVERIFY2(page.contains(text), qPrintable(text));
}

void TestRankingServer::refused_data()
{
    QTest::addColumn<Bytes>("request");
    QTest::newRow("game missing") << Post("name=a&score=1");
    QTest::newRow("game not a number") << Post("game=abc&score=1");
    QTest::newRow("game zero") << Post("game=0&score=1");
    QTest::newRow("game negative") << Post("game=-3&score=1");
    QTest::newRow("score not a number") << Post("game=1&score=12x");
    QTest::newRow("score missing") << Post("game=1&name=a");
    // The limit is 65,536 bytes; the 70,000 of the comment alone are past it. The game and score
    // are good, so the size is the one ground for refusing.
    QTest::newRow("body over 64 KiB") << Post("game=1&score=1&comment=" + Bytes(70000, 'x'));
    QTest::newRow("no Content-length") << Bytes("POST /~orvik/witch/ranking.cgi HTTP/1.0\n\ngame=1&score=1\n");
    QTest::newRow("bad Content-length") << Bytes("POST /~orvik/witch/ranking.cgi HTTP/1.0\nContent-length: -4\n\n");
    QTest::newRow("malformed request line") << Bytes("HELLO\n\n");
    // The body is 14 bytes long, as the header says, and would be a good registration on the right
    // path.
    QTest::newRow("other path") << Bytes("POST /other HTTP/1.0\nContent-length: 14\n\ngame=1&score=1");
    // However the bytes arrive, a head stays within 16 KiB.
    const auto padded = [](qsizetype kib) {
        // Apart from the length of its head this request is in order, with 14 bytes of body
        // announced and sent, so a refusal can come only from the 16 KiB limit.
        return kPostLine + "X-Pad: " + Bytes(kib * 1024, 'a') + "\nContent-length: 14\n\ngame=1&score=1\n";
    };
    QTest::newRow("head of 20 KiB in one write") << padded(20);
    QTest::newRow("head of 70 KiB in one write") << padded(70);
    // The second length, 14, fits the body. Refusing shows that the server does not settle for
    // either of two lengths that disagree; two equal ones are taken (see accepted_data).
    QTest::newRow("two different Content-length")
        << kPostLine + "Content-length: 3\nContent-length: 14\n\ngame=1&score=1";
}

void TestRankingServer::refused()
{
    QFETCH(Bytes, request);
    ServerProcess server(db(), record());
    const Bytes answer = server.exchange(request);
    QVERIFY2(answer.startsWith("HTTP/1.0 "), answer.left(80).constData());
    QVERIFY(PageTitle(answer) != "SUCCESS");
    // An answer without a title would pass the check before this one, so the refusal must also be
    // a page with a title of its own.
    QVERIFY(!PageTitle(answer).isEmpty());
    // The text of a page without any rows: the refused request left nothing in the table.
    QVERIFY(server.page().contains("まだ登録はありません"));
}

void TestRankingServer::recordHoldsTheRawBytes()
{
    ServerProcess server(db(), record());
    const Bytes first = Post(RankingBody({3, "", 1, "c"}, "n", "m", "x y"));
    const Bytes second = "GET / HTTP/1.0\r\nHost: x\r\n\r\n";
    // Cut in three, the request reaches the server in more than one write; the record must join
    // the pieces with nothing lost or added between them.
    server.exchange(first, 3); // in three pieces
    server.exchange(second);
    QFile f(record());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The two requests stand one after the other in the order they were sent, with no separator,
    // and the CR LF line ends of the second are kept as they were.
    QCOMPARE(f.readAll(), first + second);
}

void TestRankingServer::survivesHostileInput()
{
    // One server takes all the inputs in turn, so anything a bad one left behind would meet the
    // next.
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
    for (const Bytes &in : inputs) {
        // The answers are not looked at, since some of these inputs get a refusal, some are stored
        // and one is cut short; what counts is that the process outlives each.
        server.exchange(in);
        QVERIFY(server.running());
    }
    const Bytes page = server.page();
    QVERIFY(page.startsWith("HTTP/1.0 200"));
    // That input has a good game and score, so it is registered. Finding its name on the page also
    // shows that the table is still there.
    QVERIFY(page.contains("DROP TABLE")); // stored as text, shown escaped
}

void TestRankingServer::keptAcrossRestarts()
{
    {
        // The inner block ends this server before the next one opens the same database, so the row
        // can only come from the file.
        ServerProcess server(db(), record());
        QCOMPARE(PageTitle(server.exchange(Post(RankingBody({4, "", 44, ""}, "Keep", "", "")))), Bytes("SUCCESS"));
    }
    ServerProcess again(db(), record());
    QVERIFY(again.page().contains("Keep"));
}

// A registration sent again (the same game, name, e-mail, score and score
// code) is answered SUCCESS and stored once, its first row as it was.
void TestRankingServer::repeatStoredOnce_data()
{
    // The column "again" is the second registration, and "rows" is what the table holds after it,
    // in the order stored.
    QTest::addColumn<Bytes>("again");
    QTest::addColumn<QStringList>("rows");
    const TScoreFile first{12, "", 3000, "AB12"};
    const QString kept = "12|Taro|t@x|3000|AB12|first";
    QTest::newRow("the same") << Post(RankingBody(first, "Taro", "t@x", "first")) << QStringList{kept};
    // The comment is not part of the identity: the post is taken as a repeat, and the row keeps
    // the comment "first".
    QTest::newRow("another comment") << Post(RankingBody(first, "Taro", "t@x", "second")) << QStringList{kept};
    QTest::newRow("another name") << Post(RankingBody(first, "Jiro", "t@x", "first"))
                                  << QStringList{kept, "12|Jiro|t@x|3000|AB12|first"};
    QTest::newRow("another e-mail") << Post(RankingBody(first, "Taro", "j@x", "first"))
                                    << QStringList{kept, "12|Taro|j@x|3000|AB12|first"};
    QTest::newRow("another score") << Post(RankingBody({12, "", 3001, "AB12"}, "Taro", "t@x", "first"))
                                   << QStringList{kept, "12|Taro|t@x|3001|AB12|first"};
    QTest::newRow("another code") << Post(RankingBody({12, "", 3000, "AB13"}, "Taro", "t@x", "first"))
                                  << QStringList{kept, "12|Taro|t@x|3000|AB13|first"};
    QTest::newRow("another game") << Post(RankingBody({13, "", 3000, "AB12"}, "Taro", "t@x", "first"))
                                  << QStringList{kept, "13|Taro|t@x|3000|AB12|first"};
    // Empty fields are stored as empty text, which is an identity too.
    QTest::newRow("empty fields") << Post(RankingBody(first, "", "", "")) << QStringList{kept, "12|||3000|AB12|"};
}

void TestRankingServer::repeatStoredOnce()
{
    QFETCH(Bytes, again);
    QFETCH(QStringList, rows);
    ServerProcess server(db(), record());
    QCOMPARE(PageTitle(server.exchange(Post(RankingBody({12, "", 3000, "AB12"}, "Taro", "t@x", "first")))),
             Bytes("SUCCESS"));
    // Sent twice, so that the second registration must be recognised as a repeat of itself too:
    // with another name, three posts leave two rows.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(PageTitle(server.exchange(again)), Bytes("SUCCESS"));
    QCOMPARE(Select(db(), "SELECT game, name, mail, score, code, comment FROM registrations ORDER BY id"), rows);
    // The column heads are TH cells, so counting "<TR><TD>" counts the registrations alone.
    QCOMPARE(server.page().count("<TR><TD>"), rows.size());
}

// Registrations are told apart by the bytes received, though bytes that
// are not Shift-JIS all show as U+FFFD, and one character may have two
// codes; the page shows what they decode to.
void TestRankingServer::receivedBytesTellApart_data()
{
    QTest::addColumn<Bytes>("first");
    QTest::addColumn<Bytes>("again");
    QTest::addColumn<int>("rows");
    // Everything but the name and the code is fixed, so two posts can differ in identity only by
    // the bytes given here.
    const auto post = [](const Bytes &name, const Bytes &code) {
        return Post(RankingBody({12, "", 3000, code}, name, "t@x", ""));
    };
    QTest::newRow("names of other bytes") << post("\x80", "A") << post("\xa0", "A") << 2;
    QTest::newRow("codes of other bytes") << post("Taro", "\xfd\x01") << post("Taro", "\xff\x01") << 2;
    QTest::newRow("a lead byte at the end") << post("Taro", "AB\x81") << post("Taro", "AB\x82") << 2;
    QTest::newRow("a character of two codes") << post("\xed\x40", "A") << post("\xfa\x5c", "A") << 2;
    // The counterpart of the rows above: bytes that cannot be decoded still make a repeat when
    // they are the same bytes.
    QTest::newRow("the same bytes") << post("\x80", "\xfd") << post("\x80", "\xfd") << 1;
}

void TestRankingServer::receivedBytesTellApart()
{
    QFETCH(Bytes, first);
    QFETCH(Bytes, again);
    QFETCH(int, rows);
    ServerProcess server(db(), record());
    QCOMPARE(PageTitle(server.exchange(first)), Bytes("SUCCESS"));
    QCOMPARE(PageTitle(server.exchange(again)), Bytes("SUCCESS"));
    QCOMPARE(Select(db(), "SELECT COUNT(*) FROM registrations"), QStringList{QString::number(rows)});
    QCOMPARE(server.page().count("<TR><TD>"), rows);
}

// The same registration from many clients at once, to two servers on one
// database: every one is answered SUCCESS, one row is stored.
void TestRankingServer::concurrentRepeatsStoredOnce()
{
    // Two processes write to one database, and one must wait while the other holds the lock. Ten
    // seconds is meant to outlast that; a server that runs out of its wait answers 503, as
    // lockedDatabaseStallsNoOne shows, and the check for SUCCESS would fail.
    const QStringList wait{"--busy-wait-ms", "10000"};
    ServerProcess one(db(), record(), wait);
    ServerProcess two(db(), dir_->filePath("two.raw"), wait);
    const Bytes request = Post(RankingBody({12, "", 3000, "AB12"}, "Taro", "t@x", "same"));
    std::vector<std::unique_ptr<RawSocket>> clients;
    for (int i = 0; i < 16; ++i) {
        // Odd clients go to one server and even ones to the other, eight each. All are connected
        // before the first byte is sent, and no answer is read until every request is out, so the
        // requests overlap.
        clients.push_back(std::make_unique<RawSocket>(i % 2 ? one.port() : two.port()));
        QVERIFY(clients.back()->connected());
    }
    for (const auto &c : clients)
        QCOMPARE(c->send(request.constData(), request.size()), request.size());
    for (const auto &c : clients)
        QCOMPARE(PageTitle(c->receiveAll()), Bytes("SUCCESS"));
    QCOMPARE(Select(db(), "SELECT COUNT(*) FROM registrations"), QStringList{"1"});
}

// A database written before repeats were merged (that table, with repeats
// and NULLs for empty fields): the server starts on it, keeps the first of
// each identity and says how many it merged.
void TestRankingServer::repeatsOfEarlierServersMerged()
{
    {
        QSqlDatabase old = QSqlDatabase::addDatabase("QSQLITE", "old");
        old.setDatabaseName(db());
        QVERIFY(old.open());
        QSqlQuery q(old);
        // This table has no identity column and lets the texts be NULL; the server has to bring it
        // up to its own layout when it starts.
        QVERIFY(q.exec("CREATE TABLE IF NOT EXISTS registrations (id INTEGER PRIMARY KEY, game INTEGER NOT NULL, "
                       "name TEXT, mail TEXT, score INTEGER NOT NULL, code TEXT, comment TEXT, time TEXT)"));
        QVERIFY(q.exec("CREATE INDEX IF NOT EXISTS ranking ON registrations (game, score DESC, time, id)"));
        // The rows get the ids 1 to 7. Ids 1, 2 and 7 share one identity, 3 and 5 share the empty
        // one, and 4 and 6 stand alone. So 2, 5 and 7 are merged away: 3 merged, 4 kept.
        QVERIFY(q.exec("INSERT INTO registrations (game, name, mail, score, code, comment, time) VALUES "
                       "(1, 'Taro', 't@x', 10, 'c', 'first', '2026-01-01T10:00:00'), "
                       "(1, 'Taro', 't@x', 10, 'c', 'again', '2026-01-02T10:00:00'), "
                       "(1, NULL, NULL, 10, NULL, NULL, '2026-01-03T10:00:00'), "
                       "(1, 'Taro', 't@x', 11, 'c', 'better', '2026-01-04T10:00:00'), "
                       "(1, NULL, NULL, 10, NULL, 'empty again', '2026-01-05T10:00:00'), "
                       "(2, 'Taro', 't@x', 10, 'c', 'other game', '2026-01-06T10:00:00'), "
                       "(1, 'Taro', 't@x', 10, 'c', NULL, '2026-01-07T10:00:00')"));
    }
    QSqlDatabase::removeDatabase("old");
    ServerProcess server(db(), record(), {}, 0, ServerProcess::Errors::Kept);
    QVERIFY(server.port() != 0);
    QVERIFY2(server.errors().contains("3 repeated registrations merged into the first of each, 4 kept"),
             server.errors().constData());
    // Row 3 was all NULL in its texts and now holds empty text; Select() would print NULL
    // otherwise. The ids and the comments are those of the first of each identity.
    const QStringList kept{"1|1|Taro|t@x|10|c|first", "3|1|||10||", "4|1|Taro|t@x|11|c|better",
                           "6|2|Taro|t@x|10|c|other game"};
    const QString all = "SELECT id, game, name, mail, score, code, comment FROM registrations ORDER BY id";
    QCOMPARE(Select(db(), all), kept);
    // Repeats of the rows kept, a stored NULL among them, stay repeats.
    QCOMPARE(PageTitle(server.exchange(Post(RankingBody({1, "", 10, "c"}, "Taro", "t@x", "")))), Bytes("SUCCESS"));
    QCOMPARE(PageTitle(server.exchange(Post(RankingBody({1, "", 10, ""}, "", "", "x")))), Bytes("SUCCESS"));
    QCOMPARE(Select(db(), all), kept);
    // A NULL written from beside the server is turned down by the table itself. Select() hands
    // back the error as its first row; had the insert gone through there would be no row, value(0)
    // would be empty and the check would fail.
    QVERIFY(Select(db(), "INSERT INTO registrations (game, score, name) VALUES (5, 5, NULL)").value(0).contains(
        "NOT NULL"));
    // Once merged, a start has nothing to say.
    ServerProcess again(db(), record(), {}, 0, ServerProcess::Errors::Kept);
    // The page is fetched before the errors are read: an answer means the start is over, so
    // whatever it had to say has been said.
    QVERIFY(again.page().contains("other game"));
    QCOMPARE(again.errors(), Bytes());
}

// A client that shuts down its sending side once the request is out is
// answered all the same, and a request it cut short is not stored.
void TestRankingServer::halfClosedClientAnswered_data()
{
    QTest::addColumn<Bytes>("request");
    QTest::addColumn<Bytes>("title");
    QTest::addColumn<int>("rows");
    const Bytes post = Post(RankingBody({12, "", 3000, "AB12"}, "A b", "x.y", "\x83\x65\x83\x58\x83\x67"));
    QTest::newRow("registration") << post << Bytes("SUCCESS") << 1;
    // The LF that ends the request lies past the announced length, so the body is complete without
    // it.
    QTest::newRow("registration without the last LF") << post.chopped(1) << Bytes("SUCCESS") << 1;
    QTest::newRow("bad registration") << Post("game=0&score=1") << Bytes("ERROR") << 0;
    QTest::newRow("ranking page") << Bytes("GET / HTTP/1.0\n\n") << Bytes("RANKING") << 0;
    // Ten bytes short, the body ends before its announced length. The server can tell only because
    // the sending side is shut down; it closes without an answer, hence the empty title.
    QTest::newRow("body cut short") << post.left(post.size() - 10) << Bytes() << 0;
}

void TestRankingServer::halfClosedClientAnswered()
{
    QFETCH(Bytes, request);
    QFETCH(Bytes, title);
    QFETCH(int, rows);
    ServerProcess server(db(), record());
    RawSocket client(server.port());
    QVERIFY(client.connected());
    QCOMPARE(client.send(request.constData(), request.size()), request.size());
    client.endSending();
    const Bytes answer = client.receiveAll();
    QCOMPARE(PageTitle(answer), title);
    // The end of the page is checked too, since a title alone would also be found in an answer
    // that broke off.
    QVERIFY(title.isEmpty() || answer.endsWith("</BODY></HTML>\n"));
    QCOMPARE(Select(db(), "SELECT COUNT(*) FROM registrations"), QStringList{QString::number(rows)});
    // The raw record holds what arrived, a request cut short and a refused one included.
    QCOMPARE(server.record(), request);
}

void TestRankingServer::accepted_data()
{
    QTest::addColumn<Bytes>("request");
    // These are 22 bytes, the Content-length of every row below; a change here has to change them
    // all.
    const Bytes body = "game=5&name=Ok&score=9";
    QTest::newRow("head ending in LF CR LF") << kPostLine + "Content-length: 22\n\r\n" + body;
    QTest::newRow("CR LF lines") << Bytes("POST /~orvik/witch/ranking.cgi HTTP/1.0\r\nContent-length: 22\r\n\r\n") + body;
    // Equal lengths do not contradict each other, and the second name in small letters shows that
    // the case of a header's name does not matter.
    QTest::newRow("the same Content-length twice") << kPostLine + "Content-length: 22\ncontent-length: 22\n\n" + body;
    // Older copies of the program end every line of the head in a bare LF.
    QTest::newRow("bare LF head of older copies")
        << kPostLine + "User-Agent: Bramblecount/1.0 [ja] (Win32)\nHost: www.orvik.example\n"
                       "Content-type: application/x-www-form-urlencoded\nContent-length: 22\n\n" + body + "\n";
}

void TestRankingServer::accepted()
{
    QFETCH(Bytes, request);
    ServerProcess server(db(), record());
    QCOMPARE(PageTitle(server.exchange(request)), Bytes("SUCCESS"));
    QVERIFY(server.page().contains("<TD>Ok</TD><TD>9</TD>"));
}

void TestRankingServer::oneRequestPerConnection()
{
    ServerProcess server(db(), record());
    // A whole, good registration follows the first request on the same connection. One answer, the
    // 404 for the first, and no "Second" on the page show that it was neither answered nor stored.
    const Bytes answer = server.exchange("GET /nothing HTTP/1.0\n\n" + Registration(1, 1, "Second"));
    QCOMPARE(answer.count("HTTP/1.0 "), 1);
    QVERIFY(answer.startsWith("HTTP/1.0 404"));
    QVERIFY(!server.page().contains("Second"));
}

void TestRankingServer::userTextIsOnlyData_data()
{
    // The texts look like the place markers of QString::arg. If the page were filled in by several
    // such calls, a marker in a name would be replaced by a later value.
    QTest::addColumn<Bytes>("name");
    QTest::addColumn<Bytes>("comment");
    QTest::newRow("%3 and %4") << Bytes("x%3") << Bytes("y%4");
    QTest::newRow("%1 to %5") << Bytes("%1%2%3%4%5") << Bytes("%5");
    QTest::newRow("%L1, %n and %%") << Bytes("%L1") << Bytes("%n %%");
}

void TestRankingServer::userTextIsOnlyData()
{
    QFETCH(Bytes, name);
    QFETCH(Bytes, comment);
    ServerProcess server(db(), record());
    // The largest 32-bit score takes rank 1 and gives a number that is easy to find: it must
    // appear once, in its own row. Were a marker in the user's text filled in from another value,
    // the exact row or this count would be off.
    QCOMPARE(PageTitle(server.exchange(Registration(1, 2147483647, "top"))), Bytes("SUCCESS"));
    QCOMPARE(PageTitle(server.exchange(Registration(1, 5, name, comment))), Bytes("SUCCESS"));
    const Bytes page = server.page();
    QVERIFY2(page.contains("<TD>2</TD><TD>" + name + "</TD><TD>5</TD><TD>" + comment + "</TD>"), page.constData());
    QCOMPARE(page.count("2147483647"), 1);
}

void TestRankingServer::pageIsBounded()
{
    // Five registrations with scores 1 to 5 meet a limit of three rows, so n5, n4 and n3 stay.
    // Each comment of 50 letters is cut to ten and an ellipsis, and the page still tells that
    // there are 5 in all.
    ServerProcess server(db(), record(), {"--page-rows", "3", "--page-text-chars", "10"});
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(PageTitle(server.exchange(Registration(1, i, "n" + Bytes::number(i), Bytes(50, 'x')))),
                 Bytes("SUCCESS"));
    const QString page = QString::fromUtf8(server.page());
    for (const char *shown : {">n5<", ">n4<", ">n3<"})
        QVERIFY(page.contains(shown));
    QVERIFY(!page.contains(">n2<"));
    QVERIFY(!page.contains(">n1<"));
    QVERIFY(page.contains(QStringLiteral(">xxxxxxxxxx…<")));
    // Eleven letters in a row would mean that the cut came too late.
    QVERIFY(!page.contains(QString(11, 'x')));
    QVERIFY(page.contains(QStringLiteral("全 5 件")));
}

// A page that takes longer to read than the silence allowed is sent whole
// while it keeps going out; bigger than what the kernel buffers.
void TestRankingServer::pageIsTimedByItsProgress()
{
    // 100 games with one row of 60,000 letters each make a page of over 6,000,000 bytes; the text
    // limit is raised so the comments are not cut.
    ServerProcess server(db(), record(), {"--idle-ms", "300", "--page-text-chars", "60000"});
    const Bytes comment(60000, 'x');
    for (int game = 1; game <= 100; ++game)
        QCOMPARE(PageTitle(server.exchange(Registration(game, 1, "n", comment))), Bytes("SUCCESS"));
    // The small receive buffer keeps the kernel from taking in much of the page ahead of the
    // reader, so the server has to wait for it again and again.
    RawSocket reader(server.port(), 16384);
    QVERIFY(reader.connected());
    const Bytes get = "GET / HTTP/1.0\n\n";
    QCOMPARE(reader.send(get.constData(), get.size()), get.size());
    Bytes page;
    // At 16,384 bytes a read, 6,000,000 bytes need at least 367 reads, and with 2 ms of sleep
    // after each that is over 0.7 seconds, more than twice the 300 ms of silence allowed. The
    // bound of 5,000 only keeps the test from running on for ever.
    for (int i = 0; i < 5000; ++i) {
        char buf[16384];
        const qsizetype n = reader.receive(buf, sizeof buf);
        if (n == 0)
            break;
        page.append(buf, n);
        usleep(2000);
    }
    // receive() also gives 0 after a second of silence, so the size and the closing tags are what
    // prove the page came whole.
    QVERIFY2(page.size() > 6000000, QByteArray::number(page.size()).constData());
    QVERIFY(page.endsWith("</BODY></HTML>\n"));
}

// A head over the limit followed by a stream: refused and closed, not read
// into memory.
void TestRankingServer::streamPastTheLimitsIsCut()
{
    ServerProcess server(db(), record());
    qint64 sent = 0;
    {
        RawSocket client(server.port());
        QVERIFY(client.connected());
        // The 21 KiB of padding are past the 16 KiB a head may have, while the announced body of
        // 65,536 bytes is within its own limit.
        const Bytes head = kPostLine + "X-Pad: " + Bytes(21 * 1024, 'a') + "\nContent-length: 65536\n\n";
        QCOMPARE(client.send(head.constData(), head.size()), head.size());
        const Bytes more(64 * 1024, 'b');
        while (sent < 64 * 1024 * 1024) { // at most 1024 sends
            const qsizetype n = client.send(more.constData(), more.size());
            // Nothing could go: the server has closed, or it took nothing for a second.
            if (n == 0)
                break;
            sent += n;
        }
    }
    // The bound leaves room for what the kernel buffers and for what goes out before the refusal
    // takes effect; a server that read everything would let all 64 MiB through.
    QVERIFY2(sent < 32 * 1024 * 1024, QByteArray::number(sent).constData());
    QVERIFY(server.page().startsWith("HTTP/1.0 200"));
}

// Many connections, each pushing far more than a request may hold, then
// all reset: the server's memory stays bounded and comes back.
void TestRankingServer::memoryBoundedAndReturned()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("the address checker's redzones and quarantine are not the server's memory");
#endif
    constexpr int cap = 512;
    // With 512 connections the bound comes to 102,400 KiB, or 100 MiB, though the clients try to
    // push in more than three times that.
    constexpr qint64 perConnectionKiB = 200; // a head and a body, the socket's buffer, bookkeeping
    ServerProcess server(db(), record(), {"--max-connections", QString::number(cap)});
    QVERIFY(server.page().startsWith("HTTP/1.0 200"));
    // Measured after a first page, so that what the server needs for answering at all is part of
    // the baseline.
    const qint64 idle = server.residentKiB();
    // The head announces 64 KiB of body, and 300 KiB more follow that belong to no request.
    const Bytes data = kPostLine + "Content-length: 65536\n\n" + Bytes(64 * 1024 + 300 * 1024, 'x');
    // A thousand connections at once: this process needs the descriptors.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max < 1200)
        QSKIP("fewer than 1,200 descriptors allowed");
    // Only the soft limit is raised, which needs no privileges while it stays within the hard one.
    // It is never lowered, and it stays raised for the tests that follow.
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, 1200);
    setrlimit(RLIMIT_NOFILE, &files);
    qint64 peak = 0;
    {
        std::vector<std::unique_ptr<RawSocket>> clients;
        std::vector<qsizetype> sent(1000, 0);
        for (int i = 0; i < 1000; ++i) {
            clients.push_back(std::make_unique<RawSocket>(server.port()));
            QVERIFY(clients.back()->connected());
        }
        // Round after round, as much as each will take; done when three
        // rounds with a moment after each moved nothing.
        for (int round = 0, still = 0; round < 2000 && still < 3; ++round) {
            bool moved = false;
            for (size_t i = 0; i < clients.size(); ++i) {
                // Sending without waiting keeps one full connection from holding up the others. A
                // client that has sent everything offers zero bytes, gets 0 back and no longer
                // counts as movement.
                const qsizetype n = clients[i]->send(data.constData() + sent[i],
                                                     std::min<qsizetype>(65536, data.size() - sent[i]), false);
                sent[i] += n;
                moved = moved || n > 0;
            }
            still = moved ? 0 : still + 1;
            if (!moved)
                QTest::qWait(100);
        }
        // Taken while the clients are still open; leaving the block resets them all at once.
        peak = server.residentKiB(true);
    }
    QVERIFY2(peak - idle < cap * perConnectionKiB, QByteArray::number(peak - idle).constData());
    // The server has to notice about a thousand resets first, so the figure is asked for again and
    // again, for up to three seconds, until it is within 8 MiB of the baseline.
    QTRY_VERIFY_WITH_TIMEOUT(server.residentKiB() - idle < 8 * 1024, 3000);
    QVERIFY(server.page().startsWith("HTTP/1.0 200"));
}

void TestRankingServer::slowSenderMeetsTheDeadline()
{
    ServerProcess server(db(), record(), {"--request-deadline-ms", "300"});
    QTcpSocket s;
    s.connectToHost("127.0.0.1", server.port());
    QVERIFY(s.waitForConnected(3000));
    const Bytes request = Registration(1, 1, "Slow");
    int at = 0;
    // Each byte is progress, so a limit on silence would not end this; the deadline for the whole
    // request must. At 300 ms it falls after about six bytes, while the loop would go on for 60,
    // some three seconds.
    for (; at < 60 && s.state() == QAbstractSocket::ConnectedState; ++at) { // a byte every 50 ms
        s.write(request.mid(at, 1));
        // The wait runs the event loop, which sends the byte just written and notices when the
        // server has closed.
        QTest::qWait(50);
    }
    QVERIFY(s.state() != QAbstractSocket::ConnectedState);
    QVERIFY(at < 60);
}

// Connections that hold and never finish cannot shut others out, nor make
// the server spin: at the cap, or when it runs out of descriptors.
void TestRankingServer::othersAnsweredWhileConnectionsAreHeld_data()
{
    // In each row more connections are held than the cap allows: 30 against 20, 80 against 64. The
    // last row's own cap of 200 cannot be reached, so the descriptors set the bound.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("openFiles");
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("cap");
    QTest::newRow("cap of 20") << QStringList{"--max-connections", "20"} << 0 << 30 << 20;
    QTest::newRow("64 descriptors") << QStringList{} << 64 << 80 << 64;
    QTest::newRow("64 descriptors, cap above them") << QStringList{"--max-connections", "200"} << 64 << 80 << 64;
}

void TestRankingServer::othersAnsweredWhileConnectionsAreHeld()
{
    QFETCH(QStringList, options);
    QFETCH(int, openFiles);
    QFETCH(int, held);
    QFETCH(int, cap);
    ServerProcess server(db(), record(), options, openFiles);
    QVERIFY(server.port() != 0);
    const std::vector<std::unique_ptr<QTcpSocket>> slow = Unfinished(server.port(), held);
    // Lets the first lines go out and the server settle, so that taking in the connections is not
    // counted in the CPU time below.
    QTest::qWait(200);
    const double cpu = server.cpuSeconds();
    QElapsedTimer t;
    t.start();
    int answered = 0;
    for (int i = 0; i < 10; ++i)
        answered += server.page().startsWith("HTTP/1.0 200");
    // A further stretch with nothing to do, in which a server that spins on connections it cannot
    // accept would give itself away.
    QTest::qWait(300);
    const double used = server.cpuSeconds() - cpu;
    QCOMPARE(answered, 10);
    // Less than half of the time that passed: over 400 ms the server may use under 0.2 seconds.
    // Spinning would take nearly all of it.
    QVERIFY2(used < 0.5 * t.elapsed() / 1000.0, QByteArray::number(used).constData());
    const auto open = [&] { return StillOpen(slow); };
    QTRY_VERIFY_WITH_TIMEOUT(open() <= cap, 3000);
}

// Unfinished requests hold every place a server's descriptors allow, then
// the first registration comes: it is stored, the server goes on
// and the connections it kept are still open. A cap above the descriptors
// is lowered, and told; a soft limit is raised to the hard one first.
void TestRankingServer::registeredWhenDescriptorsRunOut_data()
{
    QTest::addColumn<int>("soft");
    QTest::addColumn<int>("hard");
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("cap");
    QTest::addColumn<bool>("lowered");
    // The server keeps 32 of its 64 descriptors for other things than connections, so the cap of
    // 200 comes down to 32.
    QTest::newRow("cap of 200 in 64 descriptors") << 64 << 64 << 80 << 64 - 32 << true;
    // Once the soft limit is raised to 256, all 200 connections fit and nothing is lowered; 210
    // held ones are still more than the cap.
    QTest::newRow("cap of 200, soft limit 64 of 256") << 64 << 256 << 210 << 200 << false;
}

void TestRankingServer::registeredWhenDescriptorsRunOut()
{
    QFETCH(int, soft);
    QFETCH(int, hard);
    QFETCH(int, held);
    QFETCH(int, cap);
    QFETCH(bool, lowered);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // This program needs descriptors for its own held sockets, and its hard limit must cover the
    // one given to the server. The last row asks for 256 + 210 + 64 = 530.
    if (files.rlim_max < rlim_t(hard) + held + 64)
        QSKIP("too few descriptors allowed");
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, hard + held + 64);
    setrlimit(RLIMIT_NOFILE, &files);
    ServerProcess server(db(), record(), {"--max-connections", "200"}, soft, ServerProcess::Errors::Kept, hard);
    QVERIFY(server.port() != 0);
    const std::vector<std::unique_ptr<QTcpSocket>> slow = Unfinished(server.port(), held);
    const auto open = [&] { return StillOpen(slow); };
    // 花子, so that the text is decoded; whole in the kernel when the
    // server takes it, after the others (its place is made by ending the
    // oldest), and so read at once.
    const Bytes post = Registration(1, 5, "\x89\xd4\x8e\x71");
    // While the server is stopped, the kernel still completes the connection and stores the bytes,
    // so the whole post is waiting when the server goes on.
    QCOMPARE(::kill(pid_t(server.pid()), SIGSTOP), 0);
    RawSocket client(server.port());
    const qsizetype sent = client.send(post.constData(), post.size());
    // The server is resumed before the sent size is checked: a failing check leaves the test at
    // once and would otherwise leave a stopped process behind.
    QCOMPARE(::kill(pid_t(server.pid()), SIGCONT), 0);
    QCOMPARE(sent, post.size());
    QCOMPARE(PageTitle(client.receiveAll()), Bytes("SUCCESS"));
    QVERIFY(server.running());
    // One held connection was ended to make room for the client, so 31 of 32 or 199 of 200 remain.
    // The sockets find out through the event loop, hence the retries.
    QTRY_COMPARE_WITH_TIMEOUT(open(), cap - 1, 5000);
    QVERIFY(QString::fromUtf8(server.page()).contains(QStringLiteral("花子")));
    QCOMPARE(server.errors().contains("--max-connections 200 lowered to " + Bytes::number(cap)), lowered);
}

void TestRankingServer::lockedDatabaseStallsNoOne()
{
    ServerProcess server(db(), record(), {"--busy-wait-ms", "2000"});
    QCOMPARE(PageTitle(server.exchange(Registration(1, 1, "First"))), Bytes("SUCCESS"));
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other");
        other.setDatabaseName(db());
        QVERIFY(other.open());
        QSqlQuery lock(other);
        // IMMEDIATE takes SQLite's write lock at the start of the transaction. Others can still
        // read but not write, which is what separates the page from the post below.
        QVERIFY(lock.exec("BEGIN IMMEDIATE"));
        QVERIFY(lock.exec("INSERT INTO registrations (game, score, identity) VALUES (9, 9, x'09')"));

        QTcpSocket post;
        post.connectToHost("127.0.0.1", server.port());
        QVERIFY(post.waitForConnected(3000));
        post.write(Registration(2, 2, "Second"));
        QVERIFY(post.waitForBytesWritten(3000));
        QTest::qWait(50); // the post now waits for the lock
        // Asked for while the post waits out its 2,000 ms. The page must not queue behind it, and
        // the short wait after it checks that the post has no answer yet.
        const Bytes page = server.page();
        QVERIFY(page.startsWith("HTTP/1.0 200"));
        QVERIFY(page.contains("First"));
        QVERIFY(!post.waitForReadyRead(10)); // the post is still waiting
        Bytes answer;
        // Each wait is longer than the two seconds the server tries for the lock. The loop ends
        // when the server closes the connection after its answer.
        while (post.waitForReadyRead(5000))
            answer += post.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.0 503"), answer.constData());
        QVERIFY(PageTitle(answer) != "SUCCESS");
        // The lock is given up only after the 503 has come. The row of game 9 goes with it, and
        // the registrations below find the database free.
        QVERIFY(lock.exec("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase("other");
    // A post answered with 503 must not be stored later, once the lock is gone.
    QVERIFY(!server.page().contains("Second"));
    QCOMPARE(PageTitle(server.exchange(Registration(2, 3, "Third"))), Bytes("SUCCESS"));
}

void TestRankingServer::databaseAndRecordArePrivate()
{
    ServerProcess server(db(), record());
    QCOMPARE(PageTitle(server.exchange(Registration(1, 1, "n"))), Bytes("SUCCESS"));
    for (const QString &path : {db(), record()}) {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask leaves just the permission bits of st_mode; 0600 lets the owner read and write
        // and gives nobody else anything.
        QCOMPARE(st.st_mode & 0777, 0600u);
    }
}

void TestRankingServer::listensWhereTold()
{
    {
        ServerProcess server(db(), record(), {"--listen", "::1"});
        if (!server.running())
            QSKIP("no IPv6 loopback");
        QVERIFY(server.exchange("GET / HTTP/1.0\n\n", 1, "::1").startsWith("HTTP/1.0 200"));
        // page() names no address, unlike the exchange before it, and finds no server: listening
        // on ::1 does not open the usual address as well.
        QVERIFY(server.page().startsWith("<no connection>"));
    }
    QProcess bad;
    bad.start(QStringLiteral(PELNOR_RANKING_SERVER), {"--listen", "nowhere"});
    QVERIFY(bad.waitForFinished(5000));
    // An address that cannot be used ends the program with exit code 2, the same as a database
    // that cannot be opened.
    QCOMPARE(bad.exitCode(), 2);
}

void TestRankingServer::unopenedDatabaseNamesTheReason_data()
{
    QTest::addColumn<QString>("db"); // inside the test's folder, which holds a file "plain"
    QTest::addColumn<QString>("reason");
    // The expected text comes from the C library the test runs with, so it holds whatever wording
    // that library has for the error.
    QTest::newRow("folder missing") << "missing/ranking.db" << QString::fromLocal8Bit(std::strerror(ENOENT));
    QTest::newRow("under a file") << "plain/ranking.db" << QString::fromLocal8Bit(std::strerror(ENOTDIR));
    // The folder itself is there, so no system error explains the failure and the reason is
    // SQLite's own text.
    QTest::newRow("a folder") << "." << "unable to open database file";
}

void TestRankingServer::unopenedDatabaseNamesTheReason()
{
    // From here on db is the column's text and hides the member function of that name.
    QFETCH(QString, db);
    QFETCH(QString, reason);
    // A plain file where the path "plain/ranking.db" needs a folder, which is what brings about
    // ENOTDIR.
    QFile plain(dir_->filePath("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    const QString path = dir_->filePath(db);
    QProcess server;
    server.start(QStringLiteral(PELNOR_RANKING_SERVER), {"--port", "0", "--db", path});
    // The server must give up by itself; one that opened the database would keep running, and the
    // wait would fail after five seconds.
    QVERIFY(server.waitForFinished(5000));
    QCOMPARE(server.exitCode(), 2);
    const QString said = QString::fromLocal8Bit(server.readAllStandardError()).trimmed();
    QVERIFY2(said.startsWith("ranking-server: cannot open " + path + ": " + reason), qPrintable(said));
}

// Runs the tests with a QCoreApplication, so no display is needed, but there is still the event
// loop that qWait and the QTcpSockets depend on.
QTEST_GUILESS_MAIN(TestRankingServer)
#include "tst_ranking_server.moc"
