// The line layer of the upload window with a fake clock: reply codes, lines
// assembled from the receive FIFO, what a time-out leaves pending, and the
// bound of the wait for a reply.
#include "FakeSerialDriver.h"
#include "PtyPair.h"
#include "ReadLineCases.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "comm/SerialDevice.h"
#include "link/Unit2.h"
#include "platform/loop/MessagePump.h"
#include "platform/store/Paths.h"
#include "platform/text/Sjis.h"
#include "platform/loop/TickCount.h"
#include "platform/loop/TestHooks.h"
#include "platform/store/TestHooks.h"
#include "FakeTickSource.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include <poll.h>

using Bytes = QByteArray;

// One main window and one upload window serve the whole run, and the tests call the upload
// window's methods directly. Feed() puts bytes into its receive FIFO, ReadLine() makes lines of
// them, and WaitReply() reads lines until one carries a code. In the time-out tests the clock
// moves only when the message pump hook advances it, so long waits cost no real time; the tests
// that receive through a pseudo-terminal use real time and events. Where a driver has to
// misbehave, a local port with a fake driver takes the place of UploadForm->Comm for a few calls.
// The window, its log and its FIFO are shared, so cleanup() must clear what a test left.
class TestLineExchange : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void replyCode_data();
    void replyCode();
    void readLine_data();
    void readLine();
    void lineSplitOverATimeout();
    void timeoutIsMeasured();
    void waitReplySkipsLinesWithoutCode();
    void waitReplyIsBounded_data();
    void waitReplyIsBounded();
    void statusBar_data();
    void statusBar();
    void communicationErrorIsLoggedInHex();
    void inputBeyondTheFifoIsKept();
    void overlongLineIsBounded();
    void onlyOneChunkABatch();
    void portLeftUnsetIsClosedAgain();
    void outputDrainsBeforeTheClose_data();
    void outputDrainsBeforeTheClose();
    void lostDeviceIsLoggedOnceAndClosed();
    void sendLine();
    void sendRawFailureIsTold();
    void writeToAGoneDeviceIsNoErrorOfItsOwn_data();
    void writeToAGoneDeviceIsNoErrorOfItsOwn();

private:
    // Puts bytes into the receive FIFO as if they had come from the port.
    void Feed(const Bytes &b) { UploadForm->RxFifo->Write(b.constData(), int32_t(b.size())); }
    QTemporaryDir dir_;
    // No test sets it back, so it runs on from test to test. A test that measures time takes its
    // own start value first.
    FakeTickSource clock_;
};

// The paths are set before the forms are built, so that the forms find the temporary folder and
// not the user's real settings.
void TestLineExchange::initTestCase()
{
    SetExecutablePathForTesting(dir_.filePath("pelnor"));
    SetUserConfigDirForTesting(dir_.path());
    MenuForm = new TMenuForm;
    UploadForm = new TUploadForm;
}

// Deletes the upload window before the main window, the reverse of the order they were made in.
void TestLineExchange::cleanupTestCase()
{
    delete UploadForm;
    delete MenuForm;
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
}

void TestLineExchange::cleanup()
{
    // The hooks go first. A pump lambda may hold references to locals of the test that has just
    // returned, and must not run again.
    SetMessagePumpForTesting({});
    SetTickSourceForTesting(nullptr);
    UploadForm->Comm->Close();
    // Skips forward by the largest signed 32-bit count, so that unread bytes of one test do not
    // turn up in the next. The half line below has to go as well, or it would become the start of
    // the next test's first line.
    UploadForm->RxFifo->Seek(0x7FFFFFFF, 1);
    UploadForm->PendingLine.clear();
}

// A code is three digits at the very start with a space right after them; anything else gives 0.
// "200" alone fails for want of the space, and "000" gives the same 0 as no code. The characters
// "/" and ":" are the neighbours of "0" and "9", so they catch a digit range that is one too wide.
// What follows the space is not judged.
void TestLineExchange::replyCode_data()
{
    QTest::addColumn<Bytes>("line");
    QTest::addColumn<int>("code");
    QTest::newRow("200 and text") << Bytes("200 OK") << 200;
    QTest::newRow("125 alone with its space") << Bytes("125 ") << 125;
    QTest::newRow("999") << Bytes("999 x") << 999;
    QTest::newRow("three digits only") << Bytes("200") << 0;
    QTest::newRow("hyphen after the digits") << Bytes("200-OK") << 0;
    QTest::newRow("space before") << Bytes(" 200 OK") << 0;
    QTest::newRow("000") << Bytes("000 x") << 0;
    QTest::newRow("letter among the digits") << Bytes("2O0 x") << 0;
    QTest::newRow("empty") << Bytes() << 0;
    QTest::newRow("digits then a double-byte character") << Bytes("550 \x83\x65") << 550;
    QTest::newRow("byte just below 0") << Bytes("/00 x") << 0;
    QTest::newRow("byte just above 9") << Bytes("20: x") << 0;
}

