#pragma once
// A scripted handheld on a pseudo-terminal, for the tests that play a peer
// the simulator will not: one that never ends a line, floods a listing,
// never ends a file, leaves bytes behind or gives up in the middle. The
// script runs on a thread of its own with blocking writes, so a peer that
// sends more than the program takes is held back by the terminal as a real
// line would be. Everything the program sent is kept.
#include "PtyPair.h"
#include "XmodemBlock.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <poll.h>
#include <unistd.h>

class HostilePeer {
public:
    using Script = std::function<void(HostilePeer &)>;

    explicit HostilePeer(Script script) : script_(std::move(script))
    {
        if (pty_.ok())
            thread_ = std::thread([this] { script_(*this); });
    }
    ~HostilePeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    HostilePeer(const HostilePeer &) = delete;
    HostilePeer &operator=(const HostilePeer &) = delete;

    const QByteArray &device() const { return pty_.slave(); }
    QByteArray Heard()
    {
        std::lock_guard<std::mutex> lk(m_);
        return heard_;
    }
    // Bytes the script has written so far.
    qint64 Sent() const { return sent_; }

    // Script side. Each call gives up once the test is over.
    bool Stopping() const { return stop_; }

    // The next command line the program sent (without CR LF); false when
    // none came within timeoutMs.
    bool Command(QByteArray &cmd, int timeoutMs = 30000)
    {
        for (int waited = 0; waited < timeoutMs && !stop_;) {
            const qsizetype at = pending_.indexOf("\r\n");
            if (at >= 0) {
                cmd = pending_.left(at);
                pending_.remove(0, at + 2);
                return true;
            }
            waited += Take(20);
        }
        return false;
    }
    // The next byte the program sent, for the XMODEM sender.
    bool Byte(uint8_t &b, int timeoutMs = 30000)
    {
        for (int waited = 0; waited < timeoutMs && !stop_;) {
            if (!pending_.isEmpty()) {
                b = uint8_t(pending_[0]);
                pending_.remove(0, 1);
                return true;
            }
            waited += Take(20);
        }
        return false;
    }
    // Everything the program sent that the script has not taken yet, at once.
    QByteArray Drain()
    {
        Take(0);
        QByteArray b = pending_;
        pending_.clear();
        return b;
    }
    // Writes all of b, waiting while the terminal is full; false once the
    // test is over.
    bool Write(const QByteArray &b)
    {
        qsizetype done = 0;
        while (done < b.size() && !stop_) {
            pollfd p {pty_.master(), POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::write(pty_.master(), b.constData() + done, size_t(b.size() - done));
            if (n > 0) {
                done += n;
                sent_ += n;
            }
        }
        return done == b.size();
    }

    // XMODEM, checksum variant: a block as a sender puts it on the line.
    static QByteArray Block(int number, const QByteArray &data) { return XmodemBlock(number, data); }
    // Sends data as a well-behaved sender does, up to (not including) the
    // EOT: waits for the opening NAK, resends on NAK, goes on on ACK.
    bool SendBlocks(const QByteArray &data)
    {
        uint8_t b = 0;
        do {
            if (!Byte(b))
                return false;
        } while (b != 0x15);
        for (int i = 0; i * 128 < data.size();) {
            if (!Write(Block(i + 1, data.mid(i * 128, 128))) || !Byte(b))
                return false;
            if (b == 0x06)
                ++i;
            else if (b == 0x18)
                return false;
        }
        return true;
    }

private:
    // Reads what the program sent into pending_, waiting up to ms; returns
    // the time waited (at least 1 when it waited at all).
    int Take(int ms)
    {
        pollfd p {pty_.master(), POLLIN, 0};
        if (::poll(&p, 1, ms) > 0) {
            char buf[4096];
            const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
            if (n > 0) {
                pending_.append(buf, n);
                std::lock_guard<std::mutex> lk(m_);
                heard_.append(buf, n);
                return 0;
            }
        }
        return ms > 0 ? ms : 1;
    }

    PtyPair pty_;
    Script script_;
    std::thread thread_;
    std::atomic<bool> stop_ {false};
    std::atomic<qint64> sent_ {0};
    std::mutex m_;
    QByteArray heard_;
    QByteArray pending_; // script thread only
};
