// The XMODEM receiver on a scripted line with a fake clock: what it answers,
// when, and what it stores. A 100-second time-out runs in microseconds.
#include "XmodemBlock.h"
#include "link/Xmodem.h"
#include "platform/loop/TickCount.h"
#include "platform/loop/TestHooks.h"
#include "FakeTickSource.h"

#include <QTest>

#include <QMap>
#include <QSet>

#include <deque>
#include <map>

using Bytes = QByteArray;

namespace {

Bytes Block(int number, const Bytes &data) { return XmodemBlock(number, data); }

Bytes Pattern(int size, int seed = 0)
{
    Bytes d(size, '\0');
    for (int i = 0; i < size; ++i)
        d[i] = char((i * 7 + seed) & 0xFF);
    return d;
}

struct Answer {
    uint64_t at;
    uint8_t byte;
};

// The line: bytes the test schedules arrive at their times; what the
// receiver sends is recorded with the time and may trigger the next bytes.
class Line {
public:
    Line()
    {
        SetTickSourceForTesting(&clock);
        clock.Set(0);
    }
    ~Line() { SetTickSourceForTesting(nullptr); }

    FakeTickSource clock;
    std::deque<uint8_t> waiting;
    std::multimap<uint64_t, Bytes> scheduled;
    QList<Answer> sent;
    std::function<void(uint8_t)> onSend;
    // Called before each wait with its end: a sender with a timer of its
    // own schedules what its timer sends.
    std::function<void(uint64_t until)> beforePump;
    uint64_t pumps = 0;
    std::vector<int32_t> wants; // bytesWanted of each wait
    bool runaway = false;
    bool cancel = false; // the owner asks the receiver to stop
    uint64_t quietMs = 0; // how long the owner says the line has been quiet
    uint64_t deliveryUs = 0; // the owner's word on the device's largest delivery (0: not known)
    // Bytes due from this moment on reach the device while the events run:
    // no wait reads them, only a look without waiting (which ends that).
    uint64_t unreadFrom = UINT64_MAX;
    Bytes givenBack;      // what the receiver handed back to the reader of lines

    void At(uint64_t ms, const Bytes &b) { scheduled.emplace(ms, b); }
    void Soon(const Bytes &b) { At(clock.NowMs() + 1, b); }
    // Bytes from ms on, each after its line time at bps.
    void Paced(uint64_t ms, const Bytes &b, uint32_t bps)
    {
        for (qsizetype i = 0; i < b.size(); ++i)
            At(ms + uint64_t((i + 1) * 10000 / bps), b.mid(i, 1));
    }

    TXmodemLink Link()
    {
        return TXmodemLink {
            [this](uint8_t *b, int32_t n) {
                int32_t i = 0;
                for (; i < n && !waiting.empty(); ++i) {
                    b[i] = waiting.front();
                    waiting.pop_front();
                }
                return i;
            },
            [this](uint8_t b) {
                sent.append({clock.NowMs(), b});
                if (onSend)
                    onSend(b);
            },
            [this](uint64_t until, int32_t wanted, uint64_t) {
                wants.push_back(wanted);
                Pump(until);
            },
            [this] { return !runaway; },
            [this](uint8_t *b, int32_t n) {
                int32_t i = 0;
                for (; i < n && i < int32_t(waiting.size()); ++i)
                    b[i] = waiting[size_t(i)];
                return i;
            },
            [this] { return cancel; },
            [this] { return quietMs; },
            [this](const uint8_t *b, int32_t n) {
                givenBack += Bytes(reinterpret_cast<const char *>(b), n);
                waiting.insert(waiting.begin(), b, b + n);
            },
            [this] { return deliveryUs; },
            [this] { return LookNow(); },
        };
    }

    Bytes Waiting() const
    {
        Bytes b;
        for (uint8_t c : waiting)
            b += char(c);
        return b;
    }

    Bytes SentBytes() const
    {
        Bytes b;
        for (const Answer &a : sent)
            b += char(a.byte);
        return b;
    }

private:
    bool LookNow()
    {
        bool came = false;
        while (!scheduled.empty() && scheduled.begin()->first <= clock.NowMs()) {
            for (char c : scheduled.begin()->second)
                waiting.push_back(uint8_t(c));
            scheduled.erase(scheduled.begin());
            came = true;
        }
        unreadFrom = UINT64_MAX;
        return came;
    }

