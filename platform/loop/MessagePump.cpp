// The main thread's pump: pending events run, else a sleep in the event
// dispatcher up to a bound (DispatcherWait.h); a test's scripted step in
// its place.
#include "platform/loop/MessagePump.h"
#include "platform/loop/DispatcherWait.h"
#include "platform/loop/TestHooks.h"
#include "platform/loop/TickCount.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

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
    WaitInDispatcher(d, maxWaitMs);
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
