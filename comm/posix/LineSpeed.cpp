// The kernel's own termios2 interface: its header cannot be included
// together with <termios.h>, so it is used in this file only.
#include "comm/posix/LineSpeed.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace {
// The B constant for baud, or BOTHER when there is none: a standard rate
// keeps its constant so that everything reading the line with the older
// interface still sees it.
tcflag_t SpeedCode(uint32_t baud)
{
    struct Pair {
        uint32_t baud;
        tcflag_t code;
    };
    static const Pair table[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                                 {150, B150},       {200, B200},       {300, B300},       {600, B600},
                                 {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                                 {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                                 {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const Pair &p : table)
        if (p.baud == baud)
            return p.code;
    return BOTHER;
}
} // namespace

int SetLineSpeed(int fd, uint32_t baud)
{
    if (baud == 0) // B0 would hang the line up
        return EINVAL;
    termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    // The input speed follows the output speed (input bits zero).
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= SpeedCode(baud);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &t) != 0)
        return errno;
    return 0;
}

uint32_t GetLineSpeed(int fd)
{
    termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}