void TestLineExchange::replyCode()
{
    QFETCH(Bytes, line);
    QFETCH(int, code);
    QCOMPARE(ReplyCode(line), code);
}

void TestLineExchange::readLine_data()
{
    ReadLineCases();
}

// Reads as many lines as the row expects, then checks what remains in both places: the unfinished
// line in PendingLine and the unread bytes in the FIFO.
void TestLineExchange::readLine()
{
    QFETCH(Bytes, input);
    QFETCH(QList<Bytes>, lines);
    QFETCH(Bytes, pending);
    QFETCH(int, left);
    SetTickSourceForTesting(&clock_);
    SetMessagePumpForTesting([this] { clock_.Advance(10); });
    Feed(input);
    for (const Bytes &want : lines) {
        // Starts as junk so that a read which finds no line must empty the result itself; a value
        // left untouched would fail.
        Bytes got = "junk";
        UploadForm->ReadLine(100, got);
        QCOMPARE(got, want);
    }
    QCOMPARE(UploadForm->PendingLine, pending);
    QCOMPARE(UploadForm->RxFifo->Available(), left);
}

// Giving up on a line must not lose its first half. At 30 ms a pump, a time-out of 100 ms lasts
// about four pumps, while the rest of the line comes only at pump 20. Several reads therefore
// return empty before one returns the whole "200 OK". The loop stops after ten reads if the line
// never comes.
void TestLineExchange::lineSplitOverATimeout()
{
    SetTickSourceForTesting(&clock_);
    int pumps = 0;
    SetMessagePumpForTesting([&] {
        clock_.Advance(30);
        // The rest of the line comes long after the first read gave up.
        if (++pumps == 20)
            Feed("OK\r");
    });
    Feed("200 ");
    Bytes line = "junk";
    UploadForm->ReadLine(100, line);
    QCOMPARE(line, Bytes());
    QCOMPARE(UploadForm->PendingLine, Bytes("200 "));
    for (int i = 0; i < 10 && line.isEmpty(); ++i)
        UploadForm->ReadLine(100, line);
    QCOMPARE(line, Bytes("200 OK"));
    QCOMPARE(UploadForm->PendingLine, Bytes());
}

void TestLineExchange::timeoutIsMeasured()
{
    SetTickSourceForTesting(&clock_);
    // Steps of 7 ms do not divide 100: 14 pumps make 98 ms, which is not yet over, and 15 make
    // 105. The accepted range, above 100 and up to 107, allows one step past the limit and no
    // more.
    SetMessagePumpForTesting([this] { clock_.Advance(7); });
    const uint64_t start = clock_.NowMs();
    Bytes line;
    UploadForm->ReadLine(100, line);
    const uint64_t took = clock_.NowMs() - start;
    QVERIFY2(took > 100 && took <= 107, qPrintable(QString::number(took)));
}

void TestLineExchange::waitReplySkipsLinesWithoutCode()
{
    SetTickSourceForTesting(&clock_);
    SetMessagePumpForTesting([this] { clock_.Advance(10); });
    // The echoed command and the empty line carry no code, so the wait goes on to the third line
    // and returns its 125.
    Feed("stty -echo\r\n\r\n125 sending\r\n");
    QCOMPARE(UploadForm->WaitReply(100), 125);
    // Only the LF after the reply is left.
    QCOMPARE(UploadForm->RxFifo->Available(), 1);
}

void TestLineExchange::waitReplyIsBounded_data()
{
    QTest::addColumn<bool>("open");
    QTest::newRow("port open, silent") << true;
    QTest::newRow("port closed") << false;
}

