// The serial driver on POSIX terminals.
//
// Principles of operation:
// - The device is opened non-blocking, locked with flock (so a second open
//   fails even for root) and TIOCEXCL, and put in raw mode. The line
//   settings arrive as a DCB and are translated to termios; the speed goes
//   through termios2, so rates without a B constant can be set too. DTR
//   and RTS go through TIOCMBIS/TIOCMBIC where the device has modem lines (a
//   pseudo-terminal has none, which is not an error).
// - The watcher blocks in poll() on the device and an eventfd that StopWait
//   signals; it never sleeps in a loop and never spins. It reads received
//   bytes itself, as they arrive, into a ring that Read takes them from, and
//   reports EV_RXCHAR for each arrival: the owner may leave bytes there as
//   long as it likes without being told of them again, and the watcher need
//   not wait for it. A full ring is not read into: the watcher stops asking
//   for input (the kernel then holds the bytes and pushes back on the
//   sender) until a Read makes room and wakes it.
// - An owner that waits for a known number of bytes (the rest of a block)
//   says so with SetInputWanted: arrivals are then reported once that many
//   wait, or once the line has been quiet for the hold time. While most of them
//   cannot have arrived yet, going by the line speed, the watcher does not
//   look at the device at all (a nap), so a block costs a few wake-ups,
//   not one for every piece the device delivers.
// - During a transfer the owner may read input itself (SetOwnerReadsInput):
//   the watcher then leaves the device's input alone and WaitInput, on the
//   owner's thread, waits for the wanted bytes with the same ring, holds
//   and naps. Each reader keeps its own account of what the device
//   delivers at once, so the two never share more than the ring's lock.
//   The owner also learns whether the device delivers on a timer (a USB
//   adapter whose latency timer was left long): then a block's last
//   delivery is due a whole number of periods after its first, and the
//   wait naps through to it instead of waking for each one between.
// - Line errors come from TIOCGICOUNT differences and modem-line changes
//   from TIOCMGET, both checked every kLinePollMs while such events are
//   watched and the device can count them.
// - A write the device cannot take at once is copied and finished in the
//   background (by the watcher on POLLOUT, or by the next call that asks).
//   Close discards what is still queued for output: a line held off by
//   flow control would otherwise make close() wait the port's closing wait.
// - A USB adapter is asked for low latency at open (see LowLatency.h) and
//   given its old setting back at close.
// - POLLHUP, POLLERR or a failing FIONREAD mean the device is gone: the wait
//   says so once and the caller stops.
#include "comm/SerialDriver.h"
#include "comm/ByteRing.h"
#include "comm/posix/LineSpeed.h"
#include "comm/posix/LowLatency.h"
#include "comm/posix/SerialProbe.h"
#include "platform/loop/TickCount.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kLinePollMs = 50;
// Received bytes kept for the owner; a read of the device takes at most
// what fits.
constexpr size_t kRingSize = 16384;
constexpr int kTxDrainPollMs = 10;
// Shorter naps than this save no wake-up, and none is longer than the
// other, however many bytes are wanted. (A nap still sees a hang-up or a
// stop at once: poll reports those without being asked.)
constexpr int64_t kMinNapMs = 2;
constexpr int64_t kMaxNapMs = 5000;
// A device whose deliveries come on a timer of at least this period (an
// adapter's latency timer, not a port that hands on bytes as they come) is
// napped through to the delivery that completes the wanted bytes.
constexpr int64_t kMinTimerUs = 4000;
// How late after that delivery's expected moment the nap ends, and how
// much more for each period it lies ahead (the period is measured from
// wake-ups, to some tens of microseconds): a little early costs one
// wake-up more, late the same delay on every block.
constexpr int64_t kTimerMarginUs = 100;
constexpr int64_t kTimerDriftUs = 50;
// For so many waits of a transfer, a nap on a device that delivers large
// pieces ends a delivery early, so that a full delivery and the last one
// are each seen (how a timer shows).
constexpr int kTimerLearnWaits = 16;

struct LineCounts {
    int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
};

// One reader of the device's input (the watcher, or the owner during a
// transfer), each used by one thread only.
struct InputReader {
    bool held = false; // bytes read and not announced yet
    // What the latest wake-ups found, the largest of them taken as what the
    // device delivers at once. Only the latest: a listing read in large
    // chunks, or a wake-up late on a busy machine, says nothing of the
    // deliveries of a transfer later on.
    int pieces[8] = {};
    size_t pieceAt = 0;
    int piecesSeen = 0; // wake-ups that found bytes, up to the ring's size
    // The last wake-up that found bytes within the current wait, and what
    // it found (0: none yet).
    int64_t deliveryUs = 0;
    int deliveryBytes = 0;
    int64_t deliveryMissing = 0; // the wanted bytes still to come after it
    // A device that holds its bytes to a timer: the timer's period as
    // measured, and how often in a row a block's last delivery came a whole
    // period after a full one (a port that hands bytes on as they come
    // sends the last few of a stream soon after they crossed).
    int64_t timerUs = 0;
    int timerSeen = 0;
    int64_t timerEverUs = 0; // the longest period measured, kept when the model is forgotten
    int64_t beatUs = 0; // the last wake-up that found bytes, in any wait
    bool chained = false; // the last look at the device was a wake-up that found bytes
    int learnWaits = 0;   // waits ended while no timer was known
};

