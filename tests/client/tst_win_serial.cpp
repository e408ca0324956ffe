// The serial component on Windows against the handheld simulator, on the
// port PELNOR_TEST_PORT (COM1 by default) that the harness maps to the
// simulator's pseudo-terminal (tests/support/wine-serial-tests starts one
// simulator for each function, with the switches that function needs).
// The session is the program's own: lines to the handheld's shell, files by
// the program's XMODEM receiver, through TComm32 and the Windows driver.
#include "SimFiles.h"
#include "comm/async32.h"
#include "link/Xmodem.h"
#include "platform/loop/MessagePump.h"
#include "platform/loop/TickCount.h"

#include <QTest>

namespace {

QByteArray PortName()
{
    const QByteArray port = qgetenv("PELNOR_TEST_PORT");
    return port.isEmpty() ? QByteArray("COM1") : port;
}

// The simulator's transcript, named by the harness as Linux names it.
QString TranscriptFile()
{
    const QString unix = QString::fromLocal8Bit(qgetenv("PELNOR_TEST_TRANSCRIPT"));
    return unix.isEmpty() ? QString() : QStringLiteral("Z:") + unix;
}

// One session on the port: the component, its lines and its transfers.
class Session {
public:
    explicit Session(TFlowControl flow = fcNone)
    {
        comm_.SetDeviceName(PortName());
        // As the upload window sets it up.
        comm_.SetBaudRate(cbr38400);
        comm_.SetMonitorEvents(EventBit(evError) | EventBit(evRxChar));
        comm_.SetFlowControl(flow);
        comm_.OnOpen = [this](TCustomComm32 *, int32_t, int32_t error) { openError_ = error; };
        comm_.OnDeviceLost = [this](TCustomComm32 *c) {
            ++lost_;
            c->Close();
        };
        comm_.Open();
    }

    TComm32 &comm() { return comm_; }
    int32_t openError() const { return openError_; }
    int lost() const { return lost_; }

    void send(const QByteArray &line)
    {
        const QByteArray bytes = line + "\r\n";
        QCOMPARE(comm_.Write(bytes.constData(), int32_t(bytes.size())) >= 0, true);
    }

    // The next line the handheld sends, without its line end; empty once
    // the deadline passed or the port closed.
    QByteArray line(uint64_t withinMs = 5000)
    {
        const uint64_t until = GetTickCount() + withinMs;
        for (;;) {
            if (const qsizetype end = pending_.indexOf('\n'); end >= 0) {
                QByteArray l = pending_.left(end);
                pending_.remove(0, end + 1);
                if (l.endsWith('\r'))
                    l.chop(1);
                if (!l.isEmpty())
                    return l;
                continue;
            }
            if (!comm_.IsOpen() || GetTickCount() >= until)
                return QByteArray();
            take();
            ProcessMessages();
        }
    }

    // The reply code of the next line that has one.
    int reply(uint64_t withinMs = 5000)
    {
        for (QByteArray l = line(withinMs); !l.isEmpty(); l = line(withinMs))
            if (l.size() >= 3 && l.left(3).toInt() > 0)
                return l.left(3).toInt();
        return -1;
    }

    // Open, the echo off, and the handheld about to send the file.
    bool startSending(const QByteArray &name)
    {
        if (openError_ != 0)
            return false;
        send("stty -echo");
        if (reply() != 200)
            return false;
        send("get /ram0/" + name);
        return reply() == 125;
    }

    // The program's own receiver over this port; cancel is asked once it
    // returns true.
    bool receive(TMemoryStream &stream, std::function<bool()> cancel = {})
    {
        TXmodemLink link;
        link.ReadBytes = [this](uint8_t *buf, int32_t count) {
            const int32_t fromPending = int32_t(std::min<qsizetype>(count, pending_.size()));
            std::memcpy(buf, pending_.constData(), size_t(fromPending));
            pending_.remove(0, fromPending);
            if (fromPending > 0 || !comm_.IsOpen())
                return fromPending;
            return std::max(comm_.Read(buf, count), 0);
        };
        link.SendByte = [this](uint8_t b) { comm_.Write(&b, 1); };
        link.Pump = [this](uint64_t untilMs, int32_t wanted, uint64_t holdMs) {
            comm_.SetRxWanted(wanted, uint32_t(holdMs));
            const uint64_t now = GetTickCount();
            ProcessMessages(untilMs > now ? int(std::min<uint64_t>(untilMs - now, kPumpIdleBoundMs)) : 0);
        };
        link.LinkUp = [this] { return comm_.IsOpen(); };
        link.QuietMs = [this] { return comm_.RxQuietMs(); };
        link.GiveBack = [this](const uint8_t *p, int32_t n) { pending_.prepend(reinterpret_cast<const char *>(p), n); };
        if (cancel)
            link.CancelRequested = cancel;
        TXmodemReceiver r(link);
        r.SetLineSpeed(38400);
        const bool ok = r.ReceiveXmodem(stream);
        comm_.SetRxWanted(1, 0);
        return ok;
    }

