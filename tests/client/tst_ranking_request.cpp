// The ranking request, byte for byte, and the reading of the answer's title.
#include "ranking/RankingRequest.h"

#include <QTest>

using Bytes = QByteArray;

// Checks the functions that build a registration and read its answer, on byte arrays alone: no
// socket is opened and no state passes from one test to the next. A setting becomes an endpoint, a
// score and the user's fields become a form body, and both go into RankingRequest. On the way back
// AnswerPage unwraps the answer, AnswerCutShort judges whether it ended too early and PageTitle
// takes the title. A slot with a matching _data slot runs once per row and fetches the columns by
// name.
class TestRankingRequest : public QObject {
    Q_OBJECT
private slots:
    void urlEncode_data();
    void urlEncode();
    void workedExample();
    void emptyFields();
    void hostWithPort();
    void hostLine_data();
    void hostLine();
    void endpoint_data();
    void endpoint();
    void title_data();
    void title();
    void answerPage_data();
    void answerPage();
};

void TestRankingRequest::urlEncode_data()
{
    QTest::addColumn<Bytes>("in");
    QTest::addColumn<Bytes>("out");
    QTest::newRow("letters") << Bytes("abc") << Bytes("abc");
    // Of the bytes in these rows only ASCII letters and digits pass unchanged: a blank becomes a
    // plus sign, and the hyphen is escaped as %2D.
    QTest::newRow("blank and hyphen") << Bytes("A b-1") << Bytes("A+b%2D1");
    QTest::newRow("marks") << Bytes("a.b_c~d") << Bytes("a%2Eb%5Fc%7Ed");
    QTest::newRow("percent") << Bytes("50%") << Bytes("50%25");
    // The trail bytes 0x65, 0x58 and 0x67 are the ASCII letters e, X and g, so they stay and only
    // the lead byte 0x83 is escaped. Encoding works byte by byte, without regard to two-byte
    // characters.
    QTest::newRow("Shift-JIS, trail letters kept") << Bytes("\x83\x65\x83\x58\x83\x67") << Bytes("%83e%83X%83g");
    QTest::newRow("empty") << Bytes("") << Bytes("");
    // A bare ampersand or equals sign in a value would split the form's fields.
    QTest::newRow("line ends and ampersand") << Bytes("a\r\n&b=") << Bytes("a%0D%0A%26b%3D");
    // 0x01 must keep its leading zero, and 0xFF must not grow extra digits where char is signed.
    QTest::newRow("high bytes two digits") << Bytes("\xFF\x80\x01") << Bytes("%FF%80%01");
}

void TestRankingRequest::urlEncode()
{
    QFETCH(Bytes, in);
    QFETCH(Bytes, out);
    QCOMPARE(UrlEncode(in), out);
}

void TestRankingRequest::workedExample()
{
    TScoreFile s;
    s.ID = 12;
    s.Score = 3000;
    s.Code = "AB12";
    // Filled only to show that the body leaves it out: the game goes by its ID.
    s.GameName = "not sent";
    const Bytes body = RankingBody(s, "A b", "x.y", "\x83\x65\x83\x58\x83\x67");
    QCOMPARE(body, Bytes("game=12&name=A+b&mail=x%2Ey&score=3000&code=AB12&comment=%83e%83X%83g"));
    QCOMPARE(body.size(), 69);
    // Five head lines, an empty line, then the body. The LF after the body is sent but not
    // counted: 70 bytes follow the empty line while Content-length says 69.
    QCOMPARE(RankingRequest({"www.orvik.example", 80}, body),
             Bytes("POST /~orvik/witch/ranking.cgi HTTP/1.0\r\n"
                   "User-Agent: Bramblecount/1.0 [ja] (Win32)\r\n"
                   "Host: www.orvik.example\r\n"
                   "Content-type: application/x-www-form-urlencoded\r\n"
                   "Content-length: 69\r\n"
                   "\r\n"
                   "game=12&name=A+b&mail=x%2Ey&score=3000&code=AB12&comment=%83e%83X%83g\n"));
}

void TestRankingRequest::emptyFields()
{
    TScoreFile s;
    s.ID = 7;
    // The minus sign goes out bare as score=-5, although UrlEncode would turn a hyphen into %2D.
    s.Score = -5;
    // Empty fields keep their name and equals sign, so the form still has its six fields in the
    // same order. Their lengths add up to 7+6+6+9+6+8 = 42, the Content-length below.
    const Bytes body = RankingBody(s, "", "", "");
    QCOMPARE(body, Bytes("game=7&name=&mail=&score=-5&code=&comment="));
    const Bytes req = RankingRequest({"h", 80}, body);
    QVERIFY(req.endsWith("\r\nContent-length: 42\r\n\r\ngame=7&name=&mail=&score=-5&code=&comment=\n"));
    // Every line of the head ends in CR LF; the LF after the body stands alone.
    QCOMPARE(req.count("\r\n"), 6);
    // As many CRs as CR LF pairs means that no CR stands alone; the seventh LF is the one after
    // the body.
    QCOMPARE(req.count('\r'), 6);
    QCOMPARE(req.count('\n'), 7);
}