class PosixSerialDriver final : public SerialDriver {
public:
    PosixSerialDriver()
    {
        stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        kickFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~PosixSerialDriver() override
    {
        Close();
        ::close(stopFd_);
        ::close(kickFd_);
    }

    uint32_t Open(const AnsiString &device) override
    {
        Close();
        const int fd = OpenSerialDeviceLocked(device);
        if (fd < 0)
            return ErrorFromErrno(errno);
        termios t {};
        if (::tcgetattr(fd, &t) != 0) {
            int e = errno;
            ::close(fd);
            return ErrorFromErrno(e);
        }
        ::ioctl(fd, TIOCEXCL); // a refusal leaves the flock, which suffices
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &t);

        fd_ = fd;
        // A device without the flag (a pseudo-terminal, most built-in
        // ports) is no error; a refusal is told but the port still opens.
        lowLatencyRefused_ = ERROR_SUCCESS;
        if (const int e = RequestLowLatency(fd_, lowLatencyRestore_); e != 0 && e != ENOTTY && e != EINVAL)
            lowLatencyRefused_ = ErrorFromErrno(e);
        dcb_ = DcbFromTermios(t, GetLineSpeed(fd_));
        serial_icounter_struct ic {};
        icountSupported_ = ::ioctl(fd_, TIOCGICOUNT, &ic) == 0;
        int lines = 0;
        modemSupported_ = ::ioctl(fd_, TIOCMGET, &lines) == 0;
        clearBase_ = watchBase_ = ReadCounts();
        lastModem_ = lines;
        {
            std::lock_guard<std::mutex> lk(writeMutex_);
            pending_.clear();
            pendingFailed_ = false;
        }
        txWatch_ = false;
        {
            std::lock_guard<std::mutex> lk(ringMutex_);
            ring_.Clear();
            ringFull_ = false;
            watcherIn_ = InputReader {};
            ownerIn_ = InputReader {};
        }
        ownerReads_.store(false);
        SetInputWanted(1, 0);
        return ERROR_SUCCESS;
    }

    void Close() override
    {
        if (fd_ < 0)
            return;
        std::lock_guard<std::mutex> lk(writeMutex_);
        // A write still going out is abandoned, also what the kernel holds
        // when the line is held off: close() would wait for it to drain.
        // Output that is not held is left to go: on a pseudo-terminal,
        // whose queue always reads empty, a flush would take back the last
        // bytes written (a cancel) before the other side had read them.
        int queued = 0;
        const bool held = !pending_.empty() || (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0);
        pending_.clear();
        if (held)
            ::tcflush(fd_, TCOFLUSH);
        RestoreLowLatency(fd_, lowLatencyRestore_);
        lowLatencyRestore_ = -1;
        // Exclusive mode would outlive us while another holder keeps the
        // terminal open (a simulator keeps its own end): end it first.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_); // also releases the flock
        fd_ = -1;
    }

    bool IsOpen() const override { return fd_ >= 0; }

    uint32_t GetCommConfig(TCommConfig &config) override
    {
        if (fd_ < 0)
            return ERROR_INVALID_FUNCTION;
        config.dwSize = 52;
        config.wVersion = 1;
        config.dcb = dcb_;
        config.dwProviderSubType = PST_RS232;
        return ERROR_SUCCESS;
    }

    uint32_t GetCommState(TDCB &dcb) override
    {
        if (fd_ < 0)
            return ERROR_INVALID_FUNCTION;
        dcb = dcb_;
        return ERROR_SUCCESS;
    }

    uint32_t SetCommState(const TDCB &dcb) override
    {
        if (fd_ < 0)
            return ERROR_INVALID_FUNCTION;
        termios t {};
        if (::tcgetattr(fd_, &t) != 0)
            return ErrorFromErrno(errno);
        uint32_t err = ERROR_SUCCESS;
        t.c_cflag &= ~CSIZE;
        switch (dcb.ByteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        case 8: t.c_cflag |= CS8; break;
        default:
            t.c_cflag |= CS8;
            err = ERROR_INVALID_PARAMETER;
        }
        t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
        switch (dcb.Parity) {
        case 0: break;
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 2: t.c_cflag |= PARENB; break;
        case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case 4: t.c_cflag |= PARENB | CMSPAR; break;
        default: err = ERROR_INVALID_PARAMETER;
        }
        // One and a half stop bits exist only with five data bits, where the
        // UART makes them of the two-stop-bit setting.
        if (dcb.StopBits == 0)
            t.c_cflag &= ~CSTOPB;
        else
            t.c_cflag |= CSTOPB;
        if (dcb.Flags & DCB_fParity)
            t.c_iflag |= INPCK;
        else
            t.c_iflag &= ~INPCK;
        const bool rtsHandshake = RtsControlOf(dcb) == RTS_CONTROL_HANDSHAKE;
        if ((dcb.Flags & DCB_fOutxCtsFlow) || rtsHandshake)
            t.c_cflag |= CRTSCTS;
        else
            t.c_cflag &= ~CRTSCTS;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        if (dcb.Flags & DCB_fOutX)
            t.c_iflag |= IXON;
        if (dcb.Flags & DCB_fInX)
            t.c_iflag |= IXOFF;
        t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
        t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
        if (::tcsetattr(fd_, TCSANOW, &t) != 0 && err == ERROR_SUCCESS)
            err = ErrorFromErrno(errno);
        if (const int e = SetLineSpeed(fd_, dcb.BaudRate); e != 0 && err == ERROR_SUCCESS)
            err = ErrorFromErrno(e);
        byteUs_.store(dcb.BaudRate > 0 ? 10'000'000 / dcb.BaudRate : 0, std::memory_order_relaxed);

        // DTR and RTS where the device has them; a device without modem
        // lines (ENOTTY, EINVAL) is no error. RTS toggling around each
        // write has no general equivalent: its idle state, lowered, is kept.
        SetLine(TIOCM_DTR, DtrControlOf(dcb) != DTR_CONTROL_DISABLE, err);
        const uint32_t rts = RtsControlOf(dcb);
        SetLine(TIOCM_RTS, rts == RTS_CONTROL_ENABLE || rts == RTS_CONTROL_HANDSHAKE, err);

        dcb_ = dcb;
        return err;
    }

