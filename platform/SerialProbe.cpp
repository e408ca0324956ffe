#include "platform/SerialProbe.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int OpenSerialDeviceLocked(const AnsiString &path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e == EWOULDBLOCK ? EBUSY : e;
        return -1;
    }
    return fd;
}

bool CanOpenSerialDevice(const AnsiString &path)
{
    const int fd = OpenSerialDeviceLocked(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