// In both rows the pump delivers a line without a code every 25 ms of fake time, so silence never
// ends the wait. With the port open only the overall bound can end it, and the 300 ms on top leave
// room for the read then in progress. With the port closed the wait must end early, although lines
// still arrive.
void TestLineExchange::waitReplyIsBounded()
{
    QFETCH(bool, open);
    PtyPair pty;
    QVERIFY(pty.ok());
    if (open) {
        UploadForm->Comm->SetDeviceName(pty.slave());
        UploadForm->Comm->Open();
        QVERIFY(UploadForm->Comm->IsOpen());
    }
    SetTickSourceForTesting(&clock_);
    SetMessagePumpForTesting([this] {
        clock_.Advance(25);
        // Lines without a code keep coming; none carries a reply.
        Feed("noise\r");
    });
    const uint64_t start = clock_.NowMs();
    QCOMPARE(UploadForm->WaitReply(100), 0);
    const uint64_t took = clock_.NowMs() - start;
    if (open)
        QVERIFY2(took >= TUploadForm::kWaitReplyBoundMs && took < TUploadForm::kWaitReplyBoundMs + 300,
                 qPrintable(QString::number(took)));
    else
        QVERIFY2(took < 300, qPrintable(QString::number(took)));
}

// "DEV" is replaced in the test by the short name of the pseudo-terminal, which is not known
// before it is opened. One and a half stop bits show as a plain 5. A closed port replaces all four
// panels, the status text included.
void TestLineExchange::statusBar_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("stopbits");
    QTest::addColumn<QStringList>("panels");
    QTest::newRow("open, 1 stop bit") << true << int(sb10) << QStringList {"DEV", "38400", "N-8-1", "ステータス"};
    QTest::newRow("open, 1.5 stop bits") << true << int(sb15) << QStringList {"DEV", "38400", "N-8-5", "ステータス"};
    QTest::newRow("closed") << false << int(sb10) << QStringList {"---", "-----", "?-?-?", "Disconnected"};
}

void TestLineExchange::statusBar()
{
    QFETCH(bool, open);
    QFETCH(int, stopbits);
    QFETCH(QStringList, panels);
    PtyPair pty;
    TComm32 *c = UploadForm->Comm;
    c->SetDeviceName(pty.slave());
    c->SetBaudRate(cbr38400);
    c->SetStopbits(TStopbits(stopbits));
    if (open) {
        c->Open();
        QVERIFY(c->IsOpen());
    }
    // The window keeps its status text in Shift-JIS, while the panels hold Unicode strings.
    UploadForm->StatusText = Sjis("ステータス");
    UploadForm->UpdateStatusBar();
    // The device's short name: the whole path is in the tooltip.
    panels.replaceInStrings("DEV", QString::fromLatin1(ShortDeviceName(pty.slave())));
    QStringList got;
    for (const auto &p : UploadForm->StatusBar->Panels)
        got << p.Text;
    QCOMPARE(got, panels);
    // The port object is shared and cleanup() does not reset its stop bits, so the test puts them
    // back.
    c->SetStopbits(sb10);
}

void TestLineExchange::communicationErrorIsLoggedInHex()
{
    UploadForm->LogV->clear();
    // The log grows over the whole run. Tests note its size first and compare only the lines added
    // since.
    const qsizetype before = UploadForm->LogLines().size();
    UploadForm->CommError(UploadForm->Comm, 0x10);
    // 0x0A must show as "A": capital hex digits, with no prefix and no leading zero.
    UploadForm->CommError(UploadForm->Comm, 0x0A);
    QCOMPARE(UploadForm->LogLines().mid(before), (QList<Bytes> {"Communication Error: 10", "Communication Error: A"}));
    QVERIFY(UploadForm->LogV->toPlainText().endsWith("Communication Error: A"));
}