    uint32_t SetupComm(uint32_t, uint32_t) override
    {
        // The kernel sizes a terminal's queues itself.
        return fd_ < 0 ? ERROR_INVALID_FUNCTION : ERROR_SUCCESS;
    }

    uint32_t GetCommTimeouts(TCommTimeouts &t) override
    {
        t = timeouts_;
        return fd_ < 0 ? ERROR_INVALID_FUNCTION : ERROR_SUCCESS;
    }

    uint32_t SetCommTimeouts(const TCommTimeouts &t) override
    {
        // Reads never wait here (they return what is queued), so the read
        // time-outs only need to be kept.
        timeouts_ = t;
        return fd_ < 0 ? ERROR_INVALID_FUNCTION : ERROR_SUCCESS;
    }

    uint32_t SetCommMask(uint32_t mask) override
    {
        mask_.store(mask);
        Kick();
        return fd_ < 0 ? ERROR_INVALID_FUNCTION : ERROR_SUCCESS;
    }

    WaitResult WaitCommEvent(uint32_t &events) override
    {
        events = 0;
        if (fd_ < 0)
            return WaitResult::Failed;
        for (;;) {
            const uint32_t mask = mask_.load();
            // While the owner reads input itself, the device is watched for
            // everything else.
            const bool input = (mask & EV_RXCHAR) && !ownerReads_.load();
            if (!input)
                watcherIn_.held = false;
            const int nap = input ? StartNap() : 0;
            const bool waitForInput = nap == 0 && input && RingHasRoom();
            const bool writing = HasPending();
            pollfd pfd[3] = {{stopFd_, POLLIN, 0}, {kickFd_, POLLIN, 0}, {fd_, 0, 0}};
            if (waitForInput)
                pfd[2].events |= POLLIN;
            if (writing)
                pfd[2].events |= POLLOUT;
            const int polled = ::poll(pfd, 3, PollTimeout(mask, writing, nap));
            napping_.store(false);
            if (polled < 0) {
                if (errno == EINTR)
                    continue;
                return WaitResult::Failed;
            }
            if (pfd[0].revents & POLLIN)
                return WaitResult::Stopped;
            if (pfd[1].revents & POLLIN)
                TakeKick();
            if (pfd[2].revents & (POLLHUP | POLLERR | POLLNVAL))
                return WaitResult::Gone;
            if (pfd[2].revents & POLLOUT)
                FlushPending();
            if (TakeInput(watcherIn_, (pfd[2].revents & POLLIN) != 0, nap) < 0)
                return WaitResult::Gone;
            if (watcherIn_.held && HeldEnough(watcherIn_)) {
                watcherIn_.held = false;
                events |= EV_RXCHAR;
            }
            events |= LineErrorEvents(mask) | ModemLineEvents(mask) | TransmitDrained();
            events &= mask;
            if (events != 0)
                return WaitResult::Events;
        }
    }

    bool CanWaitInput() const override { return true; }

    void SetOwnerReadsInput(bool on) override
    {
        // What the watcher learnt of the deliveries before says nothing of
        // a transfer's; the owner's account starts afresh.
        if (on)
            ownerIn_ = InputReader {};
        {
            // Under the ring's lock: a read of the watcher's is then
            // either done (its bytes wait for the owner) or never made.
            std::lock_guard<std::mutex> lk(ringMutex_);
            ownerReads_.store(on);
        }
        Kick(); // the watcher asks for input again, or stops asking
    }

