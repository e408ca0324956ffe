// The serial component's logic against a recording driver: the open
// sequence and the line settings it makes, batches of events, the setters,
// and the write rules.
#include "FakeSerialDriver.h"
#include "comm/async32.h"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {
// Puts a TComm32 on top of a FakeSerialDriver, so a test can steer the driver and read back what
// the component did. Two logs carry the results: drv->calls holds the driver requests as text, and
// events holds the component's callbacks in the order they ran. Bits passed to Deliver wake the
// watcher, which hands them to the main thread, where the handlers run. A test must therefore run
// the event loop before it expects an event. The component owns the driver through the unique_ptr,
// so drv is a borrowed pointer that must not be deleted or used after comm is gone.
struct Rig {
    FakeSerialDriver *drv;
    TComm32 comm;
    QStringList events;
    Rig() : drv(new FakeSerialDriver), comm(nullptr, std::unique_ptr<SerialDriver>(drv))
    {
        comm.OnOpen = [this](TCustomComm32 *s, int32_t sub, int32_t err) {
            // A failing QVERIFY returns from this lambda alone, so the test body goes on and the
            // "Open" entry is missing from the log as well.
            QVERIFY(s == &comm);
            // The first number is 1 when the port opened and 0 when it did not; the second is the
            // error code in decimal, as in "Open 0 2" for a missing file.
            events << QString("Open %1 %2").arg(sub).arg(err);
        };
        // Error bits are logged in hexadecimal, unlike the decimal code of "Open".
        comm.OnError = [this](TCustomComm32 *, int32_t e) { events << QString("Error %1").arg(e, 0, 16); };
        comm.OnRxChar = [this](TCustomComm32 *, int32_t n) { events << QString("RxChar %1").arg(n); };
        comm.OnBreak = [this](TCustomComm32 *) { events << "Break"; };
        comm.OnCTS = [this](TCustomComm32 *) { events << "CTS"; };
        comm.OnDSR = [this](TCustomComm32 *) { events << "DSR"; };
        comm.OnRing = [this](TCustomComm32 *) { events << "Ring"; };
        comm.OnRLSD = [this](TCustomComm32 *) { events << "RLSD"; };
        comm.OnRxFlag = [this](TCustomComm32 *) { events << "RxFlag"; };
        comm.OnTxEmpty = [this](TCustomComm32 *) { events << "TxEmpty"; };
        comm.OnDeviceLost = [this](TCustomComm32 *) { events << "Lost"; };
    }
    // Waits, without running the main thread, until the watcher has taken
    // what was delivered and waits again.
    bool watcherWaits(int waits)
    {
        // Sleeping instead of spinning the event loop keeps the handed-over events queued, which
        // lets a test look at the moment before the owner reacts. The loop gives up after 2000
        // sleeps of a millisecond.
        for (int i = 0; i < 2000 && drv->Waits() < waits; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return drv->Waits() >= waits;
    }
    // Delivers one batch and runs the main thread until it has been handled
    // (each batch begins with ClearCommError) and the watcher waits again.
    bool batch(uint32_t bits, int expectWaits)
    {
        // Taken before the delivery, so that a ClearCommError left in the log by an earlier batch
        // is not mistaken for this one.
        const qsizetype handled = drv->calls.count("ClearCommError");
        drv->Deliver(bits);
        // expectWaits is a running total, not a number per batch: the open port's first wait
        // counts as 1, so the first batch expects 2 and the second 3. False means that two seconds
        // passed without both conditions being met.
        return QTest::qWaitFor(
            [&] { return drv->calls.count("ClearCommError") > handled && drv->Waits() >= expectWaits; }, 2000);
    }
};
} // namespace

// Qt Test runs the private slots one by one and feeds each slot that has a _data partner once per
// row. Each test builds its own Rig, so no port state passes from one to the next.
class TestCommFake : public QObject {
    Q_OBJECT
private slots:
    void openSequence();
    void missingDevice();
    void busyDevice();
    void failingConfigStepKeepsPortOpen();
    void openOnOpenPortReopens();
    void closeTwiceIsHarmless();
    void optionBits_data();
    void optionBits();
    void flowControl_data();
    void flowControl();
    void monitorEventsMask_data();
    void monitorEventsMask();
    void batchOrder();
    void batchWithoutKnownBits();
    void receivedBytesWaitInTheDriver();
    void eventsToldMeanwhileAreOneBatch();
    void closeDropsEventsNotRunYet();
    void settersClosedAndOpen();
    void writeWhilePending();
    void failedPendingWriteIsReportedOnce();
    void closeEndsAPendingWrite();
    void handlerExceptionDoesNotStopTheBatch();
    void closeInsideAHandlerEndsTheBatch();
    void deviceLostIsToldOnce();
};

