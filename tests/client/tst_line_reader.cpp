// The reader of the shell's lines through its link, without a window: a
// scripted line brings bytes at given moments of a fake clock, the pump
// moves that clock. Lines and what stays pending, the time-outs, the bound
// of the wait for a reply, and the quiet line before a command.
#include "ReadLineCases.h"
#include "link/LineReader.h"
#include "link/LinkTexts.h"
#include "platform/loop/TickCount.h"
#include "platform/loop/TestHooks.h"
#include "FakeTickSource.h"

#include <QTest>

#include <deque>
#include <map>

using Bytes = QByteArray;

namespace {
// Bytes that arrive at given moments; each pump runs the clock to the next
// arrival or to the pump's deadline, whichever comes first.
struct ScriptedLine {
    FakeTickSource clock;
    std::map<uint64_t, Bytes> arrivals; // at clock time
    std::deque<uint8_t> waiting;
    bool up = true;
    bool cancel = false;
    int pumps = 0;
    uint64_t longestPump = 0;
    QList<Bytes> told;

    void At(uint64_t ms, const Bytes &b) { arrivals[ms] += b; }
    void Arrive()
    {
        while (!arrivals.empty() && arrivals.begin()->first <= clock.NowMs()) {
            for (char c : arrivals.begin()->second)
                waiting.push_back(uint8_t(c));
            arrivals.erase(arrivals.begin());
        }
    }
    TLineLink Link()
    {
        return TLineLink {
            [this](uint8_t *b, int32_t n) {
                int32_t got = 0;
                for (; got < n && !waiting.empty(); ++got) {
                    b[got] = waiting.front();
                    waiting.pop_front();
                }
                return got;
            },
            [this] { return int32_t(waiting.size()); },
            [this](uint64_t untilMs) {
                ++pumps;
                const uint64_t now = clock.NowMs();
                uint64_t to = std::max(untilMs, now);
                if (!arrivals.empty())
                    to = std::min(to, std::max(arrivals.begin()->first, now));
                longestPump = std::max(longestPump, to - now);
                clock.Set(to);
                Arrive();
            },
            [this] { return up; },
            [this] { return cancel; },
            [this](const AnsiString &line) { told << line; },
        };
    }
};
} // namespace

class TestLineReader : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void readLine_data();
    void readLine();
    void lineSplitOverATimeout();
    void timeoutIsMeasured();
    void noTimeoutWaitsForTheLineEnd();
    void waitReply_data();
    void waitReply();
    void overlongLineIsBoundedAndToldOnce();
    void dropUntilQuiet_data();
    void dropUntilQuiet();

private:
    ScriptedLine *line_ = nullptr;
};

void TestLineReader::init()
{
    line_ = new ScriptedLine;
    line_->clock.Set(1000);
    SetTickSourceForTesting(&line_->clock);
}

void TestLineReader::cleanup()
{
    SetTickSourceForTesting(nullptr);
    delete line_;
    line_ = nullptr;
}

void TestLineReader::readLine_data()
{
    ReadLineCases();
    QTest::newRow("nothing") << Bytes() << QList<Bytes> {""} << Bytes() << 0;
}

void TestLineReader::readLine()
{
    QFETCH(Bytes, input);
    QFETCH(QList<Bytes>, lines);
    QFETCH(Bytes, pending);
    QFETCH(int, left);
    TLineReader reader(line_->Link());
    line_->At(1000, input);
    line_->Arrive();
    for (const Bytes &want : lines) {
        AnsiString got = "junk";
        reader.ReadLine(100, got);
        QCOMPARE(got, want);
    }
    QCOMPARE(reader.PendingLine, pending);
    QCOMPARE(int(line_->waiting.size()), left);
}

void TestLineReader::lineSplitOverATimeout()
{
    // The rest of the line comes long after the first read gave up.
    TLineReader reader(line_->Link());
    line_->At(1000, "200 ");
    line_->At(1600, "OK\r");
    line_->Arrive();
    AnsiString got = "junk";
    reader.ReadLine(100, got);
    QCOMPARE(got, AnsiString());
    QCOMPARE(reader.PendingLine, Bytes("200 "));
    for (int i = 0; i < 10 && got.isEmpty(); ++i)
        reader.ReadLine(100, got);
    QCOMPARE(got, Bytes("200 OK"));
    QCOMPARE(reader.PendingLine, Bytes());
}

void TestLineReader::timeoutIsMeasured()
{
    // Bytes without a line end keep coming: the time-out still ends the read.
    TLineReader reader(line_->Link());
    for (uint64_t t = 1010; t < 1500; t += 10)
        line_->At(t, "x");
    AnsiString got;
    reader.ReadLine(100, got);
    const uint64_t took = line_->clock.NowMs() - 1000;
    QVERIFY2(took > 100 && took <= 110, qPrintable(QString::number(took)));
    QCOMPARE(got, AnsiString());
    QCOMPARE(reader.PendingLine.size(), qsizetype(took / 10));
}

void TestLineReader::noTimeoutWaitsForTheLineEnd()
{
    // No deadline: the read sleeps a bounded step at a time until the CR.
    TLineReader reader(line_->Link());
    line_->At(1000 + 5500, "125 late\r");
    AnsiString got;
    reader.ReadLine(kNoTimeout, got);
    QCOMPARE(got, Bytes("125 late"));
    QCOMPARE(line_->clock.NowMs(), uint64_t(6500));
    QVERIFY(line_->longestPump <= kNoDeadlineStepMs);
}

