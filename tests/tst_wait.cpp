// The clock and the message pump that every wait of the device link is
// built on: a fake clock moves only when told, the pump runs what is
// pending and sleeps (never spins) when nothing is.
#include "CpuTime.h"
#include "platform/MessagePump.h"
#include "platform/TickCount.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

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
};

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

QTEST_GUILESS_MAIN(TestWait)
#include "tst_wait.moc"