void TestCommFake::openSequence()
{
    Rig r;
    r.comm.SetDeviceName("/dev/ttyUSB0");
    r.comm.SetBaudRate(cbr38400);
    r.comm.SetMonitorEvents(EventBit(evError) | EventBit(evRxChar));
    r.comm.SetFlowControl(fcNone);
    r.comm.SetOptions(OptionBit(osIgnoreXOff));
    QVERIFY(r.drv->calls.isEmpty()); // setters on a closed port only store
    // These values differ from the properties set above, so the log shows which source each
    // SetCommState used: the first carries the driver's 9600 and flag 1, the second the
    // component's settings.
    r.drv->driverDcb.BaudRate = 9600;
    r.drv->driverDcb.Flags = DCB_fBinary;
    r.comm.Open();
    // The order is part of the check. Flags are in hexadecimal: 3091 is fBinary (1), DTR enabled
    // (10), continue on XOFF (80) and RTS toggle (3000). The mask 81 is EV_ERR (80) with EV_RXCHAR
    // (1).
    QCOMPARE(r.drv->calls, (QStringList{
        "Open /dev/ttyUSB0",
        "GetCommConfig",
        "SetCommState 9600 8 0 0 1",
        "SetupComm 4096 2048",
        "GetCommTimeouts",
        "SetCommTimeouts 250 0 0 0 0",
        "GetCommState",
        "SetCommState 38400 8 0 0 3091",
        "ResetStop",
        "SetCommMask 81",
    }));
    QCOMPARE(r.events, QStringList{"Open 1 0"});
    QVERIFY(r.comm.IsOpen());
}

void TestCommFake::missingDevice()
{
    Rig r;
    r.drv->openError = ERROR_FILE_NOT_FOUND;
    r.comm.Open();
    QCOMPARE(r.events, QStringList{"Open 0 2"});
    QVERIFY(!r.comm.IsOpen());
    // No name was set, so COM2 is the default. A failed open stops there, with no configuration
    // call after it.
    QCOMPARE(r.drv->calls, QStringList{"Open COM2"});
    // Writing to a port that is not open returns -1 rather than 0, which stands for a write still
    // in progress.
    QCOMPARE(r.comm.Write("x", 1), -1);
}

void TestCommFake::busyDevice()
{
    Rig r;
    r.drv->openError = ERROR_ACCESS_DENIED;
    r.comm.Open();
    QCOMPARE(r.events, QStringList{"Open 0 5"});
    QVERIFY(!r.comm.IsOpen());
}

void TestCommFake::failingConfigStepKeepsPortOpen()
{
    Rig r;
    // The open itself succeeds and a later step fails with 87. The event then pairs sub 1 with
    // that error, so an owner can't take a nonzero error to mean that the port is closed.
    r.drv->setStateError = ERROR_INVALID_PARAMETER;
    r.comm.Open();
    QCOMPARE(r.events, QStringList{"Open 1 87"});
    QVERIFY(r.comm.IsOpen());
    QVERIFY(r.batch(EV_RXCHAR, 2)); // the watcher runs
    // The count is 0 because the batch announced input while no bytes had been put into the
    // driver.
    QCOMPARE(r.events.last(), QString("RxChar 0"));
}

void TestCommFake::openOnOpenPortReopens()
{
    Rig r;
    r.comm.Open();
    r.drv->calls.clear();
    r.comm.SetBaudRate(cbr9600);
    // Drops the calls made by SetBaudRate on the open port, so that the list below starts with the
    // second Open.
    r.drv->calls.clear();
    r.comm.Open();
    QCOMPARE(r.drv->calls.first(), QString("Close"));
    QCOMPARE(r.drv->calls.at(1), QString("Open COM2"));
    QCOMPARE(r.events, (QStringList{"Open 1 0", "Open 1 0"}));
    // The rate set before the reopening is a property of the component and is applied again to the
    // new connection.
    QCOMPARE(r.drv->lastSetDcb.BaudRate, 9600u);
}

