/*
 * The constructor readies the master and keeps only the slave's path, so a test checks ok(), lets
 * the code under test open slave(), and plays the far end through master().
 */
#pragma once
// A pseudo-terminal pair for tests: the slave stands in for a serial device.
#include <QByteArray>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

class PtyPair {
public:
    PtyPair()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            // ptsname may reuse its buffer on the next call, so the path is copied.
            if (const char *n = ptsname(master_))
                slave_ = n;
            termios t {};
            // Without raw mode the terminal would echo input and translate CR and LF.
            if (tcgetattr(master_, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(master_, TCSANOW, &t);
            }
        }
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master_ >= 0 && !slave_.isEmpty(); }
    int master() const { return master_; }
    const QByteArray &slave() const { return slave_; }
    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        // Makes a second call, such as the destructor's, harmless; ok() is false from here on.
        master_ = -1;
    }

private:
    int master_ = -1;
    QByteArray slave_;
};
