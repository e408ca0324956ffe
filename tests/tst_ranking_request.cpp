// The ranking request, byte for byte, and the reading of the answer's title.
#include "ranking/Unit4.h"

#include <QTest>

using Bytes = QByteArray;

// Checks the functions that build the request and read the answer, with no socket and no state
// between cases. Expected values are written out in full because the format is fixed to the byte,
// including LF line ends and the length count.
class TestRankingRequest : public QObject {
    Q_OBJECT
private slots:
    void urlEncode_data();
    void urlEncode();
    void workedExample();
    void emptyFields();
    void hostWithPort();
    void endpoint_data();
    void endpoint();
    void title_data();
    void title();
};

void TestRankingRequest::urlEncode_data()
{
    QTest::addColumn<Bytes>("in");
    QTest::addColumn<Bytes>("out");
    QTest::newRow("letters") << Bytes("abc") << Bytes("abc");
    // Blank becomes "+", and the hyphen is escaped, though many encoders leave it alone. Only
    // letters and digits pass unchanged in these rows.
    QTest::newRow("blank and hyphen") << Bytes("A b-1") << Bytes("A+b%2D1");
    QTest::newRow("marks") << Bytes("a.b_c~d") << Bytes("a%2Eb%5Fc%7Ed");
    QTest::newRow("percent") << Bytes("50%") << Bytes("50%25");
    // Each byte is judged by itself, not as half of a character: 0x83 is escaped, while its trail
    // byte 0x65 is the letter "e" and stays.
    QTest::newRow("Shift-JIS, trail letters kept") << Bytes("\x83\x65\x83\x58\x83\x67") << Bytes("%83e%83X%83g");
    QTest::newRow("empty") << Bytes("") << Bytes("");
    QTest::newRow("line ends and ampersand") << Bytes("a\r\n&b=") << Bytes("a%0D%0A%26b%3D");
    // Values below 0x10 keep their leading zero, so 0x01 gives "%01". Bytes from 0x80 up must not
    // be sign-extended into longer numbers.
    QTest::newRow("high bytes two digits") << Bytes("\xFF\x80\x01") << Bytes("%FF%80%01");
}

void TestRankingRequest::urlEncode()
{
    QFETCH(Bytes, in);
    QFETCH(Bytes, out);
    QCOMPARE(TCommentForm::UrlEncode(in), out);
}

void TestRankingRequest::workedExample()
{
    TScoreFile s;
    s.ID = 12;
    s.Score = 3000;
    s.Code = "AB12";
    // Set only to show that the game's name is left out of the body; the number in ID identifies
    // the game.
    s.GameName = "not sent";
    const Bytes body = RankingBody(s, "A b", "x.y", "\x83\x65\x83\x58\x83\x67");
    QCOMPARE(body, Bytes("game=12&name=A+b&mail=x%2Ey&score=3000&code=AB12&comment=%83e%83X%83g"));
    // The six fields take 7, 8, 10, 10, 9 and 20 bytes, which is 64, and five ampersands make 69.
    // The length counts encoded bytes, so "x.y" adds five and not three.
    QCOMPARE(body.size(), 69);
    // Port 80 is left out of the Host line. The LF after the body is sent but not counted, so
    // Content-length stays 69.
    QCOMPARE(RankingRequest({"www.orvik.example", 80}, body),
             Bytes("POST /~orvik/witch/ranking.cgi HTTP/1.0\n"
                   "User-Agent: Bramblecount/1.0 [ja] (Win32)\n"
                   "Host: www.orvik.example\n"
                   "Content-type: application/x-www-form-urlencoded\n"
                   "Content-length: 69\n"
                   "\n"
                   "game=12&name=A+b&mail=x%2Ey&score=3000&code=AB12&comment=%83e%83X%83g\n"));
}

void TestRankingRequest::emptyFields()
{
    TScoreFile s;
    s.ID = 7;
    s.Score = -5;
    const Bytes body = RankingBody(s, "", "", "");
    // All six names are sent even when their values are empty, and a negative score keeps its sign
    // as it is.
    QCOMPARE(body, Bytes("game=7&name=&mail=&score=-5&code=&comment="));
    const Bytes req = RankingRequest({"h", 80}, body);
    QVERIFY(req.endsWith("\nContent-length: 42\n\ngame=7&name=&mail=&score=-5&code=&comment=\n"));
    // Neither the head nor the end of the body may hold a CR, even though HTTP normally uses CR
    // LF.
    QVERIFY(!req.contains('\r'));
}