void TestCommFake::closeTwiceIsHarmless()
{
    Rig r;
    r.comm.Close();
    // Closing a port that was never opened doesn't reach the driver.
    QVERIFY(r.drv->calls.isEmpty());
    r.comm.Open();
    r.comm.Close();
    r.comm.Close();
    QCOMPARE(r.drv->calls.count("Close"), 1);
    QVERIFY(!r.comm.IsOpen());
}

void TestCommFake::optionBits_data()
{
    QTest::addColumn<int>("options");
    QTest::addColumn<uint>("set");
    QTest::addColumn<uint>("cleared");
    // The five flag bits that the options govern. In each row, set and cleared together make up
    // exactly this group.
    const uint all = DCB_fParity | DCB_fDsrSensitivity | DCB_fTXContinueOnXoff | DCB_fErrorChar | DCB_fNull;
    QTest::newRow("none") << 0 << 0u << all;
    QTest::newRow("ignore xoff") << int(OptionBit(osIgnoreXOff)) << uint(DCB_fTXContinueOnXoff)
                                 << (all & ~DCB_fTXContinueOnXoff);
    QTest::newRow("parity and null strip") << int(OptionBit(osParityCheck) | OptionBit(osNullStrip))
                                           << uint(DCB_fParity | DCB_fNull)
                                           << uint(DCB_fDsrSensitivity | DCB_fTXContinueOnXoff | DCB_fErrorChar);
    QTest::newRow("all") << 0x1F << all << 0u;
}

void TestCommFake::optionBits()
{
    QFETCH(int, options);
    QFETCH(uint, set);
    QFETCH(uint, cleared);
    Rig r;
    r.drv->driverDcb.Flags = cleared | 0x1; // the ones to clear start set; fBinary stays
    r.comm.SetOptions(static_cast<TComm32Options>(options));
    r.comm.Open();
    // Flow control writes to the same flag word, so the comparison is masked to the option bits.
    // For parity and null strip, the word starts with the other three bits on, and must end with
    // those off and these two on.
    QCOMPARE(r.drv->lastSetDcb.Flags & (set | cleared), set);
    QCOMPARE(r.drv->lastSetDcb.Flags & 0x1, 0x1u);
}

void TestCommFake::flowControl_data()
{
    QTest::addColumn<int>("fc");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<int>("xon");
    QTest::addColumn<int>("xoff");
    // The driver reports every flow-control bit set and its own XON/XOFF;
    // the properties hold 0x11/0x13 changed to 0x41/0x42.
    const uint driver = 0xFFFF;
    // The bits that flow control may change, 0x333C in the DCB layout. Clearing them from 0xFFFF
    // leaves 0xCCC3, and each row adds its own: "cts" adds 0x4, RTS handshake 0x2000 and DTR
    // enable 0x10, giving 0xECD7.
    const uint fc = DCB_fOutxCtsFlow | DCB_fRtsControl | DCB_fOutxDsrFlow | DCB_fDtrControl | DCB_fOutX | DCB_fInX;
    QTest::newRow("none: RTS toggle, not enable") << int(fcNone) << ((driver & ~fc) | (3u << 12) | (1u << 4)) << 5 << 6;
    QTest::newRow("cts") << int(fcCTS) << ((driver & ~fc) | DCB_fOutxCtsFlow | (2u << 12) | (1u << 4)) << 5 << 6;
    QTest::newRow("dtr") << int(fcDTR) << ((driver & ~fc) | (1u << 12) | DCB_fOutxDsrFlow | (2u << 4)) << 5 << 6;
    // The one row that expects the component's XON/XOFF characters; the others must leave the
    // driver's 5 and 6 alone.
    QTest::newRow("software") << int(fcSoftware)
                              << ((driver & ~fc) | (1u << 12) | (1u << 4) | DCB_fOutX | DCB_fInX) << 0x41 << 0x42;
    QTest::newRow("default leaves the driver's") << int(fcDefault) << driver << 5 << 6;
}

void TestCommFake::flowControl()
{
    QFETCH(int, fc);
    QFETCH(uint, flags);
    QFETCH(int, xon);
    QFETCH(int, xoff);
    Rig r;
    r.drv->driverDcb.Flags = 0xFFFF;
    r.drv->driverDcb.XonChar = 5;
    r.drv->driverDcb.XoffChar = 6;
    r.comm.SetOptions(0x1F); // keep the option bits out of the comparison
    r.comm.SetXonChar(0x41);
    r.comm.SetXoffChar(0x42);
    r.comm.SetFlowControl(static_cast<TFlowControl>(fc));
    r.comm.Open();
    // Compares the whole word, so a flow-control setting that disturbs an unrelated bit fails too.
    QCOMPARE(r.drv->lastSetDcb.Flags, flags);
    QCOMPARE(int(r.drv->lastSetDcb.XonChar), xon);
    QCOMPARE(int(r.drv->lastSetDcb.XoffChar), xoff);
}

