// The sleep on Windows: the thread's message queue itself. Qt's dispatcher,
// asked to wait for more events, slept through an event posted from another
// thread (the watcher's notice) until the bound's timer, under wine; a wait
// on the queue ends at the wake-up message that such a post sends.
#include "platform/loop/DispatcherWait.h"

#include <QAbstractEventDispatcher>

#include <windows.h>

void WaitInDispatcher(QAbstractEventDispatcher *d, int maxWaitMs)
{
    if (d->processEvents(QEventLoop::AllEvents))
        return;
    // MWMO_INPUTAVAILABLE: a message that came during the pass above, and
    // so was seen but not taken, ends the wait too.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(maxWaitMs), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE | MWMO_ALERTABLE);
    d->processEvents(QEventLoop::AllEvents);
}
