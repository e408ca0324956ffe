#pragma once
// Low latency on a USB serial adapter. An FTDI-type chip holds received
// bytes until its packet is full or its latency timer runs out (16 ms by
// default); XMODEM waits for every block's answer, so that wait is paid on
// every block. With ASYNC_LOW_LATENCY its driver uses a 1 ms timer; other
// chips' drivers take the flag and change nothing. An unprivileged user may
// set it, provided the driver's struct goes back with only this flag
// changed. A device without such flags (a pseudo-terminal) says ENOTTY or
// EINVAL.
#include <functional>

#include <linux/serial.h>

// Asks the device behind fd for low latency. 0 when it is on (restore then
// holds the flags to put back at close, or -1 when it was on already),
// ENOTTY or EINVAL for a device without such flags, another errno when the
// device refused.
int RequestLowLatency(int fd, int &restore);
// Puts the flag back as it was before RequestLowLatency (restore >= 0).
void RestoreLowLatency(int fd, int restore);

// The calls that read and write the driver's struct (TIOCGSERIAL and
// TIOCSSERIAL); each returns 0 or an errno. Tests put a device of their own
// behind them; empty functions restore the system's calls.
struct SerialStructCalls {
    std::function<int(int fd, serial_struct &s)> Get;
    std::function<int(int fd, const serial_struct &s)> Set;
};
void SetSerialStructCallsForTesting(SerialStructCalls calls);