    InputResult WaitInput(int maxWaitMs) override
    {
        if (fd_ < 0)
            return InputResult::Failed;
        const int64_t until = NowMs() + std::max(maxWaitMs, 0);
        // The owner takes what waits before it waits; bytes there now were
        // read by the watcher just as the reading passed to the owner, and
        // count as arrived for this wait.
        if (!ownerIn_.held && !RingEmpty())
            ownerIn_.held = true;
        for (bool looked = false;; looked = true) {
            if (ownerIn_.held && HeldEnough(ownerIn_)) {
                ownerIn_.held = false;
                // The next wait's deliveries follow an answer, not these.
                ownerIn_.deliveryUs = 0;
                ownerIn_.chained = false;
                if (!OnTimer(ownerIn_))
                    ownerIn_.learnWaits = std::min(ownerIn_.learnWaits + 1, kTimerLearnWaits);
                return InputResult::Ready;
            }
            const int64_t left = until - NowMs();
            if (looked && left <= 0)
                return InputResult::TimedOut;
            const int64_t napUs = OwnerNapUs();
            const bool look = napUs == 0 && RingHasRoom();
            // The same bounds as the watcher's: a nap, else the hold of the
            // bytes read so far; a hang-up ends either at once.
            const int64_t us = std::clamp<int64_t>(
                std::min<int64_t>(napUs > 0 ? napUs : (ownerIn_.held ? HoldLeftMs() : left) * 1000, left * 1000), 0,
                kMaxNapMs * 1000);
            const timespec timeout {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
            pollfd pfd {fd_, static_cast<short>(look ? POLLIN : 0), 0};
            const int polled = ::ppoll(&pfd, 1, &timeout, nullptr);
            const int nap = napUs > 0 ? 1 : 0;
            if (polled < 0) {
                if (errno == EINTR)
                    continue;
                return InputResult::Failed;
            }
            if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))
                return InputResult::Gone;
            if (TakeInput(ownerIn_, (pfd.revents & POLLIN) != 0, nap > 0 ? nap : 0) < 0)
                return InputResult::Gone;
            // A full ring is told at once: nothing more can be read.
            if (ownerIn_.held && !RingHasRoom()) {
                ownerIn_.held = false;
                ownerIn_.deliveryUs = 0;
                ownerIn_.chained = false;
                return InputResult::Ready;
            }
        }
    }

    void StopWait() override
    {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    }

    void ResetStop() override
    {
        uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(stopFd_, &v, sizeof v);
    }

    void ClearCommError(uint32_t &errors, TComStat &stat) override
    {
        errors = 0;
        stat = TComStat {};
        if (fd_ < 0)
            return;
        if (icountSupported_) {
            LineCounts now = ReadCounts();
            if (now.frame != clearBase_.frame)
                errors |= CE_FRAME;
            if (now.overrun != clearBase_.overrun)
                errors |= CE_OVERRUN;
            if (now.parity != clearBase_.parity)
                errors |= CE_RXPARITY;
            if (now.brk != clearBase_.brk)
                errors |= CE_BREAK;
            if (now.bufOverrun != clearBase_.bufOverrun)
                errors |= CE_RXOVER;
            clearBase_ = now;
        }
        {
            std::lock_guard<std::mutex> lk(ringMutex_);
            stat.cbInQue = static_cast<uint32_t>(ring_.Count());
        }
        int out = 0;
        if (::ioctl(fd_, TIOCOUTQ, &out) != 0)
            out = 0;
        std::lock_guard<std::mutex> lk(writeMutex_);
        stat.cbOutQue = static_cast<uint32_t>(out) + static_cast<uint32_t>(pending_.size());
    }

    int32_t Read(void *buf, int32_t count) override
    {
        if (fd_ < 0)
            return -1;
        if (count <= 0)
            return 0;
        auto *out = static_cast<uint8_t *>(buf);
        bool wake = false;
        int32_t n = 0;
        {
            std::lock_guard<std::mutex> lk(ringMutex_);
            n = static_cast<int32_t>(ring_.Take(out, static_cast<size_t>(count)));
            // A watcher that stopped on a full ring asks for input again.
            wake = ringFull_ && n > 0;
            if (wake)
                ringFull_ = false;
            // Input nobody watches for is read from the device here; under
            // the ring's lock, so it can never overtake bytes the watcher is
            // putting in.
            if (n == 0 && !(mask_.load() & EV_RXCHAR)) {
                const ssize_t r = ReadDevice(out, static_cast<size_t>(count));
                if (r < 0)
                    return -1;
                n = static_cast<int32_t>(r);
            }
        }
        if (wake)
            Kick();
        return n;
    }

    WriteResult Write(const void *buf, int32_t count, int32_t &written) override
    {
        written = 0;
        if (fd_ < 0 || count < 0)
            return WriteResult::Failed;
        std::lock_guard<std::mutex> lk(writeMutex_);
        const auto *p = static_cast<const uint8_t *>(buf);
        if (!pending_.empty()) {
            // Behind what is still going out, in order; the watcher sends it
            // as the device takes more.
            if (pending_.size() + static_cast<size_t>(count) > static_cast<size_t>(kMaxWriteBehind))
                return WriteResult::Failed;
            pending_.insert(pending_.end(), p, p + count);
            return WriteResult::Pending;
        }
        int32_t done = 0;
        while (done < count) {
            ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
            if (n > 0) {
                done += static_cast<int32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return WriteResult::Failed;
            break;
        }
        // Only a watched EV_TXEMPTY needs the watcher to look at a write
        // that is done: every ACK would otherwise wake it for nothing.
        const bool watchDrain = mask_.load() & EV_TXEMPTY;
        if (watchDrain)
            txWatch_ = true;
        if (done == count) {
            written = count;
            if (watchDrain)
                Kick();
            return WriteResult::Done;
        }
        pending_.assign(p + done, p + count);
        pendingFailed_ = false;
        Kick(); // the watcher adds POLLOUT
        return WriteResult::Pending;
    }

    PendingState PendingWrite() override
    {
        FlushPending();
        std::lock_guard<std::mutex> lk(writeMutex_);
        if (pendingFailed_)
            return PendingState::Failed;
        return pending_.empty() ? PendingState::Succeeded : PendingState::InProgress;
    }

    uint32_t Purge(uint32_t flags) override
    {
        if (fd_ < 0)
            return ERROR_INVALID_FUNCTION;
        if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) {
            std::lock_guard<std::mutex> lk(writeMutex_);
            pending_.clear();
        }
        int which = -1;
        const bool rx = flags & (PURGE_RXABORT | PURGE_RXCLEAR);
        const bool tx = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
        if (rx && tx)
            which = TCIOFLUSH;
        else if (rx)
            which = TCIFLUSH;
        else if (tx)
            which = TCOFLUSH;
        int flushed = 0;
        if (rx) {
            std::lock_guard<std::mutex> lk(ringMutex_);
            flushed = which >= 0 ? ::tcflush(fd_, which) : 0;
            const bool wake = ringFull_;
            ring_.Clear();
            ringFull_ = false;
            if (wake)
                Kick();
        } else if (which >= 0) {
            flushed = ::tcflush(fd_, which);
        }
        if (flushed != 0)
            return ErrorFromErrno(errno);
        return ERROR_SUCCESS;
    }

    uint32_t LowLatencyRefused() const override { return lowLatencyRefused_; }

    int32_t QueuedOutput() override
    {
        if (fd_ < 0)
            return 0;
        int out = 0;
        if (::ioctl(fd_, TIOCOUTQ, &out) != 0)
            out = 0;
        std::lock_guard<std::mutex> lk(writeMutex_);
        return static_cast<int32_t>(out + static_cast<int>(pending_.size()));
    }

