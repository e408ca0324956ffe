// The serial driver on Windows' COM ports.
//
// Principles of operation:
// - The port is opened overlapped, for exclusive use (ComPort.h). The line
//   settings go to SetCommState as they are: the component's DCB is
//   Windows' own, field for field.
// - The watcher waits in WaitForMultipleObjects on a stop event, a kick
//   event, an overlapped WaitCommEvent and the write going out; it never
//   sleeps in a loop. Each time it wakes it asks ClearCommError how many
//   bytes the port holds and reads exactly those into a ring that Read takes
//   them from (a read of what is there never waits, on every system; wine
//   lets a zero-wait read of an empty queue pend). A full ring is not read
//   into and not waited on: the port's own queue fills and pushes back on
//   the sender until a Read makes room and kicks the watcher.
// - EV_RXCHAR is held as SetInputWanted asks: reported once that many bytes
//   wait or the line has been quiet for the hold time.
// - A wait that ends aborted without events (a mask change, or wine when it
//   cannot read the modem lines) is not trusted at once again: for a short
//   while the watcher looks at the queue on a timer instead, so input still
//   flows and nothing spins.
// - Line errors from every ClearCommError call are gathered for the owner's
//   ClearCommError, so the watcher's calls lose none of them.
// - A write the port cannot take at once goes out in the background; later
//   writes wait behind it, in order, up to kMaxWriteBehind bytes.
// - The port is gone (unplugged, the other end hung up) once it no longer
//   answers ClearCommError or GetCommModemStatus.
#include "comm/SerialDriver.h"
#include "comm/ByteRing.h"
#include "comm/windows/ComPort.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "comm/windows/Dcb.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kRingSize = 16384;
// How long the watcher looks at the queue on its timer after an aborted
// wait before it waits for events again.
constexpr DWORD kAbortedWaitRetryMs = 10;
// A read of bytes the port already holds ends at once; this only bounds a
// port that misbehaves.
constexpr DWORD kReadBoundMs = 1000;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Win32SerialDriver final : public SerialDriver {
public:
    Win32SerialDriver()
    {
        stopEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        kickEvent_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        commOv_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        readOv_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writeOv_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Win32SerialDriver() override
    {
        Close();
        for (HANDLE e : {stopEvent_, kickEvent_, commOv_.hEvent, readOv_.hEvent, writeOv_.hEvent})
            ::CloseHandle(e);
    }

    uint32_t Open(const AnsiString &device) override
    {
        Close();
        ComPortHandles port;
        if (const uint32_t err = OpenComPort(device, true, port); err != ERROR_SUCCESS)
            return err;
        port_ = port;
        h_ = static_cast<HANDLE>(port.handle);
        DCB w {};
        w.DCBlength = sizeof w;
        ::GetCommState(h_, &w);
        dcb_ = TDcbOf(w);
        timeouts_ = TCommTimeouts {};
        ApplyTimeouts();
        lineErrors_.store(0);
        watchErrors_.store(0);
        commWaitPending_ = false;
        retryUntil_ = 0;
        devEvents_ = 0;
        {
            std::lock_guard<std::mutex> lk(writeMutex_);
            inFlight_.clear();
            pending_.clear();
            writing_ = false;
            pendingFailed_ = false;
        }
        {
            std::lock_guard<std::mutex> lk(ringMutex_);
            ring_.Clear();
            ringFull_ = false;
            held_ = false;
            newestTick_ = 0;
        }
        SetInputWanted(1, 0);
        return ERROR_SUCCESS;
    }

    void Close() override
    {
        if (h_ == nullptr)
            return;
        {
            std::lock_guard<std::mutex> lk(writeMutex_);
            // A write still going out is abandoned; output already handed
            // to the port is left to go (the last bytes may be a cancel).
            if (writing_ || !pending_.empty())
                ::PurgeComm(h_, PURGE_TXABORT | PURGE_TXCLEAR);
            pending_.clear();
        }
        // The watcher's wait was started on its own thread: CancelIo would
        // not reach it. A new mask ends it too (wine's ends only so).
        ::SetCommMask(h_, 0);
        ::CancelIoEx(h_, nullptr);
        DWORD n = 0;
        if (commWaitPending_ && ::WaitForSingleObject(commOv_.hEvent, kReadBoundMs) == WAIT_OBJECT_0)
            ::GetOverlappedResult(h_, &commOv_, &n, FALSE);
        commWaitPending_ = false;
        {
            std::lock_guard<std::mutex> lk(writeMutex_);
            if (writing_)
                ::GetOverlappedResult(h_, &writeOv_, &n, TRUE);
            writing_ = false;
        }
        CloseComPort(port_);
        h_ = nullptr;
    }

    bool IsOpen() const override { return h_ != nullptr; }

    uint32_t GetCommConfig(TCommConfig &config) override
    {
        if (h_ == nullptr)
            return ERROR_INVALID_FUNCTION;
        DCB w {};
        w.DCBlength = sizeof w;
        if (!::GetCommState(h_, &w))
            return ::GetLastError();
        config.dwSize = 52;
        config.wVersion = 1;
        config.dcb = TDcbOf(w);
        COMMPROP prop {};
        config.dwProviderSubType = ::GetCommProperties(h_, &prop) && prop.dwProvSubType != 0 ? prop.dwProvSubType
                                                                                            : PST_RS232;
        return ERROR_SUCCESS;
    }

    uint32_t GetCommState(TDCB &dcb) override
    {
        if (h_ == nullptr)
            return ERROR_INVALID_FUNCTION;
        dcb = dcb_;
        return ERROR_SUCCESS;
    }

    uint32_t SetCommState(const TDCB &dcb) override
    {
        if (h_ == nullptr)
            return ERROR_INVALID_FUNCTION;
        DCB w = Win32DcbOf(dcb);
        if (!::SetCommState(h_, &w)) {
            // A port that cannot toggle RTS around each write (wine, some
            // adapters' drivers) keeps it at its idle state, lowered.
            if (w.fRtsControl != RTS_CONTROL_TOGGLE)
                return ::GetLastError();
            w.fRtsControl = RTS_CONTROL_DISABLE;
            if (!::SetCommState(h_, &w))
                return ::GetLastError();
        }
        dcb_ = dcb;
        dcb_.Flags |= DCB_fBinary;
        return ERROR_SUCCESS;
    }

    uint32_t SetupComm(uint32_t inQueue, uint32_t outQueue) override
    {
        if (h_ == nullptr)
            return ERROR_INVALID_FUNCTION;
        return ::SetupComm(h_, inQueue, outQueue) ? ERROR_SUCCESS : ::GetLastError();
    }

    uint32_t GetCommTimeouts(TCommTimeouts &t) override
    {
        t = timeouts_;
        return h_ == nullptr ? ERROR_INVALID_FUNCTION : ERROR_SUCCESS;
    }

    uint32_t SetCommTimeouts(const TCommTimeouts &t) override
    {
        if (h_ == nullptr)
            return ERROR_INVALID_FUNCTION;
        timeouts_ = t;
        return ApplyTimeouts();
    }

    uint32_t SetCommMask(uint32_t mask) override
    {
        mask_.store(mask);
        if (h_ == nullptr)
            return ERROR_INVALID_FUNCTION;
        // Arrivals and line errors are always waited for: the watcher reads
        // every byte itself and gathers the errors for the owner.
        if (!::SetCommMask(h_, mask | EV_RXCHAR | EV_ERR | EV_BREAK))
            return ::GetLastError();
        ::SetEvent(kickEvent_);
        return ERROR_SUCCESS;
    }

    WaitResult WaitCommEvent(uint32_t &events) override
    {
        events = 0;
        if (h_ == nullptr)
            return WaitResult::Failed;
        for (;;) {
            if (::WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0)
                return WaitResult::Stopped;
            const int got = FillRing();
            if (got < 0)
                return WaitResult::Gone;
            if (got > 0)
                held_ = true;
            if (held_ && HeldEnough()) {
                held_ = false;
                events |= EV_RXCHAR;
            }
            const uint32_t errors = watchErrors_.exchange(0);
            events |= (devEvents_ & ~EV_RXCHAR) | (errors & ~CE_BREAK ? EV_ERR : 0) | (errors & CE_BREAK ? EV_BREAK : 0);
            devEvents_ = 0;
            events &= mask_.load();
            if (events != 0)
                return WaitResult::Events;

            const int64_t now = NowMs();
            const bool retrying = now < retryUntil_;
            if (!commWaitPending_ && !retrying && RingHasRoom()) {
                switch (StartCommWait()) {
                case Start::Pending:
                    break;
                case Start::Done:
                    continue;
                case Start::Failed:
                    return DeviceGoneNow() ? WaitResult::Gone : WaitResult::Failed;
                }
            }
            HANDLE waits[4] = {stopEvent_, kickEvent_};
            DWORD count = 2;
            const DWORD commAt = commWaitPending_ ? count++ : MAXDWORD;
            if (commAt != MAXDWORD)
                waits[commAt] = commOv_.hEvent;
            const DWORD writeAt = Writing() ? count++ : MAXDWORD;
            if (writeAt != MAXDWORD)
                waits[writeAt] = writeOv_.hEvent;
            DWORD timeout = INFINITE;
            if (held_)
                timeout = HoldLeftMs();
            if (retrying)
                timeout = std::min<DWORD>(timeout, static_cast<DWORD>(retryUntil_ - now));
            const DWORD r = ::WaitForMultipleObjects(count, waits, FALSE, timeout);
            if (r == WAIT_FAILED)
                return WaitResult::Failed;
            if (r == WAIT_OBJECT_0)
                return WaitResult::Stopped;
            if (r == WAIT_OBJECT_0 + commAt && !EndCommWait())
                return WaitResult::Gone;
            if (r == WAIT_OBJECT_0 + writeAt) {
                std::lock_guard<std::mutex> lk(writeMutex_);
                CompleteWriteLocked();
            }
        }
    }

    void StopWait() override { ::SetEvent(stopEvent_); }
    void ResetStop() override { ::ResetEvent(stopEvent_); }

    void ClearCommError(uint32_t &errors, TComStat &stat) override
    {
        errors = 0;
        stat = TComStat {};
        if (h_ == nullptr)
            return;
        COMSTAT cs {};
        QueryLine(cs);
        errors = lineErrors_.exchange(0);
        {
            std::lock_guard<std::mutex> lk(ringMutex_);
            stat.cbInQue = static_cast<uint32_t>(ring_.Count());
        }
        std::lock_guard<std::mutex> lk(writeMutex_);
        stat.cbOutQue = UnsentLocked(cs);
    }

    int32_t Read(void *buf, int32_t count) override
    {
        if (h_ == nullptr)
            return -1;
        if (count <= 0)
            return 0;
        auto *out = static_cast<uint8_t *>(buf);
        bool wake = false;
        int32_t n = 0;
        {
            std::lock_guard<std::mutex> lk(ringMutex_);
            n = static_cast<int32_t>(ring_.Take(out, static_cast<size_t>(count)));
            wake = ringFull_ && n > 0;
            if (wake)
                ringFull_ = false;
        }
        if (wake)
            ::SetEvent(kickEvent_);
        return n;
    }

    WriteResult Write(const void *buf, int32_t count, int32_t &written) override
    {
        written = 0;
        if (h_ == nullptr || count < 0)
            return WriteResult::Failed;
        const auto *p = static_cast<const uint8_t *>(buf);
        std::lock_guard<std::mutex> lk(writeMutex_);
        CompleteWriteLocked();
        if (writing_) {
            if (pending_.size() + static_cast<size_t>(count) > static_cast<size_t>(kMaxWriteBehind))
                return WriteResult::Failed;
            pending_.insert(pending_.end(), p, p + count);
            return WriteResult::Pending;
        }
        pendingFailed_ = false;
        inFlight_.assign(p, p + count);
        switch (StartWriteLocked()) {
        case Start::Done:
            written = count;
            return WriteResult::Done;
        case Start::Pending:
            ::SetEvent(kickEvent_); // the watcher waits for it to finish
            return WriteResult::Pending;
        case Start::Failed:
            break;
        }
        return WriteResult::Failed;
    }

    PendingState PendingWrite() override
    {
        std::lock_guard<std::mutex> lk(writeMutex_);
        CompleteWriteLocked();
        if (pendingFailed_)
            return PendingState::Failed;
        return writing_ ? PendingState::InProgress : PendingState::Succeeded;
    }

    uint32_t Purge(uint32_t flags) override
    {
        if (h_ == nullptr)
            return ERROR_INVALID_FUNCTION;
        uint32_t err = ERROR_SUCCESS;
        if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) {
            std::lock_guard<std::mutex> lk(writeMutex_);
            pending_.clear();
            if (!::PurgeComm(h_, flags & (PURGE_TXABORT | PURGE_TXCLEAR)))
                err = ::GetLastError();
            // An aborted write is over, not failed.
            DWORD n = 0;
            if (writing_ && (flags & PURGE_TXABORT))
                ::GetOverlappedResult(h_, &writeOv_, &n, TRUE);
            if (flags & PURGE_TXABORT)
                writing_ = false;
        }
        if (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) {
            std::lock_guard<std::mutex> lk(ringMutex_);
            if (!::PurgeComm(h_, flags & (PURGE_RXABORT | PURGE_RXCLEAR)) && err == ERROR_SUCCESS)
                err = ::GetLastError();
            const bool wake = ringFull_;
            ring_.Clear();
            ringFull_ = false;
            if (wake)
                ::SetEvent(kickEvent_);
        }
        return err;
    }

    int32_t QueuedOutput() override
    {
        if (h_ == nullptr)
            return 0;
        COMSTAT cs {};
        QueryLine(cs);
        std::lock_guard<std::mutex> lk(writeMutex_);
        return static_cast<int32_t>(UnsentLocked(cs));
    }

    void SetInputWanted(int32_t bytes, uint32_t holdMs) override
    {
        holdMs_.store(holdMs);
        const size_t wanted = std::clamp<size_t>(bytes > 1 ? static_cast<size_t>(bytes) : 1, 1, kRingSize);
        // Fewer wanted than before may be there already.
        if (wanted_.exchange(wanted) > wanted)
            ::SetEvent(kickEvent_);
    }

    int64_t MsSinceInput() override
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        return h_ == nullptr || newestTick_ == 0 ? 0 : static_cast<int64_t>(OwnerTickCount() - newestTick_);
    }

    bool DeviceGone() override { return h_ != nullptr && DeviceGoneNow(); }

