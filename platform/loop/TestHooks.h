#pragma once
// What tests put in the place of the clock and of the main thread's wait;
// the program itself never calls these.
#include "platform/loop/TickCount.h"

#include <functional>

// Installs source for every thread; nullptr restores the steady clock.
void SetTickSourceForTesting(TickSource *source);

// Replaces ProcessMessages with a scripted step (a test feeds bytes or moves
// a fake clock in it); an empty function restores the real pump.
void SetMessagePumpForTesting(std::function<void()> pump);

// Inside that step, while a transfer waits in its own mode: waits for the
// transfer's input as its real wait does, at most maxWaitMs, and returns
// true; false (at once) outside such a wait.
bool WaitTransferInputForTesting(int maxWaitMs);
