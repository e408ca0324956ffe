// The main thread's pump: pending events run, else a sleep in the event
// dispatcher up to a bound; a test's scripted step in its place.
#include "platform/loop/MessagePump.h"
#include "platform/loop/TestHooks.h"
#include "platform/loop/TickCount.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {
std::function<void()> &TestPump()
{
    static std::function<void()> f;
    return f;
}

// When the main thread's events last ran, on the tick clock.
uint64_t &EventsRanAt()
{
    static uint64_t at = 0;
    return at;
}

// The transfer's wait for input while a test's step runs in its place.
const std::function<bool(int)> *&TestTransferInput()
{
    static const std::function<bool(int)> *wait = nullptr;
    return wait;
}
} // namespace

void ProcessMessages(int maxWaitMs)
{
    if (TestPump()) {
        TestPump()();
        return;
    }
    EventsRanAt() = GetTickCount();
    QAbstractEventDispatcher *d = QThread::currentThread()->eventDispatcher();
    if (!d) {
        QCoreApplication::processEvents();
        return;
    }
    if (maxWaitMs <= 0) {
        d->processEvents(QEventLoop::AllEvents);
        return;
    }
    // One pass of the dispatcher: it runs what is pending and sleeps only
    // when nothing was. The timer bounds the sleep; any other event ends it
    // sooner. (A pass without waiting first would cost each wake-up on a
    // busy line a second look at every source.) One timer per thread for
    // every call: a new one each time cost an object and its registration.
    thread_local QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    bound.start(maxWaitMs);
    d->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    bound.stop();
}

void ProcessMessages(int maxWaitMs, const std::function<bool(int)> &waitInput)
{
    // A test's scripted step stands for the events, its clock for real
    // time: the input is looked at through the same wait first, without
    // waiting, and the step may wait through it as well.
    if (TestPump()) {
        waitInput(0);
        TestTransferInput() = &waitInput;
        TestPump()();
        TestTransferInput() = nullptr;
        return;
    }
    // Whether the last wait here ended for input.
    static bool woke = false;
    // Due a little early: the tick counts whole milliseconds, and a wait
    // ends a little late.
    constexpr int due = kTransferEventsEveryMs - 2;
    const uint64_t since = GetTickCount() - EventsRanAt();
    if (since >= static_cast<uint64_t>(due) || (woke && since >= static_cast<uint64_t>(kTransferEventsEarlyMs))) {
        woke = false;
        ProcessMessages(0);
        return;
    }
    woke = waitInput(std::clamp<int>(maxWaitMs, 0, due - static_cast<int>(since)));
}

void SetMessagePumpForTesting(std::function<void()> pump) { TestPump() = std::move(pump); }

bool WaitTransferInputForTesting(int maxWaitMs)
{
    if (!TestTransferInput())
        return false;
    (*TestTransferInput())(maxWaitMs);
    return true;
}