void TestCommFake::monitorEventsMask_data()
{
    QTest::addColumn<int>("events");
    QTest::addColumn<QString>("mask");
    QTest::newRow("error and rxchar") << int(EventBit(evError) | EventBit(evRxChar)) << "SetCommMask 81";
    // With no events chosen, the mask is still sent, as 0, rather than left at what the driver
    // had.
    QTest::newRow("empty") << 0 << "SetCommMask 0";
    QTest::newRow("all") << int(kAllEvents) << "SetCommMask 1ff";
    QTest::newRow("break and tx empty") << int(EventBit(evBreak) | EventBit(evTxEmpty)) << "SetCommMask 44";
}

void TestCommFake::monitorEventsMask()
{
    QFETCH(int, events);
    QFETCH(QString, mask);
    Rig r;
    r.comm.SetMonitorEvents(static_cast<TC32EventType>(events));
    r.comm.Open();
    QVERIFY(r.drv->calls.contains(mask));
}

void TestCommFake::batchOrder()
{
    Rig r;
    r.drv->clearErrors = CE_FRAME;
    r.comm.Open();
    r.drv->Receive(QByteArray(17, 'x'));
    r.drv->calls.clear();
    // The bits are named in a jumbled order on purpose: the handlers follow the component's fixed
    // order, not the driver's. A single ClearCommError supplies both the error bits and the count
    // of 17.
    QVERIFY(r.batch(EV_TXEMPTY | EV_RXCHAR | EV_ERR | EV_BREAK | EV_RING | EV_CTS | EV_DSR | EV_RLSD | EV_RXFLAG, 2));
    QCOMPARE(r.drv->calls, QStringList{"ClearCommError"});
    QCOMPARE(r.events.mid(1), (QStringList{"Break", "CTS", "DSR", "Error 8", "Ring", "RLSD", "RxChar 17",
                                           "RxFlag", "TxEmpty"}));
    QCOMPARE(r.comm.CommErrors(), uint32_t(CE_FRAME));
}

void TestCommFake::batchWithoutKnownBits()
{
    Rig r;
    r.comm.Open();
    r.drv->calls.clear();
    // 0x1000 lies outside the full mask 1ff. The batch still costs a ClearCommError and the
    // watcher waits again, but no handler runs.
    QVERIFY(r.batch(0x1000, 2));
    QCOMPARE(r.drv->calls, QStringList{"ClearCommError"});
    QCOMPARE(r.events, QStringList{"Open 1 0"});
}

// The bytes an event announces wait in the driver until the owner reads
// them; the watcher did not wait for the owner to take them.
void TestCommFake::receivedBytesWaitInTheDriver()
{
    Rig r;
    QByteArray got;
    // Replaces the Rig's own handler, so it has to write the log entry itself.
    r.comm.OnRxChar = [&](TCustomComm32 *s, int32_t n) {
        r.events << QString("RxChar %1").arg(n);
        QByteArray buf(n, '\0');
        got += buf.left(s->Read(buf.data(), n));
    };
    r.comm.Open();
    r.drv->Receive("abc");
    r.drv->Deliver(EV_RXCHAR);
    QVERIFY(r.watcherWaits(2));
    QVERIFY(got.isEmpty()); // the watcher went on before the owner read
    QVERIFY(QTest::qWaitFor([&] { return !got.isEmpty(); }, 2000));
    QCOMPARE(got, QByteArray("abc"));
    QCOMPARE(r.events.mid(1), QStringList{"RxChar 3"});
    QCOMPARE(r.comm.Read(got.data(), 1), 0); // nothing left
}