    void Pump(uint64_t until)
    {
        // A receiver that never ends is a failure, not a hung test: the line
        // goes down and the transfer must report false.
        if (++pumps > 1000000 || clock.NowMs() > 1000000)
            runaway = true;
        if (beforePump)
            beforePump(until);
        const uint64_t now = clock.NowMs();
        if (!scheduled.empty() && scheduled.begin()->first <= until && scheduled.begin()->first < unreadFrom) {
            auto it = scheduled.begin();
            clock.Set(std::max(now, it->first));
            for (char c : it->second)
                waiting.push_back(uint8_t(c));
            scheduled.erase(it);
        } else {
            clock.Set(std::max(now, until));
        }
    }
};

// A sender that answers NAK with the current block again and ACK with the
// next, then EOT; `frames` may hold damaged copies to be sent once each.
struct Sender {
    Line &line;
    QList<Bytes> frames; // what goes out, in order, each on the next NAK or ACK
    int next = 0;
    explicit Sender(Line &l, QList<Bytes> f) : line(l), frames(std::move(f))
    {
        line.onSend = [this](uint8_t b) {
            if ((b == XM_NAK || b == XM_ACK) && next < frames.size())
                line.Soon(frames[next++]);
        };
    }
};

// A sender that also resends on a timer of its own: resendMs after a copy
// has left without an answer, the same frame goes again. Its bytes are
// paced at the line speed; `firstCopies` replace the first copy of a frame.
struct TimedSender {
    Line &line;
    QList<Bytes> frames;
    QMap<int, Bytes> firstCopies;
    uint32_t bps;
    uint64_t resendMs;
    int next = -1;            // frame on the line, -1 before the opening NAK
    uint64_t resendAt = ~0ull;
    QSet<int> sent;
    TimedSender(Line &l, QList<Bytes> f, QMap<int, Bytes> first, uint32_t speed, uint64_t resend)
        : line(l), frames(std::move(f)), firstCopies(std::move(first)), bps(speed), resendMs(resend)
    {
        line.onSend = [this](uint8_t b) {
            if (b == XM_ACK || (b == XM_NAK && next < 0))
                ++next;
            if ((b == XM_NAK || b == XM_ACK) && next < frames.size())
                Send(line.clock.NowMs() + 1);
            else if (b == XM_ACK)
                resendAt = ~0ull;
        };
        line.beforePump = [this](uint64_t until) {
            if (resendAt <= until && next >= 0 && next < frames.size())
                Send(resendAt);
        };
    }
    void Send(uint64_t at)
    {
        const Bytes frame = !sent.contains(next) && firstCopies.contains(next) ? firstCopies[next] : frames[next];
        sent.insert(next);
        line.Paced(at, frame, bps);
        resendAt = at + uint64_t(frame.size() * 10000 / bps) + resendMs;
    }
};

QList<Bytes> Blocks(const Bytes &data)
{
    QList<Bytes> f;
    for (int i = 0; i * 128 < data.size(); ++i)
        f << Block(i + 1, data.mid(i * 128, 128));
    return f;
}

} // namespace

class TestXmodem : public QObject {
    Q_OBJECT
private slots:
    void goodFileAndRepeatedBlock_data();
    void goodFileAndRepeatedBlock();
    void eotFirst_data();
    void eotQuietFollowsTheDevice_data();
    void eotQuietFollowsTheDevice();
    void eotFirst();
    void silenceEndsInCancel();
    void retriesRestartAfterEachBlock();
    void badComplementSpendsARetry();
    void badChecksumsSpendNone();
    void lowerNumberCutsBack();
    void blockPastTheNextCancels_data();
    void blockPastTheNextCancels();
    void silentBlockTimesOut();
    void waitsForTheRestOfABlock();
    void moreThan255Blocks();
    void restOfRefusedBlockIsNotTakenForEot_data();
    void restOfRefusedBlockIsNotTakenForEot();
    void strayBytesAreDropped();
    void eotInNoiseIsNotTheEnd_data();
    void eotInNoiseIsNotTheEnd();
    void replyLineRightAfterEot_data();
    void replyLineRightAfterEot();
    void senderResendingOnItsOwnTimer_data();
    void senderResendingOnItsOwnTimer();
    void canFromTheSender_data();
    void canFromTheSender();
    void cancelInsideABlock_data();
    void cancelInsideABlock();
    void pauseAfterWhatLooksLikeAReply_data();
    void pauseAfterWhatLooksLikeAReply();
    void fileTooLargeIsCancelled();
    void cancelRequestEndsTheTransfer();
};

void TestXmodem::goodFileAndRepeatedBlock_data()
{
    QTest::addColumn<QList<Bytes>>("frames");
    QTest::addColumn<Bytes>("expected");
    QTest::addColumn<Bytes>("answers");
    const Bytes d = Pattern(256);
    const Bytes b1 = Block(1, d.left(128)), b2 = Block(2, d.mid(128));
    const Bytes eot(1, char(XM_EOT));
    QTest::newRow("two blocks") << QList<Bytes> {b1, b2, eot} << d << Bytes("\x15\x06\x06\x06");
    QTest::newRow("block 2 twice") << QList<Bytes> {b1, b2, b2, eot} << d << Bytes("\x15\x06\x06\x06\x06");
}

