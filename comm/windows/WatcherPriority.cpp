// Windows' own thread priorities.
#include "comm/WatcherPriority.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

void RaiseCallingThreadPriority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }
