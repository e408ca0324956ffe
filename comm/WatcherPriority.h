#pragma once
// The watcher thread's priority, raised above the program's other threads
// so that received bytes are taken while the main thread is busy. Where
// the system refuses (Linux without the right to a lower nice value), the
// thread runs as it is: a refusal is of no consequence.
void RaiseCallingThreadPriority();