void TestXmodem::goodFileAndRepeatedBlock()
{
    QFETCH(QList<Bytes>, frames);
    QFETCH(Bytes, expected);
    QFETCH(Bytes, answers);
    Line line;
    Sender s(line, frames);
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Memory(), expected);
    QCOMPARE(line.SentBytes(), answers);
}

void TestXmodem::eotFirst_data()
{
    QTest::addColumn<uint>("bps");
    QTest::addColumn<bool>("heldForTheQuiet");
    QTest::newRow("9600") << 9600u << false;
    QTest::newRow("38400") << 38400u << false;
    QTest::newRow("9600, held back while the line was quiet") << 9600u << true;
    QTest::newRow("38400, held back while the line was quiet") << 38400u << true;
}

void TestXmodem::eotFirst()
{
    QFETCH(uint, bps);
    QFETCH(bool, heldForTheQuiet);
    Line line;
    line.At(5, Bytes(1, char(XM_EOT)));
    // An owner that held the EOT back until the line had been quiet long
    // enough says so: the quiet is not waited for twice.
    const uint64_t held = heldForTheQuiet ? XmEotQuietMs(bps) + 3 : 0;
    line.quietMs = held;
    TXmodemReceiver rx(line.Link());
    rx.SetLineSpeed(bps);
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Size(), 0);
    QCOMPARE(line.SentBytes(), Bytes("\x15\x06"));
    // Answered once the line stayed quiet after it for a few byte times and
    // an adapter's delivery slack: no longer, since most files are a block
    // or two and this wait is part of every one.
    const uint64_t quiet = XmEotQuietMs(bps) - std::min(XmEotQuietMs(bps), held);
    QVERIFY(quiet < 30);
    QVERIFY2(line.sent[1].at > 5 + quiet && line.sent[1].at <= 5 + quiet + 2,
             qPrintable(QString::number(line.sent[1].at)));
}

void TestXmodem::eotQuietFollowsTheDevice_data()
{
    // At 38400, the owner's word on the device's deliveries; a block right
    // behind the EOT (followMs after it, -1: none) shows it was noise, also
    // when it came while the events ran from before it to past the quiet's
    // end (then only a last look at the device finds it).
    QTest::addColumn<quint64>("deliveryUs");
    QTest::addColumn<int>("followMs");
    QTest::addColumn<bool>("whileEventsRan");
    QTest::addColumn<quint64>("quiet");
    const quint64 unknown = XmEotQuietMs(38400);
    QTest::newRow("deliveries not known yet") << quint64(0) << -1 << false << unknown;
    QTest::newRow("16 bytes a delivery") << quint64(4167) << -1 << false << quint64(2 + 8);
    QTest::newRow("a 16 ms timer") << quint64(16000) << -1 << false << unknown;
    QTest::newRow("a late wake-up's 40 bytes") << quint64(10417) << -1 << false << quint64(2 + 16);
    QTest::newRow("a 1 ms adapter's 4 bytes, never under 8 ms") << quint64(1042) << -1 << false << quint64(2 + 8);
    QTest::newRow("16 bytes a delivery, a block 7 ms behind") << quint64(4167) << 7 << false << quint64(0);
    QTest::newRow("not known, a block 19 ms behind") << quint64(0) << 19 << false << quint64(0);
    QTest::newRow("16 bytes a delivery, a block behind while the events ran") << quint64(4167) << 3 << true << quint64(0);
    QTest::newRow("not known, a block behind while the events ran") << quint64(0) << 3 << true << quint64(0);
}

void TestXmodem::eotQuietFollowsTheDevice()
{
    QFETCH(quint64, deliveryUs);
    QFETCH(int, followMs);
    QFETCH(bool, whileEventsRan);
    QFETCH(quint64, quiet);
    Line line;
    line.deliveryUs = deliveryUs;
    const Bytes d = Pattern(128);
    line.At(5, Bytes(1, char(XM_EOT)));
    if (followMs >= 0) {
        line.At(5 + uint64_t(followMs), Block(1, d));
        if (whileEventsRan)
            line.unreadFrom = 5 + uint64_t(followMs);
        line.onSend = [&line](uint8_t b) {
            if (b == XM_ACK && line.sent.size() == 2)
                line.Soon(Bytes(1, char(XM_EOT)));
        };
    }
    TXmodemReceiver rx(line.Link());
    rx.SetLineSpeed(38400);
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    if (followMs >= 0) {
        QCOMPARE(out.Memory(), d);
        QCOMPARE(line.SentBytes(), Bytes("\x15\x06\x06"));
        return;
    }
    QCOMPARE(line.SentBytes(), Bytes("\x15\x06"));
    QVERIFY2(line.sent[1].at > 5 + quiet && line.sent[1].at <= 5 + quiet + 2,
             qPrintable(QString::number(line.sent[1].at)));
}

