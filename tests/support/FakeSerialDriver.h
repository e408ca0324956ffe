#pragma once
// A serial driver that records every call and answers from a script, so the
// component's logic is tested without a device. Received bytes wait in the
// driver for Read, as the real driver's ring keeps them, so the watcher
// hands its events over the way it does for a device: without waiting.
#include "comm/SerialDriver.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

class FakeSerialDriver : public SerialDriver {
public:
    // Script.
    uint32_t openError = 0;
    uint32_t setStateError = 0; // returned by the second SetCommState
    TDCB driverDcb;             // what the "driver" reports
    uint32_t clearErrors = 0;
    std::deque<WriteResult> writeResults;
    PendingState pending = PendingState::InProgress;
    bool gone = false; // the device has gone (DeviceGone)

    // Record (main thread only, except `waits`).
    QStringList calls;
    TDCB lastSetDcb;
    int setStateCount = 0;

    // Bytes that arrived: kept for Read and counted as the input queue,
    // not announced (Deliver(EV_RXCHAR) does that, as the watcher would).
    void Receive(const QByteArray &bytes)
    {
        std::lock_guard<std::mutex> lk(m_);
        input_ += bytes;
    }

    // The watcher's next wait returns this (Events with these bits, or Gone).
    void Deliver(uint32_t events)
    {
        std::lock_guard<std::mutex> lk(m_);
        queue_.push_back({WaitResult::Events, events});
        cv_.notify_all();
    }
    void Vanish()
    {
        std::lock_guard<std::mutex> lk(m_);
        queue_.push_back({WaitResult::Gone, 0});
        cv_.notify_all();
    }
    int Waits()
    {
        std::lock_guard<std::mutex> lk(m_);
        return waits_;
    }

    uint32_t Open(const AnsiString &device) override
    {
        calls << "Open " + QString::fromLatin1(device);
        open_ = openError == 0;
        std::lock_guard<std::mutex> lk(m_);
        input_.clear();
        return openError;
    }
    void Close() override
    {
        calls << "Close";
        open_ = false;
    }
    bool IsOpen() const override { return open_; }
    uint32_t GetCommConfig(TCommConfig &c) override
    {
        calls << "GetCommConfig";
        c.dwSize = 52;
        c.dcb = driverDcb;
        c.dwProviderSubType = PST_RS232;
        return 0;
    }
    uint32_t GetCommState(TDCB &d) override
    {
        calls << "GetCommState";
        d = driverDcb;
        return 0;
    }
    uint32_t SetCommState(const TDCB &d) override
    {
        ++setStateCount;
        lastSetDcb = d;
        calls << QString("SetCommState %1 %2 %3 %4 %5").arg(d.BaudRate).arg(d.ByteSize).arg(d.Parity)
                     .arg(d.StopBits).arg(d.Flags, 0, 16);
        driverDcb = d;
        return setStateCount == 2 ? setStateError : 0;
    }
    uint32_t SetupComm(uint32_t in, uint32_t out) override
    {
        calls << QString("SetupComm %1 %2").arg(in).arg(out);
        return 0;
    }
    uint32_t GetCommTimeouts(TCommTimeouts &t) override
    {
        calls << "GetCommTimeouts";
        t = TCommTimeouts {7, 7, 7, 7, 7};
        return 0;
    }
    uint32_t SetCommTimeouts(const TCommTimeouts &t) override
    {
        calls << QString("SetCommTimeouts %1 %2 %3 %4 %5").arg(t.ReadIntervalTimeout)
                     .arg(t.ReadTotalTimeoutMultiplier).arg(t.ReadTotalTimeoutConstant)
                     .arg(t.WriteTotalTimeoutMultiplier).arg(t.WriteTotalTimeoutConstant);
        return 0;
    }
    uint32_t SetCommMask(uint32_t mask) override
    {
        calls << QString("SetCommMask %1").arg(mask, 0, 16);
        return 0;
    }
    WaitResult WaitCommEvent(uint32_t &events) override
    {
        std::unique_lock<std::mutex> lk(m_);
        ++waits_;
        cv_.wait(lk, [this] { return stopped_ || !queue_.empty(); });
        if (stopped_)
            return WaitResult::Stopped;
        auto [r, e] = queue_.front();
        queue_.pop_front();
        events = e;
        return r;
    }
    void StopWait() override
    {
        std::lock_guard<std::mutex> lk(m_);
        stopped_ = true;
        cv_.notify_all();
    }
    void ResetStop() override
    {
        calls << "ResetStop";
        std::lock_guard<std::mutex> lk(m_);
        stopped_ = false;
    }
    void ClearCommError(uint32_t &errors, TComStat &stat) override
    {
        calls << "ClearCommError";
        errors = clearErrors;
        stat = TComStat {};
        std::lock_guard<std::mutex> lk(m_);
        stat.cbInQue = static_cast<uint32_t>(input_.size());
    }
    int32_t Read(void *buf, int32_t count) override
    {
        calls << QString("Read %1").arg(count);
        std::lock_guard<std::mutex> lk(m_);
        const int32_t n = std::clamp<int32_t>(static_cast<int32_t>(input_.size()), 0, std::max(count, 0));
        if (n > 0) {
            std::memcpy(buf, input_.constData(), static_cast<size_t>(n));
            input_.remove(0, n);
        }
        return n;
    }
    WriteResult Write(const void *, int32_t count, int32_t &written) override
    {
        calls << QString("Write %1").arg(count);
        WriteResult r = WriteResult::Done;
        if (!writeResults.empty()) {
            r = writeResults.front();
            writeResults.pop_front();
        }
        written = r == WriteResult::Done ? count : 0;
        return r;
    }
    bool DeviceGone() override { return gone; }
    PendingState PendingWrite() override
    {
        calls << "PendingWrite";
        return pending;
    }
    uint32_t Purge(uint32_t flags) override
    {
        // Called on the watcher thread on its way out: not recorded in `calls`.
        std::lock_guard<std::mutex> lk(m_);
        purges_ |= flags;
        if (flags & (PURGE_RXABORT | PURGE_RXCLEAR))
            input_.clear();
        return 0;
    }

private:
    bool open_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<WaitResult, uint32_t>> queue_;
    QByteArray input_;
    bool stopped_ = false;
    int waits_ = 0;
    uint32_t purges_ = 0;
};
