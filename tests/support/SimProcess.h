#pragma once
// Starts the handheld simulator for a test and talks to it through the slave
// side of its pseudo-terminal.
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

class SimProcess {
public:
    // wrapper: a program and its arguments that run the simulator (a tracer).
    explicit SimProcess(const QStringList &args, const QStringList &wrapper = {})
    {
        if (wrapper.isEmpty()) {
            proc_.setProgram(QStringLiteral(PELNOR_HANDHELD_SIM));
            proc_.setArguments(args);
        } else {
            proc_.setProgram(wrapper.first());
            proc_.setArguments(wrapper.mid(1) + QStringList {QStringLiteral(PELNOR_HANDHELD_SIM)} + args);
            // A tracer that is stopped leaves its tracee running: both go
            // into a group of their own, which the destructor ends whole.
            proc_.setChildProcessModifier([] { ::setpgid(0, 0); });
        }
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start();
        if (!wrapper.isEmpty() && proc_.waitForStarted(5000))
            group_ = static_cast<pid_t>(proc_.processId());
        if (proc_.waitForStarted(5000) && proc_.waitForReadyRead(5000))
            device_ = proc_.readLine().trimmed();
    }
    ~SimProcess()
    {
        closeDevice();
        if (group_ > 0) {
            ::kill(-group_, SIGKILL);
            proc_.waitForFinished(5000);
        }
        if (proc_.state() != QProcess::NotRunning) {
            proc_.terminate();
            if (!proc_.waitForFinished(5000))
                proc_.kill();
        }
    }
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    const QByteArray &device() const { return device_; }
    QProcess &process() { return proc_; }

    // Opens the device raw and non-blocking, as a client would.
    bool openDevice()
    {
        fd_ = ::open(device_.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return false;
        termios t {};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
        return true;
    }
    void closeDevice()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    void send(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.constData() + done, bytes.size() - done);
            if (n > 0)
                done += n;
            else
                ::poll(nullptr, 0, 1);
        }
    }

    // Reads until the received bytes contain `until` or timeoutMs passes;
    // returns everything read.
    QByteArray readUntil(const QByteArray &until, int timeoutMs = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (!buf_.contains(until) && t.elapsed() < timeoutMs)
            readSome(static_cast<int>(timeoutMs - t.elapsed()));
        QByteArray out = buf_;
        qsizetype at = buf_.indexOf(until);
        if (at >= 0) {
            out = buf_.left(at + until.size());
            buf_.remove(0, at + until.size());
        } else {
            buf_.clear();
        }
        return out;
    }

    // The next n bytes, or fewer if timeoutMs passes first.
    QByteArray readCount(qsizetype n, int timeoutMs = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (buf_.size() < n && t.elapsed() < timeoutMs)
            readSome(static_cast<int>(timeoutMs - t.elapsed()));
        const QByteArray out = buf_.left(n);
        buf_.remove(0, out.size());
        return out;
    }

    // Turns the echo off and reads through the shell's answer.
    bool quietShell()
    {
        send("stty -echo\r\n");
        const bool ok = readUntil("200 ").endsWith("200 ");
        readUntil("\r\n");
        return ok;
    }

    // Everything that arrives within ms.
    QByteArray readFor(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            readSome(static_cast<int>(ms - t.elapsed()));
        QByteArray out = buf_;
        buf_.clear();
        return out;
    }

private:
    pid_t group_ = 0; // the process group of a wrapped simulator
    void readSome(int ms)
    {
        pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, std::max(1, ms)) > 0) {
            char b[4096];
            ssize_t n = ::read(fd_, b, sizeof b);
            if (n > 0)
                buf_.append(b, n);
        }
    }

    QProcess proc_;
    QByteArray device_;
    QByteArray buf_;
    int fd_ = -1;
};