private:
    enum class Start { Done, Pending, Failed };

    uint32_t ApplyTimeouts()
    {
        // Reads only ever take what the port holds: they return at once.
        COMMTIMEOUTS w {};
        w.ReadIntervalTimeout = MAXDWORD;
        w.WriteTotalTimeoutMultiplier = timeouts_.WriteTotalTimeoutMultiplier;
        w.WriteTotalTimeoutConstant = timeouts_.WriteTotalTimeoutConstant;
        return ::SetCommTimeouts(h_, &w) ? ERROR_SUCCESS : ::GetLastError();
    }

    // The port's queue counts; its line errors are kept for the owner and,
    // when the watcher asks, for its EV_ERR (errors the owner finds itself
    // it has without being told). False when the port does not answer.
    bool QueryLine(COMSTAT &cs, bool watcher = false)
    {
        DWORD errors = 0;
        if (!::ClearCommError(h_, &errors, &cs))
            return false;
        if (errors != 0) {
            lineErrors_.fetch_or(errors);
            if (watcher)
                watchErrors_.fetch_or(errors);
        }
        return true;
    }

    bool DeviceGoneNow()
    {
        COMSTAT cs {};
        DWORD lines = 0;
        return !QueryLine(cs) || !::GetCommModemStatus(h_, &lines);
    }

    // Watcher: reads what the port holds into the ring, as much as fits:
    // how many bytes, 0 when none, -1 when the port is gone.
    int FillRing()
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        COMSTAT cs {};
        if (!QueryLine(cs, true))
            return -1;
        const size_t room = ring_.Room();
        if (room == 0)
            ringFull_ = true;
        uint8_t chunk[4096];
        const DWORD want = static_cast<DWORD>(std::min({static_cast<size_t>(cs.cbInQue), room, sizeof chunk}));
        if (want == 0)
            return 0;
        auto startRead = [&] {
            ::ResetEvent(readOv_.hEvent);
            readOv_.Offset = readOv_.OffsetHigh = 0;
            return ::ReadFile(h_, chunk, want, nullptr, &readOv_) || ::GetLastError() == ERROR_IO_PENDING;
        };
        // A port that aborts reads on a line error takes none until the
        // error is acknowledged (ClearCommError): it is read once more after
        // that, and is gone only if it refuses again or no longer answers.
        if (!startRead() && (!QueryLine(cs, true) || !startRead()))
            return -1;
        DWORD got = 0;
        if (::WaitForSingleObject(readOv_.hEvent, kReadBoundMs) != WAIT_OBJECT_0)
            ::CancelIoEx(h_, &readOv_);
        if (!::GetOverlappedResult(h_, &readOv_, &got, TRUE)) {
            // wine ends a read that found nothing with a time-out.
            const DWORD e = ::GetLastError();
            if (e != ERROR_TIMEOUT && e != ERROR_OPERATION_ABORTED)
                return -1;
            got = 0;
        }
        if (got == 0)
            return 0;
        newestAt_ = NowMs();
        newestTick_ = OwnerTickCount();
        ring_.Put(chunk, got);
        return static_cast<int>(got);
    }

    bool RingHasRoom()
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        if (ring_.Room() > 0)
            return true;
        ringFull_ = true; // the next Read kicks the watcher
        return false;
    }

    bool HeldEnough()
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        if (ring_.Count() == 0) {
            held_ = false;
            return false;
        }
        return ring_.Count() >= wanted_.load() || NowMs() - newestAt_ >= static_cast<int64_t>(holdMs_.load());
    }

    DWORD HoldLeftMs()
    {
        std::lock_guard<std::mutex> lk(ringMutex_);
        const int64_t left = newestAt_ + static_cast<int64_t>(holdMs_.load()) - NowMs();
        return static_cast<DWORD>(std::clamp<int64_t>(left, 0, 60000));
    }

    Start StartCommWait()
    {
        ::ResetEvent(commOv_.hEvent);
        commEvents_ = 0;
        if (::WaitCommEvent(h_, &commEvents_, &commOv_)) {
            devEvents_ |= commEvents_;
            return Start::Done;
        }
        if (::GetLastError() != ERROR_IO_PENDING)
            return Start::Failed;
        commWaitPending_ = true;
        return Start::Pending;
    }

    // The wait for events has ended: false when the port has gone.
    bool EndCommWait()
    {
        DWORD n = 0;
        const bool ok = ::GetOverlappedResult(h_, &commOv_, &n, FALSE);
        commWaitPending_ = false;
        ::ResetEvent(commOv_.hEvent);
        if (ok && commEvents_ != 0) {
            devEvents_ |= commEvents_;
            return true;
        }
        // Aborted, or ended without events: a gone port says so when asked.
        if (DeviceGoneNow())
            return false;
        retryUntil_ = NowMs() + kAbortedWaitRetryMs;
        return true;
    }

    // Bytes not sent yet. Windows counts a pending write in the port's
    // queue; under wine that queue is a pty's, which counts nothing, so the
    // write is counted here until it ends.
    uint32_t UnsentLocked(const COMSTAT &cs)
    {
        CompleteWriteLocked();
        const size_t going = writing_ ? std::max<size_t>(cs.cbOutQue, inFlight_.size()) : cs.cbOutQue;
        return static_cast<uint32_t>(going + pending_.size());
    }

    bool Writing()
    {
        std::lock_guard<std::mutex> lk(writeMutex_);
        return writing_;
    }

    // Sends inFlight_; Pending leaves writing_ set.
    Start StartWriteLocked()
    {
        bool acknowledged = false;
        while (!inFlight_.empty()) {
            ::ResetEvent(writeOv_.hEvent);
            writeOv_.Offset = writeOv_.OffsetHigh = 0;
            if (!::WriteFile(h_, inFlight_.data(), static_cast<DWORD>(inFlight_.size()), nullptr, &writeOv_)) {
                if (::GetLastError() == ERROR_IO_PENDING) {
                    writing_ = true;
                    return Start::Pending;
                }
                // Refused as reads are after a line error: once more after
                // ClearCommError, whose errors the watcher tells.
                COMSTAT cs {};
                if (acknowledged || !QueryLine(cs, true))
                    return Start::Failed;
                acknowledged = true;
                continue;
            }
            DWORD n = 0;
            if (!::GetOverlappedResult(h_, &writeOv_, &n, FALSE) || n == 0)
                return Start::Failed;
            inFlight_.erase(inFlight_.begin(), inFlight_.begin() + std::min<size_t>(n, inFlight_.size()));
        }
        return Start::Done;
    }

    // Looks at the write going out without waiting; once it is done, the
    // bytes queued behind it follow.
    void CompleteWriteLocked()
    {
        while (writing_) {
            DWORD n = 0;
            if (!::GetOverlappedResult(h_, &writeOv_, &n, FALSE)) {
                if (::GetLastError() == ERROR_IO_INCOMPLETE)
                    return;
                writing_ = false;
                pendingFailed_ = true;
                pending_.clear();
                return;
            }
            writing_ = false;
            inFlight_.erase(inFlight_.begin(), inFlight_.begin() + std::min<size_t>(n, inFlight_.size()));
            inFlight_.insert(inFlight_.end(), pending_.begin(), pending_.end());
            pending_.clear();
            if (StartWriteLocked() == Start::Failed) {
                pendingFailed_ = true;
                return;
            }
        }
    }

    ComPortHandles port_;
    HANDLE h_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    HANDLE kickEvent_ = nullptr;
    std::atomic<uint32_t> mask_{0};
    TDCB dcb_;
    TCommTimeouts timeouts_;
    std::atomic<uint32_t> lineErrors_{0};  // CE_ bits for the owner
    std::atomic<uint32_t> watchErrors_{0}; // the same, for the watcher's EV_ERR
    // Watcher thread.
    OVERLAPPED commOv_ {};
    DWORD commEvents_ = 0;
    uint32_t devEvents_ = 0; // the port's events not reported yet
    bool commWaitPending_ = false;
    int64_t retryUntil_ = 0;
    OVERLAPPED readOv_ {};
    bool held_ = false;
    std::mutex ringMutex_; // the ring, newestAt_, newestTick_; reads of the port
    ByteRing ring_{kRingSize};
    bool ringFull_ = false;
    int64_t newestAt_ = 0;
    uint64_t newestTick_ = 0;
    std::atomic<size_t> wanted_{1};
    std::atomic<uint32_t> holdMs_{0};
    std::mutex writeMutex_; // everything of the writes below
    OVERLAPPED writeOv_ {};
    std::vector<uint8_t> inFlight_; // what the overlapped write is sending
    std::vector<uint8_t> pending_;  // what waits behind it
    bool writing_ = false;
    bool pendingFailed_ = false;
};

} // namespace

std::unique_ptr<SerialDriver> MakeSystemSerialDriver() { return std::make_unique<Win32SerialDriver>(); }
