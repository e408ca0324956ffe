// Low latency on a USB serial adapter, through the driver's serial struct.
#include "comm/posix/LowLatency.h"

#include <cerrno>

#include <sys/ioctl.h>

namespace {
SerialStructCalls &Calls()
{
    // One instance shared by all callers and unlocked, so it must not be replaced while another
    // thread is in Get or Set.
    static SerialStructCalls calls;
    return calls;
}

int Get(int fd, serial_struct &s)
{
    if (Calls().Get)
        return Calls().Get(fd, s);
    return ::ioctl(fd, TIOCGSERIAL, &s) == 0 ? 0 : errno;
}

int Set(int fd, const serial_struct &s)
{
    if (Calls().Set)
        return Calls().Set(fd, s);
    return ::ioctl(fd, TIOCSSERIAL, &s) == 0 ? 0 : errno;
}
} // namespace

int RequestLowLatency(int fd, int &restore)
{
    // Set first, so that every early return leaves RestoreLowLatency nothing to do.
    restore = -1;
    serial_struct s {};
    if (const int e = Get(fd, s); e != 0)
        return e;
    if (s.flags & ASYNC_LOW_LATENCY)
        return 0;
    const int before = s.flags;
    s.flags |= ASYNC_LOW_LATENCY;
    if (const int e = Set(fd, s); e != 0)
        return e;
    // Kept only once Set has succeeded; the flag is clear in it, so restoring switches low latency
    // off.
    restore = before;
    return 0;
}

void RestoreLowLatency(int fd, int restore)
{
    if (restore < 0)
        return;
    serial_struct s {};
    if (Get(fd, s) != 0)
        return;
    // Only this bit comes from restore: flags 0x2010 with restore 0x0040 give 0x0010.
    s.flags = (s.flags & ~ASYNC_LOW_LATENCY) | (restore & ASYNC_LOW_LATENCY);
    Set(fd, s);
}

void SetSerialStructCallsForTesting(SerialStructCalls calls) { Calls() = std::move(calls); }
