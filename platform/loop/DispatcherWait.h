#pragma once
// One pass of the thread's event dispatcher that sleeps only when nothing
// was pending, until the next event or for at most maxWaitMs: each
// system's own way to sleep so that an event posted from another thread
// ends the sleep (posix/, windows/).
class QAbstractEventDispatcher;

void WaitInDispatcher(QAbstractEventDispatcher *d, int maxWaitMs);
