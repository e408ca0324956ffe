#include "platform/SerialProbe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool CanOpenSerialDevice(const AnsiString &path)
{
    int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Another program that holds the port holds its lock too.
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}