void TestXmodem::silenceEndsInCancel()
{
    Line line;
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(!rx.ReceiveXmodem(out));
    QCOMPARE(out.Size(), 0);
    QCOMPARE(line.sent.size(), 12);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(line.sent[i].byte, XM_NAK);
        QVERIFY2(qAbs(int64_t(line.sent[i].at) - i * 10000) <= 20, qPrintable(QString::number(line.sent[i].at)));
    }
    // Two CANs: most senders take no fewer.
    QCOMPARE(line.sent[10].byte, XM_CAN);
    QCOMPARE(line.sent[11].byte, XM_CAN);
    QVERIFY(qAbs(int64_t(line.sent[10].at) - 100000) <= 20);
    QCOMPARE(rx.XmEnd, TXmEnd::RetriesSpent);
}

void TestXmodem::retriesRestartAfterEachBlock()
{
    Line line;
    line.At(3, Block(1, Pattern(128)));
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(!rx.ReceiveXmodem(out));
    QCOMPARE(out.Memory(), Pattern(128));
    // NAK, ACK, then ten NAKs 10 s apart and CAN at about 110 s after the ACK.
    QCOMPARE(line.SentBytes(), Bytes("\x15\x06") + Bytes(10, char(XM_NAK)) + Bytes(2, char(XM_CAN)));
    const uint64_t ack = line.sent[1].at;
    for (int i = 0; i < 10; ++i)
        QVERIFY(qAbs(int64_t(line.sent[2 + i].at - ack) - (i + 1) * 10000) <= 20);
    QVERIFY(qAbs(int64_t(line.sent[12].at - ack) - 110000) <= 20);
}

void TestXmodem::badComplementSpendsARetry()
{
    Line line;
    Bytes bad = Block(1, Pattern(128));
    bad[2] = char(0x00);
    // A good copy after one bad one is taken normally.
    {
        Sender s(line, {bad, Block(1, Pattern(128)), Bytes(1, char(XM_EOT))});
        TXmodemReceiver rx(line.Link());
        TMemoryStream out;
        QVERIFY(rx.ReceiveXmodem(out));
        QCOMPARE(out.Memory(), Pattern(128));
        QCOMPARE(line.SentBytes(), Bytes("\x15\x15\x06\x06"));
    }
    // Ten bad copies in a row: the opening NAK and nine more spend the
    // retries, the tenth is answered with CAN.
    Line again;
    Sender s(again, QList<Bytes>(10, bad));
    TXmodemReceiver rx(again.Link());
    TMemoryStream out;
    QVERIFY(!rx.ReceiveXmodem(out));
    QCOMPARE(again.SentBytes(), Bytes(10, char(XM_NAK)) + Bytes(2, char(XM_CAN)));
}

void TestXmodem::badChecksumsSpendNone()
{
    Line line;
    Bytes bad = Block(1, Pattern(128));
    bad[131] = char(bad[131] + 1);
    QList<Bytes> frames(12, bad);
    frames << Block(1, Pattern(128)) << Bytes(1, char(XM_EOT));
    Sender s(line, frames);
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Memory(), Pattern(128));
    QCOMPARE(line.SentBytes(), Bytes(13, char(XM_NAK)) + Bytes("\x06\x06"));

    // After a bad block and then silence the sender still has all ten NAKs:
    // the refusal itself spent none.
    Line silent;
    Sender once(silent, {bad});
    TXmodemReceiver rx2(silent.Link());
    TMemoryStream none;
    QVERIFY(!rx2.ReceiveXmodem(none));
    QCOMPARE(silent.SentBytes(), Bytes(12, char(XM_NAK)) + Bytes(2, char(XM_CAN)));
}

void TestXmodem::lowerNumberCutsBack()
{
    Line line;
    const Bytes d = Pattern(384);
    QList<Bytes> frames = Blocks(d);
    frames << Block(1, Pattern(128, 5)) << Bytes(1, char(XM_EOT));
    Sender s(line, frames);
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Memory(), Pattern(128, 5));
}