// Events told while the main thread is busy reach it as one batch, in the
// batch's order.
void TestCommFake::eventsToldMeanwhileAreOneBatch()
{
    Rig r;
    r.comm.Open();
    r.drv->calls.clear();
    r.drv->Deliver(EV_RXCHAR);
    r.drv->Deliver(EV_ERR);
    // One wait from the open and one after each delivery make three. Reaching that without the
    // event loop shows that both deliveries were taken before the main thread handled either.
    QVERIFY(r.watcherWaits(3));
    QVERIFY(QTest::qWaitFor([&] { return r.events.size() == 3; }, 2000));
    QCOMPARE(r.drv->calls, QStringList{"ClearCommError"});
    // Error comes first although RXCHAR was delivered first: merged bits lose their order of
    // arrival.
    QCOMPARE(r.events.mid(1), (QStringList{"Error 0", "RxChar 0"}));
}

// Close never waits for the main thread: what was told and not run yet is
// dropped.
void TestCommFake::closeDropsEventsNotRunYet()
{
    Rig r;
    r.comm.Open();
    r.drv->Deliver(EV_RXCHAR);
    // Makes sure the event has been handed over before the close; otherwise the test could pass
    // because nothing had been queued.
    QVERIFY(r.watcherWaits(2));
    r.comm.Close();
    QCoreApplication::processEvents();
    QCOMPARE(r.events, QStringList{"Open 1 0"});
}

void TestCommFake::settersClosedAndOpen()
{
    Rig r;
    r.comm.SetParity(paEven);
    r.comm.SetStopbits(sb20);
    r.comm.SetDatabits(da7);
    QVERIFY(r.drv->calls.isEmpty());
    r.comm.Open();
    QCOMPARE(int(r.drv->lastSetDcb.Parity), 2);
    QCOMPARE(int(r.drv->lastSetDcb.StopBits), 2);
    QCOMPARE(int(r.drv->lastSetDcb.ByteSize), 7);

    struct Case {
        std::function<void()> set;
        std::function<bool(const TDCB &)> check;
    };
    // The cases share one open port, so each change lands on top of those before it, and each
    // check looks at its own field.
    const QList<Case> cases{
        {[&] { r.comm.SetBaudRate(cbr115200); }, [](const TDCB &d) { return d.BaudRate == 115200; }},
        {[&] { r.comm.SetParity(paMark); }, [](const TDCB &d) { return d.Parity == 3; }},
        {[&] { r.comm.SetStopbits(sb15); }, [](const TDCB &d) { return d.StopBits == 1; }},
        {[&] { r.comm.SetDatabits(da5); }, [](const TDCB &d) { return d.ByteSize == 5; }},
        {[&] { r.comm.SetXonChar('A'); }, [](const TDCB &d) { return d.XonChar == 'A'; }},
        {[&] { r.comm.SetXoffChar('B'); }, [](const TDCB &d) { return d.XoffChar == 'B'; }},
        {[&] { r.comm.SetOptions(OptionBit(osErrorChar)); },
         [](const TDCB &d) { return (d.Flags & (DCB_fErrorChar | DCB_fParity)) == DCB_fErrorChar; }},
        {[&] { r.comm.SetFlowControl(fcCTS); }, [](const TDCB &d) { return RtsControlOf(d) == 2; }},
    };
    for (const Case &c : cases) {
        r.drv->calls.clear();
        c.set();
        // A setter on an open port reads the current state, then writes it back changed. Two calls
        // and no more means that it does not run the whole open sequence again.
        QCOMPARE(r.drv->calls.size(), 2);
        QCOMPARE(r.drv->calls.at(0), QString("GetCommState"));
        QVERIFY(r.drv->calls.at(1).startsWith("SetCommState"));
        QVERIFY(c.check(r.drv->lastSetDcb));
    }
}

void TestCommFake::writeWhilePending()
{
    Rig r;
    r.comm.Open();
    r.drv->calls.clear();
    // Still going: the next bytes go to the driver to be queued behind it,
    // and one it has no room for is a failure, not a write.
    r.drv->writeResults = {SerialDriver::WriteResult::Pending, SerialDriver::WriteResult::Pending,
                           SerialDriver::WriteResult::Failed};
    // A pending write returns 0, a finished one its byte count and a refused one -1. Each later
    // Write first asks the driver about the pending one, hence the PendingWrite entries in the
    // log.
    QCOMPARE(r.comm.Write("abcd", 4), 0);
    QCOMPARE(r.comm.Write("efgh", 4), 0);
    QCOMPARE(r.comm.Write("mn", 2), -1);
    QCOMPARE(r.drv->calls, (QStringList{"Write 4", "PendingWrite", "Write 4", "PendingWrite", "Write 2"}));
    r.drv->pending = SerialDriver::PendingState::Succeeded;
    QCOMPARE(r.comm.Write("ijk", 3), 3);
    // The success was noticed by the call before, so this write goes out without another
    // PendingWrite.
    QCOMPARE(r.comm.Write("l", 1), 1);
    QCOMPARE(r.drv->calls.mid(5), (QStringList{"PendingWrite", "Write 3", "Write 1"}));
}

