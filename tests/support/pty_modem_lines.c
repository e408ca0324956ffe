/* Loaded into wine (LD_PRELOAD) by the serial tests under wine: makes a
 * pseudo-terminal answer the modem-line requests a real port answers.
 *
 * wine reads the modem lines (TIOCMGET) at every step of WaitCommEvent and
 * ends the wait at once when that fails, as it always does on a pty. Here
 * TIOCMGET on a pty reports DSR, CTS and carrier up and the DTR and RTS
 * last set by TIOCMBIS, TIOCMBIC or TIOCMSET; once the other end has hung
 * up it fails with EIO, as a port that was unplugged. Every other request,
 * and every descriptor that is no pty, goes to the system as it is.
 *
 * With PELNOR_PTY_READ_REFUSALS=N (PELNOR_PTY_WRITE_REFUSALS=N) the first
 * N reads (writes) of a pty fail with EIO and move nothing, as Windows
 * refuses them on a port that aborts them on a line error until the error
 * is acknowledged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

/* The lines a program set, for every pty alike: the tests open one. */
static int set_lines = TIOCM_DTR | TIOCM_RTS;

static int is_pty_slave(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    /* Unix98 pty slaves have majors 136 to 143. */
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

static int hung_up(int fd)
{
    struct pollfd p = {fd, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int ioctl(int fd, unsigned long request, ...)
{
    static int (*real_ioctl)(int, unsigned long, ...);
    va_list ap;
    void *arg;
    int r, e;

    va_start(ap, request);
    arg = va_arg(ap, void *);
    va_end(ap);
    if (!real_ioctl)
        real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    r = real_ioctl(fd, request, arg);
    if (r == 0 || (errno != ENOTTY && errno != EINVAL))
        return r;
    e = errno;
    if (!is_pty_slave(fd)) {
        errno = e;
        return r;
    }
    switch (request) {
    case TIOCMGET:
        if (hung_up(fd)) {
            errno = EIO;
            return -1;
        }
        *(int *)arg = set_lines | TIOCM_DSR | TIOCM_CTS | TIOCM_CD;
        return 0;
    case TIOCMBIS:
        set_lines |= *(const int *)arg & (TIOCM_DTR | TIOCM_RTS);
        return 0;
    case TIOCMBIC:
        set_lines &= ~(*(const int *)arg & (TIOCM_DTR | TIOCM_RTS));
        return 0;
    case TIOCMSET:
        set_lines = *(const int *)arg & (TIOCM_DTR | TIOCM_RTS);
        return 0;
    default:
        errno = e;
        return -1;
    }
}

/* Whether this call on fd is one of the first that the variable `name`
 * says to refuse; *left counts them down (-1: not read yet), for every
 * thread alike. */
static int refused(int fd, const char *name, int *left)
{
    if (__atomic_load_n(left, __ATOMIC_SEQ_CST) < 0) {
        const char *v = getenv(name);
        int unread = -1;
        __atomic_compare_exchange_n(left, &unread, v ? atoi(v) : 0, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    }
    if (__atomic_load_n(left, __ATOMIC_SEQ_CST) <= 0 || !is_pty_slave(fd) ||
        __atomic_sub_fetch(left, 1, __ATOMIC_SEQ_CST) < 0)
        return 0;
    errno = EIO;
    return 1;
}

ssize_t read(int fd, void *buf, size_t n)
{
    static ssize_t (*real_read)(int, void *, size_t);
    static int left = -1;

    if (!real_read)
        real_read = (ssize_t (*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    if (n > 0 && refused(fd, "PELNOR_PTY_READ_REFUSALS", &left))
        return -1;
    return real_read(fd, buf, n);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    static ssize_t (*real_write)(int, const void *, size_t);
    static int left = -1;

    if (!real_write)
        real_write = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    if (n > 0 && refused(fd, "PELNOR_PTY_WRITE_REFUSALS", &left))
        return -1;
    return real_write(fd, buf, n);
}
