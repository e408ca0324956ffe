// The handheld simulator on its own: a minimal receiver that answers every
// block the moment its last byte is in (blocking reads, no event loop, no
// threads) fetches the benchmark's file. What it reaches is the most any
// receiver can reach on the simulator; with the line time that the
// exchange's bytes need it shows whether the simulator's pacing or its
// reaction to an ACK costs anything beyond the line itself.
#include "BenchSupport.h"
#include "tests/support/SimProcess.h"

#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

class MinimalReceiver {
public:
    explicit MinimalReceiver(int fd) : fd_(fd) {}

    bool Send(const void *p, size_t n) { return ::write(fd_, p, n) == ssize_t(n); }
    bool Send(const char *s) { return Send(s, std::strlen(s)); }

    // The next byte; false after 10 s of silence.
    bool Next(uint8_t &b)
    {
        if (at_ == got_) {
            pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return false;
            const ssize_t n = ::read(fd_, buf_, sizeof buf_);
            if (n <= 0)
                return false;
            got_ = n;
            at_ = 0;
        }
        b = buf_[at_++];
        return true;
    }

    // Reads through the next line ending in LF; its first four bytes.
    bool Line(QByteArray &line)
    {
        line.clear();
        uint8_t b;
        while (Next(b)) {
            line.append(char(b));
            if (b == '\n')
                return true;
        }
        return false;
    }

    // NAK, then every block ACKed at once; ACK for the EOT.
    bool Xmodem(QByteArray &data)
    {
        const uint8_t nak = 0x15, ack = 0x06;
        Send(&nak, 1);
        for (;;) {
            uint8_t b;
            if (!Next(b))
                return false;
            if (b == 0x04) {
                Send(&ack, 1);
                return true;
            }
            if (b != 0x01)
                return false;
            uint8_t block[131];
            for (uint8_t &c : block)
                if (!Next(c))
                    return false;
            uint8_t sum = 0;
            for (int i = 2; i < 130; ++i)
                sum = uint8_t(sum + block[i]);
            Send(sum == block[130] ? &ack : &nak, 1);
            if (sum == block[130])
                data.append(reinterpret_cast<const char *>(block + 2), 128);
        }
    }

private:
    int fd_;
    uint8_t buf_[4096];
    ssize_t got_ = 0, at_ = 0;
};

} // namespace

int main()
{
    QTemporaryDir dir;
    for (const LineCase &c : kLineCases) {
        const QByteArray data = BenchFile(c.bytes);
        const QString ram0 = MakeRam0(dir.path(), data);
        std::vector<double> own, traced, limit;
        std::vector<TransferTrace> traces;
        bool intact = true;
        for (int run = 0; run < 5; ++run) {
            const QString transcript = dir.filePath("sim.txt");
            SimProcess sim({"--ram0", ram0, "--pace", QString::number(c.baud), "--transcript", transcript});
            if (!sim.openDevice())
                return 1;
            ::fcntl(sim.fd(), F_SETFL, ::fcntl(sim.fd(), F_GETFL) & ~O_NONBLOCK);
            MinimalReceiver rx(sim.fd());
            QByteArray line, got;
            rx.Send("stty -echo\r\n");
            while (rx.Line(line) && !line.startsWith("200 ")) {
            }
            const auto t0 = Clock::now();
            rx.Send("get /ram0/BENCH.SCR\r\n");
            bool ok = rx.Line(line) && line.startsWith("125 ") && rx.Xmodem(got);
            ok = ok && rx.Line(line) && line.startsWith("200 ");
            own.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            sim.closeDevice();
            TransferTrace tr = ReadCompleteTrace(transcript, c.baud);
            if (!ok || got.left(data.size()) != data || !tr.ok) {
                std::fprintf(stderr, "bench_sim: run %d at %d bps: exchange %s, data %s, transcript %s\n", run + 1,
                             c.baud, ok ? "ok" : "failed", got.left(data.size()) == data ? "intact" : "differs",
                             tr.ok ? "complete" : "incomplete");
                intact = false;
            }
            traced.push_back(tr.Seconds());
            limit.push_back(tr.LineLimit(c.baud));
            traces.push_back(std::move(tr));
        }
        const std::string p = c.Name("sim_alone_");
        Print(p + "time", Median(own), "s");
        Print(p + "efficiency", c.Efficiency(Median(own)), "%");
        Print(p + "traced_time", Median(traced), "s");
        Print(p + "line_limit_time", Median(limit), "s");
        Print(p + "line_limit_efficiency", c.Efficiency(Median(limit)), "%");
        Print(p + "intact", intact ? 1 : 0, "bool");
        PrintTraceFigures(p, traces);
    }
    return 0;
}