void TestLineExchange::inputBeyondTheFifoIsKept()
{
    // 100,000 bytes of numbered lines in one burst, far more than the FIFO
    // holds, while nobody reads: what does not fit stays with the driver
    // (the pseudo-terminal holds the writer back) and every line arrives
    // once the reader makes room, none lost, none glued to another.
    PtyPair pty;
    UploadForm->Comm->SetDeviceName(pty.slave());
    UploadForm->Comm->Open();
    QVERIFY(UploadForm->Comm->IsOpen());
    const qsizetype logged = UploadForm->LogLines().size();
    // Five digits with CR and LF make 7 bytes, so this is 14,285 lines or 99,995 bytes.
    constexpr int kLines = 100000 / 7;
    Bytes all;
    for (int i = 0; i < kLines; ++i)
        all += Bytes::number(i).rightJustified(5, '0') + "\r\n";
    const int master = pty.master();
    std::atomic<bool> stop {false};
    // A thread of its own, because the writer is held back while the test runs events and later
    // reads. The poll waits at most 20 ms at a time so that the stop flag is noticed soon, and a
    // partial write goes on from where it ended.
    std::thread writer([&] {
        qsizetype written = 0;
        while (written < all.size() && !stop) {
            pollfd p {master, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::write(master, all.constData() + written, size_t(all.size() - written));
            if (n > 0)
                written += n;
        }
    });
    // Events run, nothing reads: the FIFO fills, the rest waits.
    QTest::qWait(300);
    // Taken while nobody reads. It must lie less than one chunk below the FIFO size: filling goes
    // on while a whole chunk fits and then pauses.
    const int32_t held = UploadForm->RxFifo->Available();
    QList<Bytes> got;
    // No line sent is empty, so an empty result means a time-out. Ten of these in a row end the
    // loop, and each line that arrives starts the count again.
    for (int quiet = 0; quiet < 10 && got.size() < kLines;) {
        Bytes line;
        UploadForm->ReadLine(100, line);
        if (line.isEmpty()) {
            ++quiet;
            continue;
        }
        quiet = 0;
        got << line;
    }
    // Stop and join come before the checks. A failed check returns from the function, and
    // destroying a thread that has not been joined ends the program.
    stop = true;
    writer.join();
    QVERIFY(held <= TUploadForm::kRxFifoSize);
    QVERIFY(held > TUploadForm::kRxFifoSize - TUploadForm::kRxChunk);
    QList<Bytes> want;
    for (int i = 0; i < kLines; ++i)
        want << Bytes::number(i).rightJustified(5, '0');
    QCOMPARE(got.size(), want.size());
    QCOMPARE(got, want);
    QCOMPARE(UploadForm->LogLines().mid(logged), QList<Bytes> {});
}

void TestLineExchange::overlongLineIsBounded()
{
    constexpr qsizetype kLineBound = 4096;
    // A peer that never ends its line: the line keeps its first bytes up to
    // the bound, the excess is dropped and told once.
    SetTickSourceForTesting(&clock_);
    SetMessagePumpForTesting([this] { clock_.Advance(10); });
    const qsizetype logged = UploadForm->LogLines().size();
    // 4093 letters and "xyz" make exactly 4096 bytes, so the line is full after the first feed and
    // every "b" that follows must be dropped. The "xyz" at the end shows that the last bytes
    // within the bound are kept.
    const Bytes head = Bytes(kLineBound - 3, 'a') + "xyz";
    Bytes line;
    for (int i = 0; i < 50; ++i) {
        Feed(i == 0 ? head : Bytes(8000, 'b'));
        UploadForm->ReadLine(100, line);
        QVERIFY(line.isEmpty());
        QVERIFY(UploadForm->PendingLine.size() <= kLineBound);
    }
    // The first CR LF ends the full line at last. The 6000 "c" are cut to 4096, and the short line
    // after them must come through whole.
    Feed("\r\n" + Bytes(6000, 'c') + "\r\n200 ok\r\n");
    UploadForm->ReadLine(100, line);
    QCOMPARE(line, head);
    UploadForm->ReadLine(100, line);
    QCOMPARE(line, Bytes(kLineBound, 'c'));
    // The split-line rule holds below the bound: the next line is whole.
    UploadForm->ReadLine(100, line);
    QCOMPARE(line, Bytes("200 ok"));
    // Two lines went over the bound, yet the message appears once.
    QCOMPARE(UploadForm->LogLines().mid(logged),
             QList<Bytes> {Sjis("受信した行が 4096 バイトを超えたため、超えた分を捨てます。")});
}

void TestLineExchange::onlyOneChunkABatch()
{
    // A driver that has 6000 bytes queued (a pseudo-terminal never holds
    // more than 4095 readable at once).
    auto driver = std::make_unique<FakeSerialDriver>();
    // The port takes ownership of the driver. This pointer is only for looking at it and is valid
    // as long as the port lives.
    FakeSerialDriver *fake = driver.get();
    TComm32 comm(nullptr, std::move(driver));
    comm.Open();
    fake->Receive(QByteArray(6000, 'x'));
    QVERIFY(comm.IsOpen());
    TComm32 *own = UploadForm->Comm;
    // Lent to the window for this one call. Its own port goes back before any check, because a
    // failed check returns at once and cleanup() would then close a port that no longer exists.
    UploadForm->Comm = &comm;
    UploadForm->CommRxChar(&comm, 6000);
    UploadForm->Comm = own;
    // Of the 6000 bytes announced, 4096 are read and stored; the other 1904 stay with the driver.
    QVERIFY(fake->calls.contains("Read 4096"));
    QCOMPARE(UploadForm->RxFifo->Available(), 4096);
    comm.Close();
}

void TestLineExchange::portLeftUnsetIsClosedAgain()
{
    // The device opened, but the line could not be set (a driver refusing
    // the flow control): the log says it was not opened, and the port must
    // not stay held behind that word.
    auto driver = std::make_unique<FakeSerialDriver>();
    // The refused setting does not make Open() fail, so the port is open when the window hears of
    // the error. That is the state this test needs.
    driver->setStateError = ERROR_INVALID_PARAMETER;
    TComm32 comm(nullptr, std::move(driver));
    comm.SetDeviceName("COM2");
    comm.Open();
    QVERIFY(comm.IsOpen());
    const qsizetype before = UploadForm->LogLines().size();
    TComm32 *own = UploadForm->Comm;
    UploadForm->Comm = &comm;
    // Called by hand with the error code, which is 87 and appears as such in the log line. Only
    // the first new line is compared, so others may follow it.
    UploadForm->CommOpen(&comm, 1, ERROR_INVALID_PARAMETER);
    UploadForm->Comm = own;
    QVERIFY(!comm.IsOpen());
    const QList<Bytes> lines = UploadForm->LogLines().mid(before);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines[0], Sjis("COM2 を開けませんでした。 (Error: 87)"));
}