    // Runs the program's events for a while (the port's late news).
    void settle(uint64_t ms)
    {
        const uint64_t until = GetTickCount() + ms;
        while (GetTickCount() < until)
            ProcessMessages();
    }

private:
    void take()
    {
        char buf[512];
        for (int32_t n = comm_.Read(buf, sizeof buf); n > 0; n = comm_.Read(buf, sizeof buf))
            pending_.append(buf, n);
    }

    TComm32 comm_;
    QByteArray pending_;
    int32_t openError_ = -1;
    int lost_ = 0;
};

QStringList ListedFiles(Session &s)
{
    s.send("ls /ram0");
    if (s.reply() != 125)
        return {};
    QStringList names;
    for (QByteArray l = s.line(); !l.isEmpty() && !l.startsWith("200 "); l = s.line())
        names.append(QString::fromLatin1(l));
    return names;
}

QStringList SortedNames(QStringList names)
{
    names.sort();
    return names;
}

QStringList SortedListing(Session &s) { return SortedNames(ListedFiles(s)); }

} // namespace

class TestWinSerial : public QObject {
    Q_OBJECT
private slots:
    void wholeSession();
    void hangupMidFile();
    void closeDuringTransfer();
    void secondOpenIsRefused();
    void floodUnreadArrivesWhole();
    void heldBackWriteIsQueued();
    void refusedIoIsNoLoss();
};

// Every sample, BIG.SCR's 321 blocks among them, byte for byte.
void TestWinSerial::wholeSession()
{
    Session s;
    QCOMPARE(s.openError(), 0);
    s.send("stty -echo");
    QCOMPARE(s.reply(), 200);
    const QStringList samples = SampleNames();
    QCOMPARE(SortedListing(s), SortedNames(samples));
    QVERIFY(samples.contains("BIG.SCR"));
    QVERIFY(Sample("BIG.SCR").size() > 255 * 128);
    for (const QString &name : samples) {
        s.send("get /ram0/" + name.toLatin1());
        QCOMPARE(s.reply(), 125);
        TMemoryStream stream;
        QVERIFY2(s.receive(stream), qPrintable(name));
        QCOMPARE(s.reply(), 200);
        QVERIFY2(stream.Memory() == Filled(Sample(name)), qPrintable(name));
    }
    s.comm().Close();
    QCOMPARE(s.lost(), 0);
}

// The simulator hangs up after three blocks: the receiver stops, the loss
// is told once, and the port is closed.
void TestWinSerial::hangupMidFile()
{
    Session s;
    QVERIFY(s.startSending("BIG.SCR"));
    TMemoryStream stream;
    QVERIFY(!s.receive(stream));
    s.settle(500);
    QCOMPARE(s.lost(), 1);
    QVERIFY(!s.comm().IsOpen());
    // What came before the hang-up is the file's beginning (the block the
    // simulator sent as it hung up may be lost with the line).
    QVERIFY(stream.Size() >= 2 * 128 && stream.Size() <= 3 * 128);
    QVERIFY(stream.Memory() == Sample("BIG.SCR").left(stream.Size()));
}

// The user closes during a transfer: the receiver's CAN CAN is the last
// the handheld hears, though the port closes right after it.
void TestWinSerial::closeDuringTransfer()
{
    const QString transcript = TranscriptFile();
    QVERIFY2(!transcript.isEmpty(), "PELNOR_TEST_TRANSCRIPT names the simulator's transcript");
    {
        Session s;
        QVERIFY(s.startSending("BIG.SCR"));
        TMemoryStream stream;
        QVERIFY(!s.receive(stream, [&stream] { return stream.Size() >= 20 * 128; }));
        s.comm().Close();
        QCOMPARE(s.lost(), 0);
    }
    // The simulator writes its transcript as it goes.
    QByteArray heard;
    for (const uint64_t until = GetTickCount() + 2000; GetTickCount() < until; ProcessMessages()) {
        heard = TranscriptBytes(transcript, "in");
        if (heard.endsWith("\x18\x18"))
            break;
    }
    QVERIFY2(heard.endsWith("\x18\x18"), heard.right(8).toHex().constData());
}