void TestRankingRequest::hostWithPort()
{
    const Bytes req = RankingRequest({"127.0.0.1", 8080}, "game=1");
    QVERIFY(req.contains("\r\nHost: 127.0.0.1:8080\r\n"));
}

// Over TLS or plain HTTP, the Host line leaves out the scheme's own port.
void TestRankingRequest::hostLine_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("port");
    QTest::addColumn<Bytes>("line");
    QTest::newRow("http on 80") << false << 80 << Bytes("Host: h\r\n");
    // 443 is the default of https only, so plain HTTP has to name it, just as TLS has to name 80.
    QTest::newRow("http on 443") << false << 443 << Bytes("Host: h:443\r\n");
    QTest::newRow("https on 443") << true << 443 << Bytes("Host: h\r\n");
    QTest::newRow("https on 80") << true << 80 << Bytes("Host: h:80\r\n");
    QTest::newRow("https on 8443") << true << 8443 << Bytes("Host: h:8443\r\n");
}

void TestRankingRequest::hostLine()
{
    QFETCH(bool, tls);
    QFETCH(int, port);
    QFETCH(Bytes, line);
    const Bytes plain = RankingRequest({"h", 80, false}, "game=1");
    // The column holds an int, and braces refuse to narrow a variable, hence the cast.
    const Bytes req = RankingRequest({"h", uint16_t(port), tls}, "game=1");
    // The line is matched with both its line ends, so "Host: h" cannot pass where "Host: h:443"
    // was sent.
    QVERIFY2(req.contains("\r\n" + line), req.constData());
    // Nothing else differs.
    QCOMPARE(Bytes(req).replace(line, "Host: h\r\n"), plain);
}

void TestRankingRequest::endpoint_data()
{
    QTest::addColumn<Bytes>("setting");
    QTest::addColumn<Bytes>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    // An empty setting means the built-in host, unlike a malformed one, which yields an empty
    // host.
    QTest::newRow("none") << Bytes("") << Bytes(kRankingHost) << 80 << false;
    QTest::newRow("host") << Bytes("rank.example.org") << Bytes("rank.example.org") << 80 << false;
    QTest::newRow("host and port") << Bytes("127.0.0.1:8123") << Bytes("127.0.0.1") << 8123 << false;
    QTest::newRow("http") << Bytes("http://rank.example.org") << Bytes("rank.example.org") << 80 << false;
    QTest::newRow("http and port") << Bytes("http://h:8080") << Bytes("h") << 8080 << false;
    QTest::newRow("https") << Bytes("https://rank.example.org") << Bytes("rank.example.org") << 443 << true;
    QTest::newRow("https and port") << Bytes("https://127.0.0.1:8443") << Bytes("127.0.0.1") << 8443 << true;
    // The scheme alone decides on TLS; an explicit port 80 does not turn it off.
    QTest::newRow("https on port 80") << Bytes("https://h:80") << Bytes("h") << 80 << true;
    QTest::newRow("scheme in capitals") << Bytes("HTTPS://h") << Bytes("h") << 443 << true;
    QTest::newRow("blanks around are trimmed") << Bytes(" h:81 \n") << Bytes("h") << 81 << false;
    // A setting that names no server gives none: nothing may be sent. The
    // placeholder would only fail later, for a reason that is not the one.
    QTest::newRow("bad port") << Bytes("x:99999") << Bytes() << 80 << false;
    QTest::newRow("port word") << Bytes("x:http") << Bytes() << 80 << false;
    QTest::newRow("NUL inside") << Bytes("127.0.0.1\0evil:8123", 19) << Bytes() << 80 << false;
    // A line feed is trimmed at the ends but refused inside, where it would start a new line in
    // the request's head.
    QTest::newRow("line feed inside") << Bytes("a\nHost: b") << Bytes() << 80 << false;
    QTest::newRow("tab inside") << Bytes("a\tb:81") << Bytes() << 80 << false;
    QTest::newRow("DEL") << Bytes("a\x7F") << Bytes() << 80 << false;
    QTest::newRow("trailing slash") << Bytes("https://h/") << Bytes() << 80 << false;
    QTest::newRow("path") << Bytes("https://h:8443/~orvik/witch/ranking.cgi") << Bytes() << 80 << false;
    QTest::newRow("path without a scheme") << Bytes("h/x") << Bytes() << 80 << false;
    QTest::newRow("query") << Bytes("https://h?x=1") << Bytes() << 80 << false;
    QTest::newRow("another scheme") << Bytes("ftp://h") << Bytes() << 80 << false;
    QTest::newRow("scheme alone") << Bytes("https://") << Bytes() << 80 << false;
    // A refused setting falls back to port 80 without TLS even when it began with https, so the
    // empty host is what tells a caller to stop.
    QTest::newRow("https with a bad port") << Bytes("https://h:0") << Bytes() << 80 << false;
}