// Times are in fake milliseconds and the pump moves 5 at a time, hence the few milliseconds
// allowed above each target. With nothing queued the close must not wait at all.
void TestLineExchange::outputDrainsBeforeTheClose_data()
{
    QTest::addColumn<int>("leavesAfter"); // ms until the queued output has left; -1: never
    QTest::addColumn<int>("tookAtLeast");
    QTest::addColumn<int>("tookAtMost");
    const int bound = int(TUploadForm::kOutputDrainBoundMs);
    QTest::newRow("nothing queued") << 0 << 0 << 0;
    QTest::newRow("the cancel leaves") << 30 << 30 << 35;
    QTest::newRow("held off for ever: the bound") << -1 << bound << bound + 10;
}

void TestLineExchange::outputDrainsBeforeTheClose()
{
    // A confirmed close between steps waits for what was written to leave,
    // at most the bound, and only then closes the port.
    QFETCH(int, leavesAfter);
    QFETCH(int, tookAtLeast);
    QFETCH(int, tookAtMost);
    struct QueuedDriver : FakeSerialDriver {
        std::function<int32_t()> queued;
        int32_t QueuedOutput() override { return queued(); }
    };
    SetTickSourceForTesting(&clock_);
    const uint64_t start = clock_.NowMs();
    auto driver = std::make_unique<QueuedDriver>();
    QueuedDriver *fake = driver.get();
    // Reports 100 bytes queued until the given time has passed, then 0. For -1 the first test
    // fails, so the queue never empties and the negative value is never cast to unsigned.
    fake->queued = [&] {
        return leavesAfter >= 0 && clock_.NowMs() - start >= uint64_t(leavesAfter) ? 0 : 100;
    };
    TComm32 comm(nullptr, std::move(driver));
    comm.Open();
    QVERIFY(comm.IsOpen());
    TComm32 *own = UploadForm->Comm;
    UploadForm->Comm = &comm;
    // Once false it stays false, so a port closed at any moment of the wait is noticed. If the
    // pump never runs, as with nothing queued, it stays true.
    bool openWhileDraining = true;
    SetMessagePumpForTesting([&] {
        openWhileDraining = openWhileDraining && comm.IsOpen();
        clock_.Advance(5);
    });
    // Hands over the answer Yes directly, without a message box. The window's own port goes back
    // right after, before the checks.
    UploadForm->CloseAnswered(QMessageBox::Yes);
    UploadForm->Comm = own;
    const int took = int(clock_.NowMs() - start);
    QVERIFY2(took >= tookAtLeast && took <= tookAtMost, qPrintable(QString::number(took)));
    QVERIFY(openWhileDraining);
    QVERIFY(!comm.IsOpen());
}