void TestXmodem::blockPastTheNextCancels_data()
{
    // The sender took noise for the ACK of a block that never came and went
    // on: a hole of zeros in the file must not count as received.
    QTest::addColumn<QList<Bytes>>("frames");
    QTest::addColumn<Bytes>("kept");
    QTest::newRow("block 2 first") << QList<Bytes>{Block(2, Pattern(128))} << Bytes();
    QTest::newRow("1, then 3") << QList<Bytes>{Block(1, Pattern(128)), Block(3, Pattern(128, 1))} << Pattern(128);
    QList<Bytes> past256 = Blocks(Pattern(256 * 128, 2));
    past256 << Block(2, Pattern(128, 1)); // block 258 after 256
    QTest::newRow("256, then 258") << past256 << Pattern(256 * 128, 2);
}

void TestXmodem::blockPastTheNextCancels()
{
    QFETCH(QList<Bytes>, frames);
    QFETCH(Bytes, kept);
    Line line;
    frames << Bytes(1, char(XM_EOT));
    Sender s(line, frames);
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(!rx.ReceiveXmodem(out));
    QVERIFY(out.Memory() == kept);
    QCOMPARE(line.SentBytes(), Bytes("\x15") + Bytes(frames.size() - 2, char(XM_ACK)) + Bytes(2, char(XM_CAN)));
}

void TestXmodem::silentBlockTimesOut()
{
    Line line;
    const Bytes good = Block(1, Pattern(128));
    // The sender stops 50 bytes into the block, then sends it again whole.
    Sender s(line, {good.left(53), good, Bytes(1, char(XM_EOT))});
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Memory(), Pattern(128));
    QCOMPARE(line.SentBytes(), Bytes("\x15\x15\x06\x06"));
    // Answered after a second of silence, not after the block wait.
    const uint64_t silentFrom = line.sent[0].at + 1;
    QVERIFY2(line.sent[1].at >= silentFrom + kXmInBlockSilenceMs && line.sent[1].at <= silentFrom + kXmInBlockSilenceMs + 20,
             qPrintable(QString::number(line.sent[1].at)));
}

void TestXmodem::moreThan255Blocks()
{
    Line line;
    const Bytes d = Pattern(300 * 128, 3);
    QList<Bytes> frames = Blocks(d);
    frames << Bytes(1, char(XM_EOT));
    Sender s(line, frames);
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Size(), d.size());
    QVERIFY(out.Memory() == d);
}

void TestXmodem::restOfRefusedBlockIsNotTakenForEot_data()
{
    QTest::addColumn<Bytes>("damaged");
    Bytes data = Pattern(128);
    data[60] = char(XM_EOT);
    data[61] = char(XM_SOH);
    Bytes badComplement = Block(1, data);
    badComplement[2] = char(0x00);
    QTest::newRow("bad complement, EOT in the data") << badComplement;
    // A byte of noise inside the block: the receiver counts the block as
    // complete one byte early, and the real checksum, here 0x04, is left.
    Bytes d2(128, '\0');
    d2[0] = char(0x03);
    d2[1] = char(0x01);
    Bytes noisy = Block(1, d2);
    QCOMPARE(noisy.back(), char(XM_EOT));
    noisy.insert(10, char(0x55));
    QTest::newRow("noise byte, EOT left after a bad checksum") << noisy;
}

void TestXmodem::restOfRefusedBlockIsNotTakenForEot()
{
    QFETCH(Bytes, damaged);
    Line line;
    Bytes good = Block(1, Pattern(128));
    Bytes expected = Pattern(128);
    if (damaged.size() == 133) { // the noisy one: its good copy carries its own data
        Bytes d2(128, '\0');
        d2[0] = char(0x03);
        d2[1] = char(0x01);
        good = Block(1, d2);
        expected = d2;
    }
    Sender s(line, {damaged, good, Block(2, Pattern(128, 9)), Bytes(1, char(XM_EOT))});
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Memory(), expected + Pattern(128, 9));
    QCOMPARE(line.SentBytes(), Bytes("\x15\x15\x06\x06\x06"));
    // The NAK waited for a quiet line.
    QVERIFY(line.sent[1].at >= line.sent[0].at + 1 + XmQuietBeforeNakMs(kXmDefaultLineSpeed));
}

void TestXmodem::strayBytesAreDropped()
{
    Line line;
    line.At(2, Bytes("\x0a\x02\x18", 3));
    line.At(4, Block(1, Pattern(128)));
    line.onSend = [&](uint8_t b) {
        if (b == XM_ACK && line.sent.size() == 2)
            line.Soon(Bytes(1, char(XM_EOT)));
    };
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Memory(), Pattern(128));
    QCOMPARE(line.SentBytes(), Bytes("\x15\x06\x06"));
}

