#pragma once
// The main thread's wait: run what is pending, and when nothing is, sleep in
// the event dispatcher until something arrives (a serial batch, a socket, a
// timer, input) or a short bound passes, so a caller's deadline is still
// tested on time. A wait built on this never spins a CPU core.
#include <cstdint>
#include <functional>

// The longest one idle call sleeps before it returns to let its caller test
// a deadline.
inline constexpr int kPumpIdleBoundMs = 10;

// Runs the pending events of the calling (main) thread; if none was
// pending, waits for one, at most maxWaitMs.
void ProcessMessages(int maxWaitMs = kPumpIdleBoundMs);

// The longest the events wait in the transfer mode below.
inline constexpr int kTransferEventsEveryMs = 100;
// After a wait that ended for input the thread is awake anyway: the events
// run then once this much has passed, rather than cut a later wait short.
inline constexpr int kTransferEventsEarlyMs = 50;

// The same wait in a transfer's mode: the caller's input is waited for by
// waitInput (which blocks at most the given ms, outside the event loop:
// there a wake-up costs a fraction of one through it, and returns true
// when it ended for input rather than at its bound), and the pending
// events run, without waiting, at least every kTransferEventsEveryMs, so
// the window still answers and a close is heard.
void ProcessMessages(int maxWaitMs, const std::function<bool(int maxWaitMs)> &waitInput);
