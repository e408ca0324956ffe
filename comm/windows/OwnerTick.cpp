// Kept apart from windows.h: both name a GetTickCount.
#include "comm/windows/ComPort.h"
#include "platform/loop/TickCount.h"

uint64_t OwnerTickCount() { return GetTickCount(); }