void TestXmodem::eotInNoiseIsNotTheEnd_data()
{
    // Noise where the receiver waits for a block, the block right behind
    // it: an EOT in the noise is followed at once by more bytes.
    QTest::addColumn<Bytes>("noise");
    QTest::newRow("EOT inside the noise") << Bytes("\xC6\x17\x4E\xEC\x04\xB0");
    QTest::newRow("EOT last, the block's SOH next") << Bytes("\x33\x04");
    QTest::newRow("two EOTs") << Bytes("\x04\x04\x99");
    QTest::newRow("EOT, a line end, then the block") << Bytes("\x04\r\n");
    QTest::newRow("EOT, a digit, then a line end") << Bytes("\x04" "5\r");
}

void TestXmodem::eotInNoiseIsNotTheEnd()
{
    QFETCH(Bytes, noise);
    Line line;
    const Bytes d = Pattern(256);
    Sender s(line, {Block(1, d.left(128)), noise + Block(2, d.mid(128)), Bytes(1, char(XM_EOT))});
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Memory(), d);
    QCOMPARE(line.SentBytes(), Bytes("\x15\x06\x06\x06"));
}

void TestXmodem::replyLineRightAfterEot_data()
{
    // The sender writes its reply line without waiting for the ACK of its
    // EOT: the line must be left whole for the reader of lines.
    QTest::addColumn<Bytes>("after");
    QTest::addColumn<Bytes>("left");
    QTest::newRow("200 line") << Bytes("200 ok\r\n") << Bytes("200 ok\r\n");
    QTest::newRow("three digits so far") << Bytes("550") << Bytes("550");
    QTest::newRow("a line end first") << Bytes("\r\n200 ok\r\n") << Bytes("\r\n200 ok\r\n");
    QTest::newRow("a line feed first") << Bytes("\n200 ok\r\n") << Bytes("\n200 ok\r\n");
    QTest::newRow("a line end, then quiet") << Bytes("\r\n") << Bytes("\r\n");
}

void TestXmodem::replyLineRightAfterEot()
{
    QFETCH(Bytes, after);
    QFETCH(Bytes, left);
    Line line;
    Sender s(line, {Block(1, Pattern(128)), Bytes(1, char(XM_EOT)) + after});
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Memory(), Pattern(128));
    QCOMPARE(line.SentBytes(), Bytes("\x15\x06\x06"));
    Bytes waiting;
    for (uint8_t b : line.waiting)
        waiting += char(b);
    QCOMPARE(waiting, left);
}

void TestXmodem::senderResendingOnItsOwnTimer_data()
{
    QTest::addColumn<uint>("bps");
    QTest::newRow("9600") << 9600u;
    QTest::newRow("38400") << 38400u;
}

void TestXmodem::senderResendingOnItsOwnTimer()
{
    // The first copy of block 1 arrives damaged; the sender sends every
    // frame again 0.8 s after it has left unanswered, and at once on NAK.
    // The refusal must be answered between two copies.
    QFETCH(uint, bps);
    Line line;
    const Bytes d = Pattern(256);
    Bytes bad = Block(1, d.left(128));
    bad[131] = char(bad[131] + 1);
    TimedSender s(line, {Block(1, d.left(128)), Block(2, d.mid(128)), Bytes(1, char(XM_EOT))}, {{0, bad}}, bps, 800);
    TXmodemReceiver rx(line.Link());
    rx.SetLineSpeed(bps);
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Memory(), d);
    // The NAK for the damaged copy went out before the sender's timer fired.
    QCOMPARE(line.sent[1].byte, XM_NAK);
    const uint64_t damagedEnd = 1 + uint64_t(bad.size() * 10000 / bps);
    QVERIFY2(line.sent[1].at < damagedEnd + 800, qPrintable(QString::number(line.sent[1].at)));
    QVERIFY2(line.clock.NowMs() < 3000, qPrintable(QString::number(line.clock.NowMs())));
}

void TestXmodem::canFromTheSender_data()
{
    QTest::addColumn<QList<Bytes>>("frames");
    QTest::addColumn<bool>("received");
    QTest::addColumn<Bytes>("stored");
    const Bytes can2("\x18\x18");
    Bytes data = Pattern(128);
    data[10] = char(XM_CAN);
    data[11] = char(XM_CAN);
    QTest::newRow("CAN CAN while a block is awaited")
        << QList<Bytes> {Block(1, Pattern(128)), can2} << false << Pattern(128);
    QTest::newRow("a single CAN is noise")
        << QList<Bytes> {Block(1, Pattern(128)), Bytes("\x18") + Block(2, Pattern(128, 1)), Bytes(1, char(XM_EOT))}
        << true << Pattern(128) + Pattern(128, 1);
    QTest::newRow("CAN CAN inside a block is data")
        << QList<Bytes> {Block(1, data), Bytes(1, char(XM_EOT))} << true << data;
}