// The port is this program's alone while it is open, also under wine,
// which lets a second open of a device through.
void TestWinSerial::secondOpenIsRefused()
{
    Session first;
    QCOMPARE(first.openError(), 0);
    {
        Session second;
        QCOMPARE(second.openError(), 5);
        QVERIFY(!second.comm().IsOpen());
    }
    first.comm().Close();
    Session again;
    QCOMPARE(again.openError(), 0);
}

// The shell echoes what it is sent: far more than the driver keeps comes
// back while the owner reads nothing. The driver stops taking input at its
// bound (the port's queue then holds the rest back from the sender), and
// once the owner reads, every byte is there, in order.
void TestWinSerial::floodUnreadArrivesWhole()
{
    Session s;
    QCOMPARE(s.openError(), 0);
    int32_t mostQueued = 0;
    s.comm().OnRxChar = [&mostQueued](TCustomComm32 *, int32_t count) { mostQueued = std::max(mostQueued, count); };
    QByteArray sent;
    for (int i = 0; sent.size() < 48 * 1024; ++i)
        sent.append(char('a' + i % 26));
    // Written as the driver takes it: behind a pending write up to its
    // bound, refused beyond (then the events run and it is tried again).
    for (qsizetype at = 0; at < sent.size();) {
        const int32_t n = int32_t(std::min<qsizetype>(1000, sent.size() - at));
        if (s.comm().Write(sent.constData() + at, n) >= 0)
            at += n;
        else
            ProcessMessages();
    }
    // Nothing is read until the input stops growing.
    for (int32_t last = -1; last != mostQueued;) {
        last = mostQueued;
        s.settle(300);
    }
    // The driver stopped taking input long before all of it had come.
    QVERIFY2(mostQueued > 0 && mostQueued < sent.size() / 2, qPrintable(QString::number(mostQueued)));
    QByteArray heard;
    for (const uint64_t until = GetTickCount() + 10000; heard.size() < sent.size() && GetTickCount() < until;) {
        char buf[4096];
        const int32_t n = s.comm().Read(buf, sizeof buf);
        if (n > 0)
            heard.append(buf, n);
        else
            ProcessMessages();
    }
    QCOMPARE(heard.size(), sent.size());
    QVERIFY(heard == sent);
    QCOMPARE(s.lost(), 0);
}

// The other end stops the line with XOFF (here the shell's echo of the one
// sent to it): what is written then is held back. It counts as output still
// to go, which the upload window waits for before it closes the port, and
// Close abandons it without waiting for the line.
void TestWinSerial::heldBackWriteIsQueued()
{
    Session s(fcSoftware);
    QCOMPARE(s.openError(), 0);
    // The shell answers the line after it echoed the XOFF.
    s.send("\x13x");
    QCOMPARE(s.reply(), 500);
    const QByteArray held("ls /ram0\r\n");
    QCOMPARE(s.comm().Write(held.constData(), int32_t(held.size())), 0);
    s.settle(100);
    QVERIFY(s.comm().OutputQueued() > 0);
    s.comm().Close();
    QVERIFY(!s.comm().IsOpen());
    QCOMPARE(s.lost(), 0);
}

// A port that aborts reads and writes on a line error refuses the next ones
// until the error is acknowledged (the harness refuses the first read and
// the first write so): the port is still there, and the session goes on
// with nothing lost.
void TestWinSerial::refusedIoIsNoLoss()
{
    QVERIFY2(qEnvironmentVariableIntValue("PELNOR_PTY_READ_REFUSALS") > 0 &&
                 qEnvironmentVariableIntValue("PELNOR_PTY_WRITE_REFUSALS") > 0,
             "the harness refuses a read and a write");
    Session s;
    QCOMPARE(s.openError(), 0);
    s.send("stty -echo");
    QCOMPARE(s.reply(), 200);
    QCOMPARE(SortedListing(s), SortedNames(SampleNames()));
    QCOMPARE(s.lost(), 0);
    QVERIFY(s.comm().IsOpen());
}

QTEST_MAIN(TestWinSerial)
#include "tst_win_serial.moc"
