// The dispatcher's own sleep, bounded by a timer.
#include "platform/loop/DispatcherWait.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

void WaitInDispatcher(QAbstractEventDispatcher *d, int maxWaitMs)
{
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