void TestXmodem::canFromTheSender()
{
    QFETCH(QList<Bytes>, frames);
    QFETCH(bool, received);
    QFETCH(Bytes, stored);
    Line line;
    Sender s(line, frames);
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QCOMPARE(rx.ReceiveXmodem(out), received);
    QCOMPARE(out.Memory(), stored);
    if (!received) {
        // Given up at once, with no answer of ours after the sender's cancel.
        QCOMPARE(rx.XmEnd, TXmEnd::SenderCancelled);
        QCOMPARE(line.SentBytes(), Bytes("\x15\x06"));
        QVERIFY2(line.clock.NowMs() < line.sent.last().at + 10, qPrintable(QString::number(line.clock.NowMs())));
    }
}

void TestXmodem::cancelInsideABlock_data()
{
    // What a sender writes when it gives up in the middle of block 2, then
    // nothing more; a reply line among it is left for the reader of lines.
    QTest::addColumn<int>("sent"); // bytes of block 2 before the cancel
    QTest::addColumn<Bytes>("cancel");
    QTest::addColumn<Bytes>("left");
    const Bytes can2("\x18\x18");
    const Bytes lrzsz = Bytes(10, char(XM_CAN)) + Bytes(10, '\x08');
    QTest::newRow("CAN CAN") << 60 << can2 << Bytes();
    QTest::newRow("lrzsz: ten CANs, ten backspaces") << 60 << lrzsz << Bytes();
    QTest::newRow("CAN CAN and a 550 line") << 60 << can2 + "550 transfer cancelled\r\n" << Bytes("550 transfer cancelled\r\n");
    QTest::newRow("a 550 line after a line end") << 60 << Bytes("\r\n550 transfer aborted\r") << Bytes("550 transfer aborted\r");
    // Where the header is due, the cancel makes a bad one: its answer waits
    // for the quiet line a refused block waits for.
    QTest::newRow("CAN CAN right after SOH") << 1 << can2 << Bytes();
    QTest::newRow("lrzsz's cancel right after SOH") << 1 << lrzsz << Bytes();
    QTest::newRow("a 550 line right after SOH") << 1 << Bytes("550 transfer cancelled\r\n") << Bytes("550 transfer cancelled\r\n");
    QTest::newRow("CAN CAN after the block number") << 2 << can2 + "550 cancelled\r" << Bytes("550 cancelled\r");
}

void TestXmodem::cancelInsideABlock()
{
    QFETCH(int, sent);
    QFETCH(Bytes, cancel);
    QFETCH(Bytes, left);
    Line line;
    Sender s(line, {Block(1, Pattern(128)), Block(2, Pattern(128, 1)).left(sent) + cancel});
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(!rx.ReceiveXmodem(out));
    QCOMPARE(rx.XmEnd, TXmEnd::SenderCancelled);
    QCOMPARE(out.Memory(), Pattern(128));
    // One NAK once the block fell silent; no answer to it within the wait
    // means the sender has gone.
    QCOMPARE(line.SentBytes(), Bytes("\x15\x06\x15"));
    const uint64_t nak = line.sent[2].at;
    const uint64_t silence = sent < 3 ? XmQuietBeforeNakMs(kXmDefaultLineSpeed) : kXmInBlockSilenceMs;
    QVERIFY2(nak >= line.sent[1].at + silence && nak <= line.sent[1].at + silence + 20,
             qPrintable(QString::number(nak)));
    QVERIFY2(line.clock.NowMs() >= nak + kXmSenderGoneMs && line.clock.NowMs() <= nak + kXmSenderGoneMs + 20,
             qPrintable(QString::number(line.clock.NowMs())));
    QCOMPARE(line.givenBack, left);
    QCOMPARE(line.Waiting(), left);
}

void TestXmodem::pauseAfterWhatLooksLikeAReply_data()
{
    // Block 2 stops for 1.5 s right after a line of its data: the NAK that
    // the silence earned is answered once the sender goes on, and the
    // block arrives whole.
    QTest::addColumn<Bytes>("before");
    QTest::addColumn<uint>("pauseMs");
    QTest::addColumn<bool>("resendsAtOnce"); // the sender goes on with a new copy, not the rest of this one
    QTest::newRow("a reply-like line, the rest of the block") << Bytes("ID=7\r550 km\r") << 1500u << false;
    QTest::newRow("a reply-like line, the block again") << Bytes("ID=7\r550 km\r") << 1500u << true;
    QTest::newRow("two CANs as data, the rest of the block") << Bytes("x\x18\x18") << 1500u << false;
    QTest::newRow("a reply-like line and a line feed") << Bytes("200 ok\r\n") << 1900u << false;
}

