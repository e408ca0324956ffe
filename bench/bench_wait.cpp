// Measures what the device link's waits cost: CPU time of the main thread's
// pumping wait with an open, idle port, and while bytes trickle in at the
// line speed of 38400 bps; and the FIFO's one-byte read rate. It prints
// `name value unit` lines and never fails on a figure.
#include "BenchSupport.h"
#include "comm/LxStream.h"
#include "comm/async32.h"
#include "platform/loop/MessagePump.h"
#include "platform/loop/TickCount.h"
#include "tests/support/CpuTime.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
// Pumps for ms, as a wait for a reply line does, and returns the CPU used.
double PumpFor(int ms)
{
    const double cpu = CpuSeconds();
    const uint64_t end = GetTickCount() + static_cast<uint64_t>(ms);
    while (GetTickCount() < end)
        ProcessMessages();
    return CpuSeconds() - cpu;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    termios t {};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);

    TLxFIFOStream fifo(65536);
    long received = 0;
    TComm32 comm;
    comm.SetDeviceName(ptsname(master));
    comm.SetBaudRate(cbr38400);
    comm.SetMonitorEvents(EventBit(evError) | EventBit(evRxChar));
    comm.OnRxChar = [&](TCustomComm32 *s, int32_t count) {
        char buf[4096];
        int n = s->Read(buf, std::min(count, 4096));
        if (n > 0) {
            fifo.Write(buf, n);
            received += n;
            char c;
            while (fifo.Read(&c, 1) == 1) {
            }
        }
    };
    comm.Open();
    if (!comm.IsOpen()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }

    const double idle = PumpFor(2000);
    Print("pump_idle_port_cpu_per_wall", idle / 2, "cpu-s/s");

    std::atomic<bool> stop{false};
    std::thread sender([&] {
        // 3840 bytes a second, in 48-byte pieces every 12.5 ms.
        char piece[48];
        for (int i = 0; i < 48; ++i)
            piece[i] = static_cast<char>('A' + i % 26);
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            [[maybe_unused]] ssize_t n = write(master, piece, sizeof piece);
            next += std::chrono::microseconds(12500);
            std::this_thread::sleep_until(next);
        }
    });
    const double busy = PumpFor(2000);
    stop = true;
    sender.join();
    // 48-byte pieces, three times the line FIFO of the simulator: a lower
    // bound of what a transfer's arrivals cost.
    Print("pump_38400_arriving_cpu_per_wall", busy / 2, "cpu-s/s");
    Print("pump_38400_arriving_bytes", double(received), "bytes");
    comm.Close();

    constexpr int kBytes = 50'000'000;
    TLxFIFOStream f(65536);
    char chunk[4096] = {};
    char c;
    const auto start = std::chrono::steady_clock::now();
    long moved = 0;
    while (moved < kBytes) {
        f.Write(chunk, sizeof chunk);
        while (f.Read(&c, 1) == 1)
            ++moved;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Print("fifo_one_byte_reads", moved / secs / 1e6, "MB/s");
    close(master);
    return 0;
}
