// The clock and the message pump that every wait of the device link is
// built on: a fake clock moves only when told, the pump runs what is
// pending and sleeps (never spins) when nothing is; a timer on the clock
// fires at its deadline, on a fake clock as soon as it is moved there.
#include "CpuTime.h"
#include "platform/loop/MessagePump.h"
#include "platform/loop/TickCount.h"
#include "platform/loop/TestHooks.h"
#include "FakeTickSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <thread>

class TestWait : public QObject {
    Q_OBJECT
private slots:
    void steadyClockNeverGoesBack();
    void fakeClockMovesWhenTold();
    void pumpRunsPendingWork();
    void idlePumpSleepsWithinItsBound();
    void pumpWakesForAnEventFromAnotherThread();
    void scriptedPumpReplacesTheRealOne();
    void transferWaitRunsTheEventsEvery100Ms_data();
    void transferWaitRunsTheEventsEvery100Ms();
    void transferWaitRunsTheEventsWhenAwake_data();
    void transferWaitRunsTheEventsWhenAwake();
    void scriptedPumpLooksThroughTheTransferWait();
    void tickTimerFiresWhenTheFakeClockGetsThere();
    void tickTimerFiresFromTheLoop_data();
    void tickTimerFiresFromTheLoop();
    void tickTimerOnTheSteadyClockNeverFiresEarly();
    void stoppedTickTimerNeverFires();
    void tickTimerFiresOnItsThreadWhenAnotherMovesTheClock();
};

namespace {
// The fake clock for the duration of a test.
struct FakeClock {
    FakeTickSource source;
    FakeClock() { SetTickSourceForTesting(&source); }
    ~FakeClock() { SetTickSourceForTesting(nullptr); }
};
} // namespace

void TestWait::steadyClockNeverGoesBack()
{
    uint64_t last = GetTickCount();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = GetTickCount();
        QVERIFY(now >= last);
        last = now;
    }
}

void TestWait::fakeClockMovesWhenTold()
{
    FakeTickSource fake;
    fake.Set(0xFFFFFFF0ull); // past where a 32-bit count would wrap
    SetTickSourceForTesting(&fake);
    const uint64_t deadline = GetTickCount() + 100000;
    fake.Advance(99999);
    QVERIFY(GetTickCount() < deadline);
    fake.Advance(2);
    QVERIFY(GetTickCount() > deadline);
    SetTickSourceForTesting(nullptr);
    QVERIFY(GetTickCount() != 0xFFFFFFF0ull + 100001);
}

void TestWait::pumpRunsPendingWork()
{
    int ran = 0;
    QTimer::singleShot(0, [&] { ++ran; });
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ++ran; }, Qt::QueuedConnection);
    QElapsedTimer t;
    t.start();
    while (ran < 2 && t.elapsed() < 2000)
        ProcessMessages();
    QCOMPARE(ran, 2);
}

void TestWait::idlePumpSleepsWithinItsBound()
{
    // 50 idle calls: each sleeps about its bound and returns; the process
    // does not spin meanwhile.
    const double cpu = CpuSeconds();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 50; ++i)
        ProcessMessages(10);
    const qint64 ms = t.elapsed();
    QVERIFY2(ms >= 400 && ms < 3000, qPrintable(QString::number(ms)));
    QVERIFY2(CpuSeconds() - cpu < 0.1, qPrintable(QString::number(CpuSeconds() - cpu)));
}

void TestWait::pumpWakesForAnEventFromAnotherThread()
{
    bool arrived = false;
    std::thread poster([&arrived] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&arrived] { arrived = true; }, Qt::QueuedConnection);
    });
    QElapsedTimer t;
    t.start();
    while (!arrived && t.elapsed() < 2000)
        ProcessMessages(1000); // a long bound: the event must end the sleep
    poster.join();
    QVERIFY(arrived);
    QVERIFY2(t.elapsed() < 900, qPrintable(QString::number(t.elapsed())));
}

void TestWait::scriptedPumpReplacesTheRealOne()
{
    FakeTickSource fake;
    SetTickSourceForTesting(&fake);
    int steps = 0;
    SetMessagePumpForTesting([&] {
        ++steps;
        fake.Advance(1000);
    });
    // A 100-second wait measured on the fake clock runs at once.
    const uint64_t deadline = GetTickCount() + 100000;
    while (GetTickCount() <= deadline)
        ProcessMessages();
    SetMessagePumpForTesting({});
    SetTickSourceForTesting(nullptr);
    QCOMPARE(steps, 101);
}

void TestWait::transferWaitRunsTheEventsEvery100Ms_data()
{
    QTest::addColumn<int>("sinceEventsMs");
    QTest::addColumn<int>("maxWaitMs");
    QTest::addColumn<int>("inputWaitMs"); // -1: the events run instead
    // Due 2 ms early: the tick counts whole milliseconds, a wait ends late.
    QTest::newRow("events just ran") << 0 << 1000 << 98;
    QTest::newRow("60 ms ago") << 60 << 1000 << 38;
    QTest::newRow("the caller's bound is nearer") << 10 << 5 << 5;
    QTest::newRow("97 ms ago") << 97 << 1000 << 1;
    QTest::newRow("98 ms ago") << 98 << 1000 << -1;
    QTest::newRow("long ago") << 5000 << 1000 << -1;
}