void TestXmodem::pauseAfterWhatLooksLikeAReply()
{
    QFETCH(Bytes, before);
    QFETCH(uint, pauseMs);
    QFETCH(bool, resendsAtOnce);
    Bytes data = Pattern(128, 1);
    data.replace(0, before.size(), before);
    const Bytes block2 = Block(2, data);
    const qsizetype cut = 3 + before.size();
    Line line;
    int naks = 0;
    uint64_t restAt = 0;
    line.onSend = [&](uint8_t b) {
        const uint64_t now = line.clock.NowMs();
        if (b == XM_NAK && ++naks == 1) {
            line.Soon(Block(1, Pattern(128)));
        } else if (b == XM_NAK) {
            // Heard once the pause is over, after the rest of the block.
            const uint64_t at = std::max(now, restAt) + 1;
            line.At(at, block2);
        } else if (b == XM_ACK && line.sent.size() == 2) {
            line.Soon(block2.left(cut));
            restAt = now + 1 + pauseMs;
            if (!resendsAtOnce)
                line.At(restAt, block2.mid(cut));
        } else if (b == XM_ACK) {
            line.Soon(Bytes(1, char(XM_EOT)));
        }
    };
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Memory(), Pattern(128) + data);
    QCOMPARE(line.SentBytes(), Bytes("\x15\x06\x15\x06\x06"));
    QVERIFY(line.givenBack.isEmpty());
}

void TestXmodem::fileTooLargeIsCancelled()
{
    // A sender that never sends EOT: every answer brings the next block.
    Line line;
    int next = 1;
    line.onSend = [&](uint8_t b) {
        if (b == XM_NAK || b == XM_ACK) {
            line.Soon(Block(next, Pattern(128, next)));
            ++next;
        }
    };
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(!rx.ReceiveXmodem(out));
    QCOMPARE(rx.XmEnd, TXmEnd::TooLarge);
    QCOMPARE(out.Size(), kXmMaxFileBytes);
    const Bytes sent = line.SentBytes();
    QVERIFY(sent.endsWith("\x06\x18\x18"));
    QCOMPARE(int64_t(sent.count(char(XM_ACK))), kXmMaxFileBytes / kXmBlockBytes);
}

void TestXmodem::cancelRequestEndsTheTransfer()
{
    // The user closes during a file: CAN CAN goes out at the next pass.
    Line line;
    const Bytes d = Pattern(384);
    QList<Bytes> frames = Blocks(d);
    frames << Bytes(1, char(XM_EOT));
    Sender s(line, frames);
    line.onSend = [&](uint8_t b) {
        if (b == XM_ACK && line.sent.size() == 2)
            line.cancel = true;
        else if ((b == XM_NAK || b == XM_ACK) && s.next < s.frames.size())
            line.Soon(s.frames[s.next++]);
    };
    TXmodemReceiver rx(line.Link());
    TMemoryStream out;
    QVERIFY(!rx.ReceiveXmodem(out));
    QCOMPARE(rx.XmEnd, TXmEnd::Cancelled);
    QCOMPARE(line.SentBytes(), Bytes("\x15\x06\x18\x18"));
    QCOMPARE(line.sent[3].at, line.sent[1].at);
}

// Inside a block a wait is for the rest of it, so the owner can sleep
// until it is all there; elsewhere any byte may matter.
void TestXmodem::waitsForTheRestOfABlock()
{
    Line line;
    const Bytes block = Block(1, Pattern(128));
    line.onSend = [&](uint8_t b) {
        if (b == XM_NAK) {
            line.At(line.clock.NowMs() + 1, block.left(63));
            line.At(line.clock.NowMs() + 40, block.mid(63));
        } else if (b == XM_ACK) {
            line.Soon(Bytes(1, char(XM_EOT)));
        }
    };
    TXmodemReceiver rx(line.Link());
    rx.SetLineSpeed(38400);
    TMemoryStream out;
    QVERIFY(rx.ReceiveXmodem(out));
    QCOMPARE(out.Memory(), Pattern(128));
    std::vector<int32_t> runs;
    for (int32_t w : line.wants)
        if (runs.empty() || runs.back() != w)
            runs.push_back(w);
    // SOH, number, complement and 60 data bytes taken: 68 data bytes and
    // the checksum to come.
    // A whole block is waited for after the NAK and after the ACK; the
    // wait after the EOT wants any byte.
    QCOMPARE(runs, (std::vector<int32_t> {132, 69, 132, 1}));
}

QTEST_GUILESS_MAIN(TestXmodem)
#include "tst_xmodem.moc"