void TestRankingRequest::hostWithPort()
{
    const Bytes req = RankingRequest({"127.0.0.1", 8080}, "game=1");
    // A port other than 80 has to be named in the Host line, next to the address.
    QVERIFY(req.contains("\nHost: 127.0.0.1:8080\n"));
}

void TestRankingRequest::endpoint_data()
{
    QTest::addColumn<Bytes>("setting");
    QTest::addColumn<Bytes>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("none") << Bytes("") << Bytes(kRankingHost) << 80;
    QTest::newRow("host") << Bytes("rank.example.org") << Bytes("rank.example.org") << 80;
    QTest::newRow("host and port") << Bytes("127.0.0.1:8123") << Bytes("127.0.0.1") << 8123;
    // 99999 is above the highest port, 65535. The whole setting is then dropped: the result is the
    // default host, not "x" on port 80.
    QTest::newRow("bad port keeps the default") << Bytes("x:99999") << Bytes(kRankingHost) << 80;
    QTest::newRow("port word") << Bytes("x:http") << Bytes(kRankingHost) << 80;
    // A control byte names no server at all: nothing may be sent.
    QTest::newRow("NUL inside") << Bytes("127.0.0.1\0evil:8123", 19) << Bytes() << 80;
    // An empty host is the sign for "send nothing", and the port stays at 80. Let through, the
    // line feed would start a new header line in the request.
    QTest::newRow("line feed inside") << Bytes("a\nHost: b") << Bytes() << 80;
    QTest::newRow("tab inside") << Bytes("a\tb:81") << Bytes() << 80;
    QTest::newRow("DEL") << Bytes("a\x7F") << Bytes() << 80;
    // Trimming comes before the control-byte check, so the LF at the end is removed and does not
    // refuse the setting, unlike one in the middle.
    QTest::newRow("blanks around are trimmed") << Bytes(" h:81 \n") << Bytes("h") << 81;
}

void TestRankingRequest::endpoint()
{
    QFETCH(Bytes, setting);
    QFETCH(Bytes, host);
    QFETCH(int, port);
    const RankingEndpoint e = RankingEndpointFor(setting);
    QCOMPARE(e.host, host);
    QCOMPARE(int(e.port), port);
}

void TestRankingRequest::title_data()
{
    QTest::addColumn<Bytes>("page");
    QTest::addColumn<Bytes>("title");
    QTest::newRow("success") << Bytes("<HTML><TITLE>SUCCESS</TITLE>") << Bytes("SUCCESS");
    // The title comes back untrimmed, so "SUCCESS " does not equal "SUCCESS".
    QTest::newRow("blank before the close") << Bytes("<TITLE>SUCCESS </TITLE>") << Bytes("SUCCESS ");
    // Tags match only in capitals; a lower-case page counts as having no title.
    QTest::newRow("lower-case tags") << Bytes("<title>SUCCESS</title>") << Bytes("");
    QTest::newRow("no title") << Bytes("HTTP/1.0 200 OK\r\n\r\n<HTML>") << Bytes("");
    QTest::newRow("empty title") << Bytes("<TITLE></TITLE>") << Bytes("");
    // The first closing tag decides, even though it stands before the opening one; text after the
    // later opening tag is not used.
    QTest::newRow("close before open") << Bytes("</TITLE><TITLE>SUCCESS") << Bytes("");
    QTest::newRow("first pair counts") << Bytes("<TITLE>A</TITLE><TITLE>SUCCESS</TITLE>") << Bytes("A");
    // Positions are bytes: a byte that would lead a Shift-JIS pair does not
    // swallow the tag after it.
    QTest::newRow("UTF-8 text right before the tag")
        << Bytes("<HTML>\xE3\x81\x82<TITLE>SUCCESS</TITLE>") << Bytes("SUCCESS");
    QTest::newRow("Shift-JIS lead byte right before the tag")
        << Bytes("\x83<TITLE>SUCCESS</TITLE>") << Bytes("SUCCESS");
    QTest::newRow("lead byte right before the close")
        << Bytes("<TITLE>SUCCESS\x83</TITLE>") << Bytes("SUCCESS\x83");
    // Without an opening tag the title counts from the seventh byte.
    QTest::newRow("close without open") << Bytes("abcdefghij</TITLE>") << Bytes("ghij");
    // The closing tag starts at offset 4, before offset 6 where the title would begin, so the
    // result is empty and not a negative length.
    QTest::newRow("close without open, too early") << Bytes("abcd</TITLE>") << Bytes("");
}

void TestRankingRequest::title()
{
    QFETCH(Bytes, page);
    QFETCH(Bytes, title);
    QCOMPARE(PageTitle(page), title);
}

QTEST_APPLESS_MAIN(TestRankingRequest)
#include "tst_ranking_request.moc"
