// The main thread's pump: pending events run, else a sleep in the event
// dispatcher up to a bound; a test's scripted step in its place.
#include "platform/loop/MessagePump.h"
#include "platform/loop/TestHooks.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace {
std::function<void()> &TestPump()
{
    static std::function<void()> f;
    return f;
}
} // namespace

void ProcessMessages(int maxWaitMs)
{
    if (TestPump()) {
        TestPump()();
        return;
    }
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

void SetMessagePumpForTesting(std::function<void()> pump) { TestPump() = std::move(pump); }