void TestLineReader::waitReply_data()
{
    QTest::addColumn<Bytes>("input");   // waiting at the start
    QTest::addColumn<bool>("up");       // the link
    QTest::addColumn<bool>("cancel");   // asked before the wait
    QTest::addColumn<bool>("noise");    // a line without a code every 25 ms
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("tookAtLeast");
    QTest::addColumn<int>("tookAtMost");
    QTest::addColumn<int>("left");
    const int bound = int(kWaitReplyBoundMs);
    QTest::newRow("lines without a code skipped")
        << Bytes("stty -echo\r\n\r\n125 sending\r\n") << true << false << false << 125 << 0 << 0 << 1;
    QTest::newRow("silent line: the bound") << Bytes() << true << false << false << 0 << bound << bound + 200 << 0;
    QTest::newRow("noise only: the bound") << Bytes() << true << false << true << 0 << bound << bound + 200 << 0;
    QTest::newRow("link gone, nothing waiting: at once")
        << Bytes() << false << false << false << 0 << 100 << 101 << 0;
    QTest::newRow("link gone, the reply still waiting")
        << Bytes("noise\r\n200 OK\r\n") << false << false << false << 200 << 0 << 0 << 1;
    QTest::newRow("cancel: at once") << Bytes("noise\r\n200 OK\r\n") << true << true << false << 0 << 0 << 0 << 15;
}

void TestLineReader::waitReply()
{
    QFETCH(Bytes, input);
    QFETCH(bool, up);
    QFETCH(bool, cancel);
    QFETCH(bool, noise);
    QFETCH(int, reply);
    QFETCH(int, tookAtLeast);
    QFETCH(int, tookAtMost);
    QFETCH(int, left);
    TLineReader reader(line_->Link());
    line_->At(1000, input);
    line_->Arrive();
    if (noise)
        for (uint64_t t = 1025; t < 1000 + 2 * kWaitReplyBoundMs; t += 25)
            line_->At(t, "noise\r");
    line_->up = up;
    line_->cancel = cancel;
    QCOMPARE(reader.WaitReply(100), reply);
    const int took = int(line_->clock.NowMs() - 1000);
    QVERIFY2(took >= tookAtLeast && took <= tookAtMost, qPrintable(QString::number(took)));
    QCOMPARE(int(line_->waiting.size()), left);
}

void TestLineReader::overlongLineIsBoundedAndToldOnce()
{
    // A peer that never ends its line: the line keeps its first bytes up to
    // the bound, the excess is dropped and told once a session.
    TLineReader reader(line_->Link());
    const Bytes head = Bytes(kMaxPendingLine - 3, 'a') + "xyz";
    line_->At(1000, head + Bytes(20000, 'b') + "\r" + Bytes(6000, 'c') + "\r200 ok\r");
    line_->Arrive();
    AnsiString got;
    reader.ReadLine(100, got);
    QCOMPARE(got, head);
    reader.ReadLine(100, got);
    QCOMPARE(got, Bytes(kMaxPendingLine, 'c'));
    reader.ReadLine(100, got);
    QCOMPARE(got, Bytes("200 ok"));
    QCOMPARE(line_->told, QList<Bytes> {LinkText::LineTooLong(int32_t(kMaxPendingLine))});
    // A new session tells it again.
    reader.NewSession();
    line_->At(line_->clock.NowMs(), Bytes(kMaxPendingLine + 1, 'd') + "\r");
    line_->Arrive();
    reader.ReadLine(100, got);
    QCOMPARE(line_->told.size(), 2);
}

void TestLineReader::dropUntilQuiet_data()
{
    QTest::addColumn<int>("streamFor"); // ms a byte arrives every 2 ms
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("tookAtLeast");
    QTest::addColumn<int>("tookAtMost");
    const int quiet = int(XmEotQuietMs(38400));
    QTest::newRow("quiet line: one quiet time") << 0 << true << false << quiet << quiet + 1;
    // The last byte comes at 298 ms.
    QTest::newRow("leftovers, then quiet") << 300 << true << false << 298 + quiet << 298 + quiet + 1;
    QTest::newRow("never quiet: the bound")
        << 5000 << true << false << int(kQuietBoundMs) << int(kQuietBoundMs) + 2;
    QTest::newRow("link gone: at once") << 300 << false << false << 0 << 0;
    QTest::newRow("cancel: at once") << 300 << true << true << 0 << 0;
}

void TestLineReader::dropUntilQuiet()
{
    QFETCH(int, streamFor);
    QFETCH(bool, up);
    QFETCH(bool, cancel);
    QFETCH(int, tookAtLeast);
    QFETCH(int, tookAtMost);
    TLineReader reader(line_->Link());
    reader.SetLineSpeed(38400);
    reader.PendingLine = "200 partial";
    line_->At(1000, "125 old\r\n");
    line_->Arrive();
    for (int t = 2; t < streamFor; t += 2)
        line_->At(1000 + uint64_t(t), "z");
    line_->up = up;
    line_->cancel = cancel;
    reader.DropUntilQuiet();
    const int took = int(line_->clock.NowMs() - 1000);
    QVERIFY2(took >= tookAtLeast && took <= tookAtMost, qPrintable(QString::number(took)));
    // The partial line never reaches the next reply.
    QCOMPARE(reader.PendingLine, AnsiString());
    if (up && !cancel && streamFor < int(kQuietBoundMs))
        QCOMPARE(int(line_->waiting.size()), 0);
}

QTEST_APPLESS_MAIN(TestLineReader)
#include "tst_line_reader.moc"