void TestLineExchange::lostDeviceIsLoggedOnceAndClosed()
{
    PtyPair pty;
    UploadForm->Comm->SetDeviceName(pty.slave());
    UploadForm->Comm->Open();
    QVERIFY(UploadForm->Comm->IsOpen());
    const qsizetype before = UploadForm->LogLines().size();
    // Closing the master side hangs up the slave, much as pulling out a USB adapter would. The
    // port must then close by itself while events run.
    pty.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!UploadForm->Comm->IsOpen(), 3000);
    // Gives a second report of the same loss time to arrive, so that the count of one log line
    // means something.
    QTest::qWait(100);
    const QList<Bytes> lines = UploadForm->LogLines().mid(before);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0], UploadForm->Comm->DeviceName() + Sjis(" との接続が切れました。ポートを閉じます。"
                                                             "ケーブルを確かめて、もう一度「アップロード」を押してください。"));
    QCOMPARE(UploadForm->StatusBar->Panels[3].Text, QStringLiteral("Disconnected"));
}

void TestLineExchange::sendLine()
{
    PtyPair pty;
    UploadForm->Comm->SetDeviceName(pty.slave());
    UploadForm->Comm->Open();
    QVERIFY(UploadForm->Comm->IsOpen());
    UploadForm->SendLine("");
    UploadForm->SendLine("ls /ram0");
    Bytes got;
    ::fcntl(pty.master(), F_SETFL, O_NONBLOCK);
    // An empty line goes out as CR LF alone, 2 bytes, and "ls /ram0" as 10, which makes the 12
    // waited for. The master does not block, so when nothing is there yet the loop runs events for
    // 5 ms and tries again, up to 100 times.
    for (int i = 0; i < 100 && got.size() < 12; ++i) {
        char b[64];
        ssize_t n = ::read(pty.master(), b, sizeof b);
        if (n > 0)
            got.append(b, n);
        else
            QTest::qWait(5);
    }
    QCOMPARE(got, Bytes("\r\nls /ram0\r\n"));
    // A closed port: the write fails and says so.
    UploadForm->Comm->Close();
    const qsizetype before = UploadForm->LogLines().size();
    UploadForm->SendLine("stty -echo");
    QCOMPARE(UploadForm->LogLines().mid(before), QList<Bytes> {Sjis("データの送信中にエラーが発生しました。")});
}

void TestLineExchange::sendRawFailureIsTold()
{
    // An answer of the receiver that cannot go out is told, as a line is.
    const qsizetype before = UploadForm->LogLines().size();
    // No port is open at this point, since cleanup() closes it after each test. The send must
    // return -1 as well as log the failure.
    const uint8_t ack = 0x06;
    QCOMPARE(UploadForm->SendRaw(&ack, 1), -1);
    QCOMPARE(UploadForm->LogLines().mid(before), QList<Bytes> {Sjis("データの送信中にエラーが発生しました。")});
}

void TestLineExchange::writeToAGoneDeviceIsNoErrorOfItsOwn_data()
{
    QTest::addColumn<bool>("gone");
    QTest::addColumn<bool>("told");
    QTest::newRow("the device is there: the failure is told") << false << true;
    QTest::newRow("the device has gone: its loss tells it") << true << false;
}

void TestLineExchange::writeToAGoneDeviceIsNoErrorOfItsOwn()
{
    // A write can fail for a device that hung up before the watcher has
    // told so; the log then says the device was lost, not that sending failed.
    QFETCH(bool, gone);
    QFETCH(bool, told);
    auto driver = std::make_unique<FakeSerialDriver>();
    FakeSerialDriver *fake = driver.get();
    TComm32 comm(nullptr, std::move(driver));
    comm.Open();
    QVERIFY(comm.IsOpen());
    fake->gone = gone;
    // One failure for SendRaw() and one for SendLine(), so both ways of sending are covered and
    // the log gets two messages when the device is still there.
    fake->writeResults = {SerialDriver::WriteResult::Failed, SerialDriver::WriteResult::Failed};
    TComm32 *own = UploadForm->Comm;
    UploadForm->Comm = &comm;
    const qsizetype before = UploadForm->LogLines().size();
    const uint8_t ack = 0x06;
    // The caller gets -1 in both rows. A device that has gone silences only the log, not the
    // result.
    QCOMPARE(UploadForm->SendRaw(&ack, 1), -1);
    UploadForm->SendLine("ls /ram0");
    UploadForm->Comm = own;
    const Bytes error = Sjis("データの送信中にエラーが発生しました。");
    const QList<Bytes> want = told ? QList<Bytes> {error, error} : QList<Bytes> {};
    QCOMPARE(UploadForm->LogLines().mid(before), want);
    comm.Close();
}

QTEST_MAIN(TestLineExchange)
#include "tst_line_exchange.moc"
