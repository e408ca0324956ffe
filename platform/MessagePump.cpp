#include "platform/MessagePump.h"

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
    if (d->processEvents(QEventLoop::AllEvents))
        return;
    if (maxWaitMs <= 0)
        return;
    // Nothing was pending: sleep in the dispatcher. The timer bounds the
    // sleep; any other event ends it sooner.
    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    bound.start(maxWaitMs);
    d->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void SetMessagePumpForTesting(std::function<void()> pump) { TestPump() = std::move(pump); }