void TestRankingRequest::endpoint()
{
    QFETCH(Bytes, setting);
    QFETCH(Bytes, host);
    QFETCH(int, port);
    QFETCH(bool, tls);
    const RankingEndpoint e = RankingEndpointFor(setting);
    QCOMPARE(e.host, host);
    QCOMPARE(int(e.port), port);
    QCOMPARE(e.tls, tls);
    // The dialog's check and the registration agree on what names a server.
    QCOMPARE(RankingServerProblem(QString::fromLatin1(setting)).isEmpty(), !host.isEmpty());
}

void TestRankingRequest::title_data()
{
    QTest::addColumn<Bytes>("page");
    QTest::addColumn<Bytes>("title");
    QTest::newRow("success") << Bytes("<HTML><TITLE>SUCCESS</TITLE>") << Bytes("SUCCESS");
    QTest::newRow("blank before the close") << Bytes("<TITLE>SUCCESS </TITLE>") << Bytes("SUCCESS ");
    // The tag search minds case, unlike the header names and the chunked keyword in
    // answerPage_data.
    QTest::newRow("lower-case tags") << Bytes("<title>SUCCESS</title>") << Bytes("");
    QTest::newRow("no title") << Bytes("HTTP/1.0 200 OK\r\n\r\n<HTML>") << Bytes("");
    QTest::newRow("empty title") << Bytes("<TITLE></TITLE>") << Bytes("");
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
    // The close tag stands at offset 4, before offset 6 where such a title would begin, so the
    // result is empty and not a negative length.
    QTest::newRow("close without open, too early") << Bytes("abcd</TITLE>") << Bytes("");
}

void TestRankingRequest::title()
{
    QFETCH(Bytes, page);
    QFETCH(Bytes, title);
    QCOMPARE(PageTitle(page), title);
}

// The page whose title is read, and whether a 200 answer ended too early.
void TestRankingRequest::answerPage_data()
{
    QTest::addColumn<Bytes>("answer");
    QTest::addColumn<Bytes>("page");
    QTest::addColumn<bool>("cutShort");
    const Bytes chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    QTest::newRow("plain page") << Bytes("HTTP/1.0 200 OK\r\n\r\n<TITLE>A</TITLE>")
                                << Bytes("HTTP/1.0 200 OK\r\n\r\n<TITLE>A</TITLE>") << false;
    QTest::newRow("chunks") << chunked + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n" << chunked + "abcde" << false;
    // Chunk sizes are hexadecimal: A announces ten bytes, and what follows the semicolon is
    // skipped.
    QTest::newRow("extension, capitals, bare LF")
        << Bytes("HTTP/1.1 200 OK\nTRANSFER-ENCODING: Chunked\n\nA;x=1\n0123456789\n0\n\n")
        << Bytes("HTTP/1.1 200 OK\nTRANSFER-ENCODING: Chunked\n\n0123456789") << false;
    QTest::newRow("chunk in progress") << chunked + "5\r\nab" << chunked + "ab" << true;
    QTest::newRow("size line in progress") << chunked + "3\r\nabc\r\n1" << chunked + "abc" << true;
    // This size is the largest signed 64-bit number, so adding it to an offset would overflow. The
    // two bytes that did arrive are kept.
    QTest::newRow("size far past the end") << chunked + "7FFFFFFFFFFFFFFF\r\nab" << chunked + "ab" << true;
    QTest::newRow("broken size: a broken page, not a short one") << chunked + "zz\r\nab" << chunked << false;
    QTest::newRow("head in progress") << Bytes("HTTP/1.1 200 OK\r\nTransfer-Enc") << Bytes("HTTP/1.1 200 OK\r\nTransfer-Enc")
                                      << true;
    // Nine bytes of the announced ten have come. The header name in lower case and the blanks
    // around the number must not hide the length.
    QTest::newRow("short of Content-Length")
        << Bytes("HTTP/1.1 200 OK\r\ncontent-length:  10 \r\n\r\n123456789")
        << Bytes("HTTP/1.1 200 OK\r\ncontent-length:  10 \r\n\r\n123456789") << true;
    QTest::newRow("all of Content-Length") << Bytes("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc")
                                           << Bytes("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc") << false;
    QTest::newRow("no length: ends at the close") << Bytes("HTTP/1.0 200 OK\r\n\r\nab") << Bytes("HTTP/1.0 200 OK\r\n\r\nab")
                                                   << false;
    // Only a 200 answer can count as cut short; an error status is reported as it is, even with
    // its head unfinished.
    QTest::newRow("another status cut short") << Bytes("HTTP/1.1 404 Not Found\r\nContent-Le")
                                              << Bytes("HTTP/1.1 404 Not Found\r\nContent-Le") << false;
    QTest::newRow("no status line") << Bytes("<TITLE>SUCC") << Bytes("<TITLE>SUCC") << false;
}

void TestRankingRequest::answerPage()
{
    QFETCH(Bytes, answer);
    QFETCH(Bytes, page);
    QFETCH(bool, cutShort);
    QCOMPARE(AnswerPage(answer), page);
    // Both functions take the raw answer, since the unwrapped page no longer holds the chunk sizes
    // that show a missing end.
    QCOMPARE(AnswerCutShort(answer), cutShort);
}

// The functions under test need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestRankingRequest)
#include "tst_ranking_request.moc"