void TestCommFake::failedPendingWriteIsReportedOnce()
{
    Rig r;
    r.comm.Open();
    r.drv->writeResults = {SerialDriver::WriteResult::Pending};
    QCOMPARE(r.comm.Write("abcd", 4), 0);
    r.drv->pending = SerialDriver::PendingState::Failed;
    // The background failure surfaces on the next Write, whatever that call carries, and is then
    // forgotten, so the "y" after it succeeds.
    QCOMPARE(r.comm.Write("x", 1), -1);
    QCOMPARE(r.comm.Write("y", 1), 1);
    r.drv->writeResults = {SerialDriver::WriteResult::Failed};
    QCOMPARE(r.comm.Write("z", 1), -1);
    QCOMPARE(r.comm.Write("z", 1), 1);
}

void TestCommFake::closeEndsAPendingWrite()
{
    Rig r;
    r.comm.Open();
    r.drv->writeResults = {SerialDriver::WriteResult::Pending};
    QCOMPARE(r.comm.Write("abcd", 4), 0);
    r.comm.Close();
    r.comm.Open();
    r.drv->calls.clear();
    // No PendingWrite precedes this write: closing forgot the unfinished one, so its outcome can't
    // be charged to the new connection.
    QCOMPARE(r.comm.Write("ab", 2), 2);
    QCOMPARE(r.drv->calls, QStringList{"Write 2"});
}

void TestCommFake::handlerExceptionDoesNotStopTheBatch()
{
    Rig r;
    r.comm.OnError = [&](TCustomComm32 *, int32_t) {
        r.events << "Error";
        throw std::runtime_error("FIFO buffer overflow [overwrite 1 bytes]");
    };
    r.comm.Open();
    // Must be registered before the batch runs. Each call covers one message, and the test fails
    // if the warning never comes, so this also proves that the exception was reported. It is
    // repeated for the second batch.
    QTest::ignoreMessage(QtWarningMsg, "serial event handler raised: FIFO buffer overflow [overwrite 1 bytes]");
    QVERIFY(r.batch(EV_ERR | EV_RXCHAR, 2));
    QCOMPARE(r.events.mid(1), (QStringList{"Error", "RxChar 0"}));
    QTest::ignoreMessage(QtWarningMsg, "serial event handler raised: FIFO buffer overflow [overwrite 1 bytes]");
    QVERIFY(r.batch(EV_ERR, 3)); // the watcher goes on
    QCOMPARE(r.events.last(), QString("Error"));
}

void TestCommFake::closeInsideAHandlerEndsTheBatch()
{
    Rig r;
    r.comm.OnError = [&](TCustomComm32 *s, int32_t) {
        r.events << "Error";
        // Closing from within a handler must not deadlock or let the rest of the batch through:
        // the RxChar bit delivered with the error is never told.
        s->Close();
    };
    r.comm.Open();
    r.drv->Deliver(EV_ERR | EV_RXCHAR);
    QVERIFY(QTest::qWaitFor([&] { return !r.comm.IsOpen(); }, 2000));
    QCoreApplication::processEvents();
    QCOMPARE(r.events.mid(1), QStringList{"Error"});
}

void TestCommFake::deviceLostIsToldOnce()
{
    Rig r;
    r.comm.Open();
    r.drv->Vanish();
    QVERIFY(QTest::qWaitFor([&] { return r.events.contains("Lost"); }, 2000));
    r.drv->Deliver(EV_RXCHAR); // nobody waits any more
    // Runs the event loop for a while, so that a second "Lost" or a stray RxChar would have time
    // to show up.
    QTest::qWait(50);
    QCOMPARE(r.events.count("Lost"), 1);
    QCOMPARE(r.events.count("RxChar 0"), 0);
    // Still the one wait from the open: the watcher ends after the loss instead of waiting on a
    // dead device.
    QCOMPARE(r.drv->Waits(), 1);
    QVERIFY(r.comm.IsOpen()); // the owner decides when to close
    r.comm.Close();
}

// The main function creates a QCoreApplication, whose event loop the handlers depend on, and needs
// no display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestCommFake)
#include "tst_comm_fake.moc"