private:
    static TDCB DcbFromTermios(const termios &t, uint32_t baud)
    {
        TDCB d;
        d.BaudRate = baud != 0 ? baud : 9600;
        d.Flags = DCB_fBinary | (DTR_CONTROL_ENABLE << 4) | (RTS_CONTROL_ENABLE << 12);
        if (t.c_cflag & CRTSCTS)
            d.Flags = (d.Flags & ~DCB_fRtsControl) | DCB_fOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << 12);
        if (t.c_iflag & IXON)
            d.Flags |= DCB_fOutX;
        if (t.c_iflag & IXOFF)
            d.Flags |= DCB_fInX;
        if (t.c_iflag & INPCK)
            d.Flags |= DCB_fParity;
        switch (t.c_cflag & CSIZE) {
        case CS5: d.ByteSize = 5; break;
        case CS6: d.ByteSize = 6; break;
        case CS7: d.ByteSize = 7; break;
        default: d.ByteSize = 8;
        }
        if (!(t.c_cflag & PARENB))
            d.Parity = 0;
        else if (t.c_cflag & CMSPAR)
            d.Parity = (t.c_cflag & PARODD) ? 3 : 4;
        else
            d.Parity = (t.c_cflag & PARODD) ? 1 : 2;
        d.StopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
        d.XonChar = static_cast<char>(t.c_cc[VSTART]);
        d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
        d.XonLim = 2048;
        d.XoffLim = 512;
        return d;
    }

    void SetLine(int bit, bool on, uint32_t &err)
    {
        if (!modemSupported_)
            return;
        if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0 && errno != ENOTTY && errno != EINVAL &&
            err == ERROR_SUCCESS)
            err = ErrorFromErrno(errno);
    }

    bool WatchesLines(uint32_t mask) const
    {
        return (icountSupported_ && (mask & (EV_ERR | EV_BREAK))) ||
               (modemSupported_ && (mask & (EV_CTS | EV_DSR | EV_RLSD | EV_RING)));
    }

    // How long one pass of the watcher may sleep: for ever when only the
    // descriptors can bring news, else until the next look at what they
    // cannot announce (counters, modem lines, the transmitter running empty).
    int PollTimeout(uint32_t mask, bool writing, int nap)
    {
        int timeout = -1;
        auto atMost = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
        // A nap outlasts the hold: a line still delivering is not quiet, and
        // one that fell quiet is told of when the nap ends.
        if (nap > 0)
            atMost(nap);
        else if (watcherIn_.held)
            atMost(HoldLeftMs());
        if (WatchesLines(mask))
            atMost(kLinePollMs);
        if ((mask & EV_TXEMPTY) && txWatch_.load() && !writing)
            atMost(kTxDrainPollMs);
        return timeout;
    }

    void TakeKick()
    {
        uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(kickFd_, &v, sizeof v);
    }

    bool DeviceGone() override
    {
        if (fd_ < 0)
            return false;
        pollfd p {fd_, 0, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    // The owner's account only: it is this thread's, and it starts afresh
    // with the transfer. What the latest wake-ups found at once, as the
    // nap takes it; a timer's period once one was measured, also after a
    // delivery off its beat made the wait forget it.
    int64_t DeliveryLineUs() override
    {
        const int64_t byteUs = byteUs_.load(std::memory_order_relaxed);
        if (fd_ < 0 || !ownerReads_.load() || byteUs == 0 ||
            ownerIn_.piecesSeen < static_cast<int>(std::size(ownerIn_.pieces)))
            return 0;
        const int64_t piece = *std::max_element(std::begin(ownerIn_.pieces), std::end(ownerIn_.pieces));
        return std::max(piece * byteUs, ownerIn_.timerEverUs);
    }

    int64_t MsSinceInput() override
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        return fd_ < 0 || newestTick_ == 0 ? 0 : static_cast<int64_t>(GetTickCount() - newestTick_);
    }

    void SetInputWanted(int32_t bytes, uint32_t holdMs) override
    {
        holdMs_.store(holdMs, std::memory_order_relaxed);
        // A full ring is always announced.
        const size_t wanted = std::clamp<size_t>(bytes > 1 ? static_cast<size_t>(bytes) : 1, 1, kRingSize);
        const size_t before = wanted_.exchange(wanted);
        // A nap planned for more bytes than are wanted now ends at once.
        if (wanted < before && napping_.load())
            Kick();
    }

    // Watcher: how long the device need not be looked at (0: look now).
    // The wanted bytes that have not arrived cannot all be there sooner
    // than their line time, less what the device may hold back and
    // deliver at once, taken as the most one wake-up ever found. Until
    // then a wake-up for each delivery would only find part of them.
    int StartNap()
    {
        const size_t wanted = wanted_.load();
        int64_t missing = 0, piece = 0;
        const uint32_t byteUs = Streaming(watcherIn_, wanted, missing, piece);
        if (byteUs == 0)
            return 0;
        const int64_t rest = missing - piece;
        const int64_t ms = rest * byteUs / 1000;
        // A nap shorter than two deliveries saves no wake-up: it is one.
        if (rest < piece || ms < kMinNapMs)
            return 0;
        // Told apart from a change of the wanted count that comes now: then
        // either the change sees the nap (and ends it) or the nap the change.
        napping_.store(true);
        if (wanted_.load() != wanted) {
            napping_.store(false);
            return 0;
        }
        return static_cast<int>(std::min<int64_t>(ms, kMaxNapMs));
    }

    // Whether the wanted bytes are streaming in: after a delivery as large
    // as any, not after a lone byte (an EOT, a cancel), which is to be told
    // once the line is quiet. From a device that delivers on a timer the
    // first delivery of a stream holds what crossed since the last one,
    // often less: a quarter of a delivery does there. Then the line time of
    // a byte, with the bytes still missing and the most one wake-up ever
    // found; else 0.
    uint32_t Streaming(const InputReader &reader, size_t wanted, int64_t &missing, int64_t &piece)
    {
        const uint32_t byteUs = byteUs_.load(std::memory_order_relaxed);
        if (wanted <= 1 || byteUs == 0)
            return 0;
        size_t have = 0;
        {
            std::lock_guard<std::mutex> lk(ringMutex_);
            have = ring_.Count();
        }
        piece = std::max(*std::max_element(std::begin(reader.pieces), std::end(reader.pieces)), 1);
        missing = static_cast<int64_t>(wanted) - static_cast<int64_t>(have);
        const int64_t enough = OnTimer(reader) ? piece / 4 : piece;
        return static_cast<int64_t>(have) < std::max<int64_t>(enough, 2) ? 0 : byteUs;
    }

    // The owner's nap, in microseconds (0: look now): the same, timed to
    // the microsecond, up to the last delivery boundary before the end, so
    // that its end finds all but the last delivery and one more wake-up
    // takes that. Only where it saves a wake-up: when more than two
    // deliveries are still to come.
    int64_t OwnerNapUs()
    {
        int64_t missing = 0, piece = 0;
        const uint32_t byteUs = Streaming(ownerIn_, wanted_.load(), missing, piece);
        if (byteUs == 0 || missing <= 0)
            return 0;
        int64_t timerNapUs = 0;
        if (TimerNap(ownerIn_, missing, byteUs, timerNapUs))
            return timerNapUs;
        if (missing <= 2 * piece)
            return 0;
        int64_t deliveries = (missing - 1) / piece;
        if (!OnTimer(ownerIn_) && ownerIn_.learnWaits < kTimerLearnWaits && piece * byteUs >= kMinTimerUs)
            deliveries -= 1;
        const int64_t us = deliveries * piece * byteUs;
        return us < kMinNapMs * 1000 ? 0 : std::min<int64_t>(us, kMaxNapMs * 1000);
    }

    static bool OnTimer(const InputReader &reader) { return reader.timerSeen >= 2 && reader.timerUs >= kMinTimerUs; }

    // The owner's nap on a device that delivers on a timer: its deliveries
    // come a whole period apart, counted from the last one, and the wanted
    // bytes are all there with the first delivery after the last of them
    // has crossed the line. A nap to that delivery skips the ones before
    // it, however few they are. True when the device is known to deliver
    // so and a delivery would be skipped; napUs is then what is left of the
    // nap (0: look now).
    bool TimerNap(const InputReader &reader, int64_t missing, uint32_t byteUs, int64_t &napUs)
    {
        if (!OnTimer(reader) || reader.deliveryUs == 0)
            return false;
        // The earliest delivery that can bring the last byte: one still on
        // the line when the last delivery left may count as crossed. Counted
        // from that delivery, with what was missing then: bytes read since,
        // after a nap, came in deliveries on the same beat.
        const int64_t after = std::max(missing, reader.deliveryMissing);
        const int64_t periods = ((after - 1) * byteUs + reader.timerUs - 1) / reader.timerUs;
        if (periods < 2)
            return false;
        const int64_t until = reader.deliveryUs + periods * (reader.timerUs + kTimerDriftUs) + kTimerMarginUs;
        napUs = std::clamp<int64_t>(until - NowUs(), 0, kMaxNapMs * 1000);
        return true;
    }

    // A reader's account of one wake-up that found n bytes: whether the
    // device holds its bytes to a timer. The last part of a stream shows
    // it, fewer bytes than a full delivery after a full one: on a timer it
    // comes a whole delivery's time after that one, held well past its own
    // line time; from a port that hands bytes on as they come, soon after
    // they crossed. A timer's deliveries also keep to its beat, a block's
    // first one too: a delivery off the beat shows that there is none.
    void NoteDelivery(InputReader &reader, int n)
    {
        const int64_t now = NowUs();
        const auto forget = [&reader] {
            reader.timerUs = 0;
            reader.timerSeen = 0;
        };
        const auto near = [](int64_t a, int64_t b) { return std::abs(a - b) <= std::max<int64_t>(1000, b / 8); };
        if (reader.timerSeen > 0 && reader.beatUs != 0) {
            const int64_t off = (now - reader.beatUs) % reader.timerUs;
            if (!near(std::min(off, reader.timerUs - off), 0))
                forget();
        }
        const int64_t byteUs = byteUs_.load(std::memory_order_relaxed);
        const int64_t piece = *std::max_element(std::begin(reader.pieces), std::end(reader.pieces));
        const int64_t pieceUs = piece * byteUs;
        if (reader.chained && reader.deliveryUs != 0 && piece >= 4 && pieceUs > 0 &&
            reader.deliveryBytes * 4 >= piece * 3 && n < piece) {
            const int64_t gap = now - reader.deliveryUs;
            const int64_t held = gap - n * byteUs;
            if (gap * 20 >= pieceUs * 17 && gap * 5 <= pieceUs * 6 && held >= std::max<int64_t>(2000, pieceUs / 8)) {
                if (reader.timerSeen > 0 && !near(gap, reader.timerUs))
                    forget();
                reader.timerUs = reader.timerSeen == 0 ? gap : (3 * reader.timerUs + gap) / 4;
                reader.timerSeen = std::min(reader.timerSeen + 1, 8);
                reader.timerEverUs = std::max(reader.timerEverUs, gap);
            } else if (gap * 5 < pieceUs * 3) {
                forget();
            }
        }
        reader.beatUs = now;
        reader.chained = true;
        reader.deliveryUs = now;
        reader.deliveryBytes = n;
        {
            std::lock_guard<std::mutex> lk(ringMutex_);
            reader.deliveryMissing =
                std::max<int64_t>(static_cast<int64_t>(wanted_.load()) - static_cast<int64_t>(ring_.Count()), 0);
        }
    }

    static int64_t NowUs()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static int64_t NowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Watcher: whether the bytes read and not yet announced are to be
    // announced now. Bytes the owner has taken meanwhile need no word, and
    // no hold is kept for them (its end would wake the watcher for ever).
    bool HeldEnough(InputReader &reader)
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        if (ring_.Count() == 0) {
            reader.held = false;
            return false;
        }
        return ring_.Count() >= wanted_.load(std::memory_order_relaxed) ||
               NowMs() - newestAt_ >= static_cast<int64_t>(holdMs_.load(std::memory_order_relaxed));
    }

    // Watcher: how long the waiting bytes may still be held.
    int HoldLeftMs()
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        const int64_t left = newestAt_ + static_cast<int64_t>(holdMs_.load(std::memory_order_relaxed)) - NowMs();
        return static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
    }

    // A reader's look at the device: after a wake-up for input, or after
    // a nap, whatever came meanwhile is read at once. -1: the device has
    // gone.
    int TakeInput(InputReader &reader, bool readable, int nap)
    {
        if (!readable && !(nap > 0 && RingHasRoom()))
            return 0;
        const int n = FillRing(&reader == &ownerIn_);
        if (n < 0)
            return -1;
        if (n > 0)
            reader.held = true;
        // Only the owner naps on a device's timer.
        if (&reader == &ownerIn_ && n > 0) {
            if (nap == 0)
                NoteDelivery(reader, n);
            else
                reader.chained = false; // deliveries of unknown moments
        }
        // What one wake-up finds is what the device delivers at once; after
        // a nap it is many deliveries.
        if (nap == 0 && n > 0) {
            reader.pieces[reader.pieceAt] = n;
            reader.pieceAt = (reader.pieceAt + 1) % std::size(reader.pieces);
            reader.piecesSeen = std::min(reader.piecesSeen + 1, static_cast<int>(std::size(reader.pieces)));
        }
        return n;
    }

    bool RingEmpty()
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        return ring_.Count() == 0;
    }

    bool RingHasRoom()
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        if (ring_.Room() > 0)
            return true;
        ringFull_ = true; // the next Read wakes the watcher
        return false;
    }

    // Reads what the device holds into the ring, as much as fits: how many
    // bytes, 0 when none, -1 when the device is gone.
    int FillRing(bool owner)
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        // A watcher's pass begun before the owner took over reads nothing.
        if (!owner && ownerReads_.load())
            return 0;
        uint8_t chunk[4096];
        const size_t room = ring_.Room();
        const ssize_t n = ReadDevice(chunk, std::min(room, sizeof chunk));
        if (n <= 0)
            return static_cast<int>(n);
        newestAt_ = NowMs();
        newestTick_ = GetTickCount();
        ring_.Put(chunk, static_cast<size_t>(n));
        return static_cast<int>(n);
    }

    // One read of the device: bytes, 0 when none waits, -1 on failure.
    ssize_t ReadDevice(uint8_t *buf, size_t count)
    {
        for (;;) {
            const ssize_t n = ::read(fd_, buf, count);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            return errno == EAGAIN ? 0 : -1;
        }
    }

    // EV_ERR and EV_BREAK from the change of the kernel's counters.
    uint32_t LineErrorEvents(uint32_t mask)
    {
        if (!icountSupported_ || !(mask & (EV_ERR | EV_BREAK)))
            return 0;
        const LineCounts now = ReadCounts();
        uint32_t events = 0;
        if (now.frame != watchBase_.frame || now.overrun != watchBase_.overrun ||
            now.parity != watchBase_.parity || now.bufOverrun != watchBase_.bufOverrun)
            events |= EV_ERR;
        if (now.brk != watchBase_.brk)
            events |= EV_BREAK;
        watchBase_ = now;
        return events;
    }

    // EV_CTS, EV_DSR, EV_RLSD for a line that changed, EV_RING for a ring
    // that began.
    uint32_t ModemLineEvents(uint32_t mask)
    {
        int lines = 0;
        if (!modemSupported_ || !(mask & (EV_CTS | EV_DSR | EV_RLSD | EV_RING)) ||
            ::ioctl(fd_, TIOCMGET, &lines) != 0)
            return 0;
        const int changed = lines ^ lastModem_;
        lastModem_ = lines;
        uint32_t events = 0;
        if (changed & TIOCM_CTS)
            events |= EV_CTS;
        if (changed & TIOCM_DSR)
            events |= EV_DSR;
        if (changed & TIOCM_CD)
            events |= EV_RLSD;
        if ((changed & TIOCM_RI) && (lines & TIOCM_RI))
            events |= EV_RING;
        return events;
    }

    // EV_TXEMPTY once, when everything written since the last one has left.
    uint32_t TransmitDrained()
    {
        if (!txWatch_.load() || HasPending())
            return 0;
        int outq = 0;
        if (::ioctl(fd_, TIOCOUTQ, &outq) != 0 || outq != 0)
            return 0;
        txWatch_ = false;
        return EV_TXEMPTY;
    }

    LineCounts ReadCounts() const
    {
        serial_icounter_struct ic {};
        LineCounts c;
        if (::ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
            c.frame = ic.frame;
            c.overrun = ic.overrun;
            c.parity = ic.parity;
            c.brk = ic.brk;
            c.bufOverrun = ic.buf_overrun;
        }
        return c;
    }

    bool HasPending()
    {
        std::lock_guard<std::mutex> lk(writeMutex_);
        return !pending_.empty();
    }

    void FlushPending()
    {
        std::lock_guard<std::mutex> lk(writeMutex_);
        while (!pending_.empty() && fd_ >= 0) {
            ssize_t n = ::write(fd_, pending_.data(), pending_.size());
            if (n > 0) {
                pending_.erase(pending_.begin(), pending_.begin() + n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                pendingFailed_ = true;
                pending_.clear();
            }
            break;
        }
    }

    void Kick()
    {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(kickFd_, &one, sizeof one);
    }

    int fd_ = -1;
    int lowLatencyRestore_ = -1;             // flags to put back at close, or -1
    uint32_t lowLatencyRefused_ = ERROR_SUCCESS;
    int stopFd_ = -1;
    int kickFd_ = -1;
    std::atomic<uint32_t> mask_{0};
    TDCB dcb_;
    TCommTimeouts timeouts_;
    bool icountSupported_ = false;
    bool modemSupported_ = false;
    LineCounts clearBase_;  // main thread
    LineCounts watchBase_;  // watcher thread
    int lastModem_ = 0;     // watcher thread
    std::mutex ringMutex_; // ring_, ringFull_; device reads
    ByteRing ring_{kRingSize};
    bool ringFull_ = false; // the watcher stopped asking for input
    int64_t newestAt_ = 0;  // when the watcher last read bytes, for its holds
    uint64_t newestTick_ = 0; // the same on the owner's tick clock, for the owner
    InputReader watcherIn_; // the watcher's
    InputReader ownerIn_;   // the owner's thread's, while it reads input itself
    std::atomic<bool> ownerReads_{false};
    std::atomic<bool> napping_{false};
    std::atomic<uint32_t> byteUs_{0}; // line time of a byte (10 bits)
    std::atomic<size_t> wanted_{1};
    std::atomic<uint32_t> holdMs_{0};
    std::atomic<bool> txWatch_{false};
    std::mutex writeMutex_;
    std::vector<uint8_t> pending_;
    bool pendingFailed_ = false;
};

} // namespace

std::unique_ptr<SerialDriver> MakeSystemSerialDriver() { return std::make_unique<PosixSerialDriver>(); }
