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

// The same wait in a transfer's mode: the caller's input is waited for by
// waitInput (which blocks at most the given ms, outside the event loop:
// there a wake-up costs a fraction of one through it), and the pending
// events run, without waiting, once kTransferEventsEveryMs have passed
// since they last ran, so the window still answers and a close is heard.
void ProcessMessages(int maxWaitMs, const std::function<void(int maxWaitMs)> &waitInput);