// In a transfer's mode the wait is for the caller's input, and the events
// still run at least every 100 ms, never in between.
void TestWait::transferWaitRunsTheEventsEvery100Ms()
{
    QFETCH(int, sinceEventsMs);
    QFETCH(int, maxWaitMs);
    QFETCH(int, inputWaitMs);
    FakeClock clock;
    ProcessMessages(0);
    clock.source.Advance(uint64_t(sinceEventsMs));
    bool ran = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
    int waited = -1;
    ProcessMessages(maxWaitMs, [&waited](int ms) {
        waited = ms;
        return false;
    });
    QCOMPARE(waited, inputWaitMs);
    QCOMPARE(ran, inputWaitMs < 0);
    QCoreApplication::processEvents();
}

// After a wait that ended for input, the events run from half the bound
// on: the thread is awake, and a later wait is not cut short for them.
void TestWait::transferWaitRunsTheEventsWhenAwake_data()
{
    QTest::addColumn<int>("sinceEventsMs");
    QTest::addColumn<bool>("eventsRun");
    QTest::newRow("49 ms ago") << 49 << false;
    QTest::newRow("50 ms ago") << 50 << true;
}

void TestWait::transferWaitRunsTheEventsWhenAwake()
{
    QFETCH(int, sinceEventsMs);
    QFETCH(bool, eventsRun);
    FakeClock clock;
    ProcessMessages(0);
    // A wait that ended for input.
    ProcessMessages(1000, [](int) { return true; });
    clock.source.Advance(uint64_t(sinceEventsMs));
    bool ran = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
    bool waited = false;
    ProcessMessages(1000, [&waited](int) { return waited = true; });
    QCOMPARE(ran, eventsRun);
    QCOMPARE(waited, !eventsRun);
    // Once they ran, the next wait is for input again, to the bound.
    int bound = -1;
    ProcessMessages(1000, [&bound](int ms) {
        bound = ms;
        return false;
    });
    QCOMPARE(bound, eventsRun ? 98 : 98 - sinceEventsMs);
    QCoreApplication::processEvents();
}

// A test's scripted step stands for the events in the transfer's mode too;
// the transfer's input is looked at first, without waiting, and the step
// may wait through it.
void TestWait::scriptedPumpLooksThroughTheTransferWait()
{
    QList<int> waits;
    bool inStep = false;
    SetMessagePumpForTesting([&] {
        inStep = true;
        QVERIFY(WaitTransferInputForTesting(7));
    });
    ProcessMessages(1000, [&](int ms) {
        waits << (inStep ? -ms : ms);
        return false;
    });
    SetMessagePumpForTesting({});
    QVERIFY(inStep);
    QCOMPARE(waits, (QList<int> {0, -7}));
    // Outside the transfer's mode there is no such wait.
    QVERIFY(!WaitTransferInputForTesting(7));
}

void TestWait::tickTimerFiresWhenTheFakeClockGetsThere()
{
    FakeClock clock;
    int fired = 0;
    TickTimer timer([&fired] { ++fired; });
    timer.Start(GetTickCount() + 30000);
    clock.source.Advance(29999);
    QTest::qWait(20);
    QCOMPARE(fired, 0);
    QVERIFY(timer.IsActive());
    // One pass of the loop after the move: no real time has to pass.
    clock.source.Advance(1);
    QCoreApplication::processEvents();
    QCOMPARE(fired, 1);
    QVERIFY(!timer.IsActive());
    clock.source.Advance(60000);
    QTest::qWait(20);
    QCOMPARE(fired, 1);
}

void TestWait::tickTimerFiresFromTheLoop_data()
{
    QTest::addColumn<bool>("fake");
    QTest::newRow("fake clock") << true;
    QTest::newRow("steady clock") << false;
}

void TestWait::tickTimerFiresFromTheLoop()
{
    // A deadline already passed fires, but never inside Start: its caller
    // may not be ready for it yet.
    QFETCH(bool, fake);
    std::unique_ptr<FakeClock> clock(fake ? new FakeClock : nullptr);
    int fired = 0;
    TickTimer timer([&fired] { ++fired; });
    timer.Start(GetTickCount() - 1);
    QCOMPARE(fired, 0);
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 2000);
}

void TestWait::tickTimerOnTheSteadyClockNeverFiresEarly()
{
    uint64_t firedAt = 0;
    TickTimer timer([&firedAt] { firedAt = GetTickCount(); });
    const uint64_t deadline = GetTickCount() + 30;
    timer.Start(deadline);
    QTRY_VERIFY_WITH_TIMEOUT(firedAt != 0, 2000);
    QVERIFY2(firedAt >= deadline, qPrintable(QString::number(deadline - firedAt)));
}

void TestWait::stoppedTickTimerNeverFires()
{
    FakeClock clock;
    int fired = 0;
    TickTimer timer([&fired] { ++fired; });
    timer.Start(GetTickCount() + 100);
    timer.Stop();
    clock.source.Advance(100);
    // A timer gone with a look at the clock still posted.
    auto gone = std::make_unique<TickTimer>([&fired] { ++fired; });
    gone->Start(GetTickCount() + 100);
    clock.source.Advance(100);
    gone.reset();
    QTest::qWait(20);
    QCOMPARE(fired, 0);
}

void TestWait::tickTimerFiresOnItsThreadWhenAnotherMovesTheClock()
{
    FakeClock clock;
    QThread *firedOn = nullptr;
    TickTimer timer([&firedOn] { firedOn = QThread::currentThread(); });
    timer.Start(GetTickCount() + 5000);
    std::thread mover([&clock] { clock.source.Advance(5000); });
    mover.join();
    QTRY_VERIFY_WITH_TIMEOUT(firedOn != nullptr, 2000);
    QCOMPARE(firedOn, QThread::currentThread());
}

QTEST_GUILESS_MAIN(TestWait)
#include "tst_wait.moc"
