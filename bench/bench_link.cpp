// The upload window's device link against the handheld simulator on a
// pseudo-terminal. It prints `name value unit` lines and never fails on a
// figure; a figure over several runs comes as its median, `_min` and `_max`.
// One part per run, named by the first argument:
//
//   transfer  The benchmark's file at 38400 bps (30,000 bytes) and 9600 bps
//             (7,500 bytes), on a plain line, then through the simulator's
//             USB adapter model with a 16 ms and a 1 ms latency timer, five
//             times each, through the program's own path (Comm, RxFifo,
//             ReceiveXmodem, WaitReply) and through lrzsz rx on the same
//             simulator and file, the two in turn: time from the "get" line to
//             the line with code 200, efficiency against the line, CPU, and
//             the turnaround from a block's last byte to its ACK (median and
//             p99), seen from the simulator and from inside the program; the
//             program's main thread's own CPU and wake-ups; the program's
//             figures against rx's of the same run, the CPU also run by run
//             (each program run against the rx run after it). With a speed,
//             a latency (0: a plain line) and a count of runs, that case only.
//   small     The same figures for a one-block file at 38400 on a plain line
//             and through the 1 ms adapter, and a two-block file through the
//             1 ms adapter.
//   session   The upload of the sample /ram0 as the upload button starts it,
//             each dialog answered at once, on a plain line and through the
//             1 ms adapter: from the press to the last dialog, against the
//             line time of the bytes that crossed the line.
//   waits     CPU of a silent 10-second WaitReply and of the 22-second
//             handshake with a silent handheld, started as the upload
//             button starts it.
//   close     A close confirmed during a transfer of the 7,500-byte file at
//             9600, on a plain line and through the 16 ms adapter, at ten
//             moments spread over a block: from the answer to CAN CAN
//             written and to the window closed (median and worst), the
//             longest the events waited meanwhile, and whether CAN CAN
//             were the last bytes the simulator heard.
//   upload    A whole upload of the 30,000-byte file with every window of
//             the program created as at its start; the peak resident memory.
//
// Inside the program the times come from a serial driver that wraps the
// system's one and notes the moment of each watcher wake-up, read and
// write; it exists only here, the program has no hook for it.
#include "BenchSupport.h"
#include "app/Globals.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/store/Paths.h"
#include "platform/text/Sjis.h"
#include "ranking/Unit4.h"
#include "tests/support/CpuTime.h"
#include "tests/support/SimProcess.h"
#include "platform/store/TestHooks.h"
#include "tests/support/DestroyForms.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <mutex>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The system's serial driver with the moment of every wake-up of the
// watcher with news, every read with bytes and every write noted.
class TimedDriver final : public SerialDriver {
public:
    struct Mark {
        Clock::time_point at;
        QByteArray bytes; // a view of the driver's store of noted bytes
    };
    std::vector<Clock::time_point> wakes; // wake-ups with input, of either reader
    std::vector<Mark> reads, writes;      // main thread only

    TimedDriver() : d_(MakeSystemSerialDriver())
    {
        wakes.reserve(20000);
        reads.reserve(20000);
        writes.reserve(2000);
        noted_.reserve(1 << 20);
    }
    void Clear()
    {
        {
            std::lock_guard<std::mutex> lk(wakesMutex_);
            wakes.clear();
        }
        reads.clear();
        writes.clear();
        noted_.clear();
    }

    uint32_t Open(const AnsiString &device) override { return d_->Open(device); }
    void Close() override { d_->Close(); }
    bool IsOpen() const override { return d_->IsOpen(); }
    uint32_t GetCommConfig(TCommConfig &c) override { return d_->GetCommConfig(c); }
    uint32_t GetCommState(TDCB &dcb) override { return d_->GetCommState(dcb); }
    uint32_t SetCommState(const TDCB &dcb) override { return d_->SetCommState(dcb); }
    uint32_t SetupComm(uint32_t i, uint32_t o) override { return d_->SetupComm(i, o); }
    uint32_t GetCommTimeouts(TCommTimeouts &t) override { return d_->GetCommTimeouts(t); }
    uint32_t SetCommTimeouts(const TCommTimeouts &t) override { return d_->SetCommTimeouts(t); }
    uint32_t SetCommMask(uint32_t mask) override { return d_->SetCommMask(mask); }
    WaitResult WaitCommEvent(uint32_t &events) override
    {
        const WaitResult r = d_->WaitCommEvent(events);
        if (r == WaitResult::Events && (events & EV_RXCHAR)) {
            std::lock_guard<std::mutex> lk(wakesMutex_);
            if (wakes.size() < wakes.capacity())
                wakes.push_back(Clock::now());
        }
        return r;
    }
    void StopWait() override { d_->StopWait(); }
    void ResetStop() override { d_->ResetStop(); }
    void ClearCommError(uint32_t &e, TComStat &s) override { d_->ClearCommError(e, s); }
    int32_t Read(void *buf, int32_t count) override
    {
        const int32_t n = d_->Read(buf, count);
        if (n > 0 && reads.size() < reads.capacity())
            Note(reads, buf, n);
        return n;
    }
    WriteResult Write(const void *buf, int32_t count, int32_t &written) override
    {
        const WriteResult r = d_->Write(buf, count, written);
        if (writes.size() < writes.capacity())
            Note(writes, buf, count);
        return r;
    }
    PendingState PendingWrite() override { return d_->PendingWrite(); }
    uint32_t Purge(uint32_t flags) override { return d_->Purge(flags); }
    int32_t QueuedOutput() override { return d_->QueuedOutput(); }
    void SetInputWanted(int32_t bytes, uint32_t holdMs) override { d_->SetInputWanted(bytes, holdMs); }
    int64_t MsSinceInput() override { return d_->MsSinceInput(); }
    int64_t DeliveryLineUs() override { return d_->DeliveryLineUs(); }
    uint32_t LowLatencyRefused() const override { return d_->LowLatencyRefused(); }
    bool CanWaitInput() const override { return d_->CanWaitInput(); }
    void SetOwnerReadsInput(bool on) override { d_->SetOwnerReadsInput(on); }
    InputResult WaitInput(int maxWaitMs) override
    {
        const InputResult r = d_->WaitInput(maxWaitMs);
        if (r == InputResult::Ready) {
            std::lock_guard<std::mutex> lk(wakesMutex_);
            if (wakes.size() < wakes.capacity())
                wakes.push_back(Clock::now());
        }
        return r;
    }

private:
    // The moment and the bytes, without an allocation of their own: the
    // marks are not to weigh on the CPU figures of the program they time.
    // Bytes past the store's room are not noted.
    void Note(std::vector<Mark> &marks, const void *buf, int32_t n)
    {
        const Clock::time_point at = Clock::now();
        if (n < 0 || noted_.size() + static_cast<size_t>(n) > noted_.capacity())
            return;
        const size_t from = noted_.size();
        const auto *p = static_cast<const char *>(buf);
        noted_.insert(noted_.end(), p, p + n);
        marks.push_back({at, QByteArray::fromRawData(noted_.data() + from, n)});
    }

    std::vector<char> noted_; // reserved once: the marks' views stay valid
    std::mutex wakesMutex_;   // the watcher's and the transfer's own wait both note wake-ups
    std::unique_ptr<SerialDriver> d_;
};

// The window's port, rebuilt on the timed driver with the settings and
// handlers the window gives its own.
TimedDriver *UseTimedDriver(TUploadForm *f)
{
    auto driver = std::make_unique<TimedDriver>();
    TimedDriver *d = driver.get();
    delete f->Comm;
    f->Comm = new TComm32(f, std::move(driver));
    TComm32 *c = f->Comm;
    c->SetBaudRate(cbr38400);
    c->SetMonitorEvents(EventBit(evError) | EventBit(evRxChar));
    c->SetFlowControl(fcNone);
    c->SetOptions(OptionBit(osIgnoreXOff));
    c->OnOpen = [f](TCustomComm32 *s, int32_t sub, int32_t err) { f->CommOpen(s, sub, err); };
    c->OnError = [f](TCustomComm32 *s, int32_t errors) { f->CommError(s, errors); };
    c->OnRxChar = [f](TCustomComm32 *s, int32_t count) { f->CommRxChar(s, count); };
    c->OnDeviceLost = [f](TCustomComm32 *s) { f->CommDeviceLost(s); };
    return d;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The main thread's own CPU time and wake-ups, apart from the watcher's.
void MainThreadUse(double &cpu, long &wakeUps)
{
    rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    cpu = u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    wakeUps = u.ru_nvcsw;
}

// The times the process's threads have gone to sleep and been woken since
// it started: its wake-ups.
long WakeUps()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

// Inside the program, for every good block: from the read that brought its
// last byte, and from the watcher's wake-up before that read, to the ACK's
// write.
void InProgramTurnarounds(const TimedDriver &d, std::vector<double> &fromRead, std::vector<double> &fromWake)
{
    size_t w = 0, k = 0;
    int blockAt = -1;
    bool inTransfer = false;
    QByteArray line;
    for (const TimedDriver::Mark &r : d.reads) {
        for (char c : r.bytes) {
            if (!inTransfer) {
                line.append(c);
                if (c == '\n') {
                    inTransfer = line.startsWith("125 ");
                    line.clear();
                }
                continue;
            }
            if (blockAt < 0 && c == 0x04) {
                inTransfer = false;
                continue;
            }
            if (blockAt < 0 && c == 0x01)
                blockAt = 0;
            if (blockAt < 0 || ++blockAt < 132)
                continue;
            blockAt = -1;
            while (k < d.writes.size() && (d.writes[k].at < r.at || d.writes[k].bytes != QByteArray(1, 0x06)))
                ++k;
            while (w + 1 < d.wakes.size() && d.wakes[w + 1] <= r.at)
                ++w;
            if (k == d.writes.size())
                return;
            fromRead.push_back(Ms(d.writes[k].at - r.at));
            if (w < d.wakes.size() && d.wakes[w] <= r.at)
                fromWake.push_back(Ms(d.writes[k].at - d.wakes[w]));
            ++k;
        }
    }
}

struct Window {
    QTemporaryDir dir;
    Window()
    {
        SetExecutablePathForTesting(dir.filePath("pelnor"));
        SetUserConfigDirForTesting(dir.path());
    }
};

QStringList SimArgs(const QString &ram0, const LineCase &c, const QString &transcript)
{
    return QStringList {"--ram0", ram0, "--transcript", transcript} + c.SimArgs();
}

// Per run of a case: the transcript's ACK turnarounds, their median and p99.
void TurnaroundsPerRun(const std::vector<TransferTrace> &runs, std::vector<double> &median, std::vector<double> &p99)
{
    for (const TransferTrace &t : runs) {
        median.push_back(Median(t.turnarounds));
        p99.push_back(Percentile(t.turnarounds, 0.99));
    }
}

// What both receivers' runs of a case give: time, efficiency, CPU and
// turnarounds per run, with their spread.
void PrintRunFigures(const std::string &p, const LineCase &c, const std::vector<double> &traced,
                     const std::vector<double> &cpu, const std::vector<TransferTrace> &traces)
{
    std::vector<double> efficiency, limit, median, p99;
    for (size_t i = 0; i < traced.size(); ++i) {
        efficiency.push_back(c.Efficiency(traced[i]));
        limit.push_back(traces[i].LineLimit(c.baud));
    }
    TurnaroundsPerRun(traces, median, p99);
    PrintRuns(p + "traced_time", traced, "s");
    PrintRuns(p + "efficiency", efficiency, "%");
    Print(p + "line_limit_time", Median(limit), "s");
    std::vector<double> share;
    for (size_t i = 0; i < traced.size(); ++i)
        share.push_back(traced[i] > 0 ? limit[i] / traced[i] : 0);
    PrintRuns(p + "line_limit_share", share, "ratio");
    PrintRuns(p + "cpu", cpu, "cpu-s");
    PrintRuns(p + "ack_turnaround_run_median", median, "ms");
    PrintRuns(p + "ack_turnaround_run_p99", p99, "ms");
    PrintTraceFigures(p, traces);
}

// One case, `runs` times through the program's own path (Comm, RxFifo,
// ReceiveXmodem, WaitReply) and, given rx, as often through lrzsz rx on
// the same simulator and file. False when the simulator did not answer.
bool RunCase(TUploadForm *f, TimedDriver *driver, const QString &dir, const LineCase &c, int runs, const QString &rx)
{
    const QByteArray data = BenchFile(c.bytes);
    const QString ram0 = MakeRam0(dir, data);
    const QString transcript = dir + "/transcript.txt";

    std::vector<double> own, traced, blocks, cpu, cpuRate, fromRead, fromWake, wakes, mainCpu, mainWakes;
    const double blockCount = (c.bytes + kXmBlockBytes - 1) / kXmBlockBytes;
    std::vector<TransferTrace> traces;
    bool intact = true;
    const auto programRun = [&] {
        SimProcess sim(SimArgs(ram0, c, transcript));
        f->Comm->SetDeviceName(sim.device());
        f->Comm->SetBaudRate(c.baud == 9600 ? cbr9600 : cbr38400);
        f->Comm->Open();
        f->SendLine("stty -echo");
        f->WaitReply(100);
        driver->Clear();
        const long wakes0 = WakeUps();
        double mainCpu0 = 0;
        long mainWakes0 = 0;
        MainThreadUse(mainCpu0, mainWakes0);
        const double cpu0 = CpuSeconds();
        QElapsedTimer t;
        t.start();
        f->SendLine("get /ram0/BENCH.SCR");
        const bool ok = f->WaitReply(100) == 125;
        TMemoryStream stream;
        f->ReceiveXmodem(stream);
        const bool done = f->WaitReply(100) == 200;
        const double wall = t.nsecsElapsed() / 1e9;
        const double used = CpuSeconds() - cpu0;
        double mainCpu1 = 0;
        long mainWakes1 = 0;
        MainThreadUse(mainCpu1, mainWakes1);
        mainCpu.push_back(mainCpu1 - mainCpu0);
        mainWakes.push_back((mainWakes1 - mainWakes0) / blockCount);
        wakes.push_back((WakeUps() - wakes0) / blockCount);
        f->Comm->Close();
        own.push_back(wall);
        cpu.push_back(used);
        cpuRate.push_back(used / wall);
        intact = intact && ok && done && stream.Memory().left(data.size()) == data;
        InProgramTurnarounds(*driver, fromRead, fromWake);
        TransferTrace tr = ReadCompleteTrace(transcript, c.baud);
        intact = intact && tr.ok;
        traced.push_back(tr.Seconds());
        blocks.push_back(tr.lastBlockAck - tr.getIn);
        traces.push_back(std::move(tr));
    };
    std::vector<double> rxTraced, rxBlocks, rxCpu, rxCpuRate, rxWakes;
    int ackLost = 0;
    std::vector<TransferTrace> rxTraces;
    bool rxIntact = true;
    const auto rxRun = [&] {
        QTemporaryDir work;
        SimProcess sim(SimArgs(ram0, c, transcript));
        if (!sim.openDevice() || !sim.quietShell())
            return false;
        const auto getAt = Clock::now();
        sim.send("get /ram0/BENCH.SCR\r\n");
        const bool ok = sim.readUntil("\r\n").startsWith("125 ");
        const auto start = Clock::now();
        const pid_t pid = StartRx(sim.device(), work.path(), rx);
        int status = 0;
        rusage ru {};
        ::wait4(pid, &status, 0, &ru);
        const auto end = Clock::now();
        const double wall = std::chrono::duration<double>(end - start).count();
        const double used = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        sim.readFor(300); // the 200 line, if rx's flush at its end left it
        QFile got(work.filePath("received.bin"));
        rxIntact = rxIntact && ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 && got.open(QIODevice::ReadOnly) &&
                   got.readAll().left(data.size()) == data;
        rxCpu.push_back(used);
        rxCpuRate.push_back(used / wall);
        rxWakes.push_back(ru.ru_nvcsw / blockCount);
        sim.closeDevice();
        TransferTrace tr = ReadCompleteTrace(transcript, c.baud);
        // rx flushes the terminal as it ends, at times before its ACK of
        // the EOT is out: then the simulator never answers 200, and rx's
        // end stands for that ACK, plus the 200 line's time on the line.
        if (!tr.ok) {
            ++ackLost;
            tr.replyOut = tr.getIn + std::chrono::duration<double>(end - getAt).count() + 23 * 10.0 / c.baud;
        }
        rxTraced.push_back(tr.Seconds());
        rxBlocks.push_back(tr.lastBlockAck - tr.getIn);
        rxTraces.push_back(std::move(tr));
        return true;
    };
    // The two in turn, so that both meet the same machine.
    for (int run = 0; run < runs; ++run) {
        programRun();
        if (!rx.isEmpty() && !rxRun())
            return false;
    }
    std::string p = c.Name("program_");
    Print(p + "time", Median(own), "s");
    Print(p + "to_last_block_ack", Median(blocks), "s");
    Print(p + "cpu_per_wall", Median(cpuRate), "cpu-s/s");
    Print(p + "wakeups_per_block", Median(wakes), "wake-ups");
    Print(p + "main_thread_cpu", Median(mainCpu), "cpu-s");
    Print(p + "main_thread_wakeups_per_block", Median(mainWakes), "wake-ups");
    Print(p + "intact", intact ? 1 : 0, "bool");
    PrintRunFigures(p, c, traced, cpu, traces);
    Print(p + "read_to_ack_median", Median(fromRead), "ms");
    Print(p + "read_to_ack_worst", Worst(fromRead), "ms");
    Print(p + "wake_to_ack_median", Median(fromWake), "ms");
    Print(p + "wake_to_ack_worst", Worst(fromWake), "ms");

    if (rx.isEmpty())
        return true;
    p = c.Name("rx_");
    Print(p + "to_last_block_ack", Median(rxBlocks), "s");
    Print(p + "eot_ack_lost", ackLost, "runs");
    Print(p + "cpu_per_wall", Median(rxCpuRate), "cpu-s/s");
    Print(p + "wakeups_per_block", Median(rxWakes), "wake-ups");
    Print(p + "intact", rxIntact ? 1 : 0, "bool");
    PrintRunFigures(p, c, rxTraced, rxCpu, rxTraces);
    // Program against rx, the medians of this run's cases.
    std::vector<double> ta, rxTa;
    for (const TransferTrace &t : traces)
        ta.insert(ta.end(), t.turnarounds.begin(), t.turnarounds.end());
    for (const TransferTrace &t : rxTraces)
        rxTa.insert(rxTa.end(), t.turnarounds.begin(), t.turnarounds.end());
    Print(c.Name("program_to_rx_time_ratio"), Median(traced) / Median(rxTraced), "ratio");
    Print(c.Name("program_to_rx_cpu_ratio"), Median(cpu) / Median(rxCpu), "ratio");
    // Run by run: each program run against the rx run right after it.
    std::vector<double> pairs;
    for (size_t i = 0; i < cpu.size() && i < rxCpu.size(); ++i)
        pairs.push_back(cpu[i] / rxCpu[i]);
    PrintRuns(c.Name("program_to_rx_cpu_ratio_by_pair"), pairs, "ratio");
    Print(c.Name("program_to_rx_ack_turnaround_ratio"), Median(ta) / Median(rxTa), "ratio");
    Print(c.Name("program_to_rx_ack_turnaround_p99_ratio"), Percentile(ta, 0.99) / Percentile(rxTa, 0.99), "ratio");
    return true;
}

// The given cases, each with the window's own port on the timed driver.
int Transfers(const std::vector<std::pair<LineCase, int>> &cases, bool withRx)
{
    Window w;
    MenuForm = new TMenuForm;
    UploadForm = new TUploadForm;
    TimedDriver *driver = UseTimedDriver(UploadForm);
    const QString rx = withRx ? QStandardPaths::findExecutable("rx") : QString();
    if (withRx && rx.isEmpty())
        std::fprintf(stderr, "lrzsz's rx is not installed: no comparison\n");
    int status = 0;
    for (const auto &[c, runs] : cases)
        if (!RunCase(UploadForm, driver, w.dir.path(), c, runs, rx)) {
            status = 1;
            break;
        }
    delete UploadForm;
    delete MenuForm;
    return status;
}

// The benchmark's files on a plain line, then through the adapter model
// with its 16 ms and 1 ms timers, five runs each. Given a
// speed, an adapter latency (0: none) and a count, only that case.
int Transfer(int argc, char **argv)
{
    std::vector<std::pair<LineCase, int>> cases;
    if (argc > 2) {
        const int baud = std::atoi(argv[2]);
        for (const LineCase &c : kLineCases)
            if (argc == 5 && c.baud == baud)
                cases.push_back({{c.baud, c.bytes, std::atoi(argv[3])}, std::max(1, std::atoi(argv[4]))});
        if (cases.empty()) {
            std::fprintf(stderr, "usage: bench_link transfer [38400|9600 latency-ms runs]\n");
            return 2;
        }
        return Transfers(cases, true);
    }
    for (int latency : {0, 16, 1})
        for (const LineCase &c : kLineCases)
            cases.push_back({{c.baud, c.bytes, latency}, 5});
    return Transfers(cases, true);
}

// Score files as most are: one block, on a plain line and through the 1 ms
// adapter; two blocks through the 1 ms adapter.
int Small()
{
    return Transfers({{{38400, 100, 0}, 5}, {{38400, 100, 1}, 5}, {{38400, 200, 1}, 5}}, true);
}

// Runs events until done() holds, looking every 100 ms.
void RunUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    look.start(100);
    loop.exec();
}

int Waits()
{
    Window w;
    MenuForm = new TMenuForm;
    UploadForm = new TUploadForm;
    CommentForm = nullptr;
    TUploadForm *f = UploadForm;
    {
        SimProcess sim({"--silent"});
        f->Comm->SetDeviceName(sim.device());
        f->Comm->Open();
        const double cpu = CpuSeconds();
        QElapsedTimer t;
        t.start();
        f->WaitReply(100);
        const double wall = t.nsecsElapsed() / 1e9;
        const double used = CpuSeconds() - cpu;
        f->Comm->Close();
        Print("silent_wait_reply_wall", wall, "s");
        Print("silent_wait_reply_cpu_per_wall", used / wall, "cpu-s/s");
    }
    {
        // As the upload button starts it, in real time: 11 attempts of 20
        // reads of 100 ms.
        SimProcess sim({"--silent"});
        MenuForm->Config.COMPort = sim.device();
        MenuForm->Config.AutoClose = false;
        MenuForm->Config.LowSpeed = false;
        const AnsiString giveUp = Sjis("WonderSwan/WonderWitch からの応答がありません。");
        f->show();
        const double cpu = CpuSeconds();
        QElapsedTimer t;
        t.start();
        QCoreApplication::postEvent(f, new TUploadMessage(WM_UPLOAD_START, 0, 0));
        RunUntil([&] { return f->LogLines().contains(giveUp) || t.elapsed() > 60000; });
        const double wall = t.nsecsElapsed() / 1e9;
        const double used = CpuSeconds() - cpu;
        Print("silent_handshake_wall", wall, "s");
        Print("silent_handshake_cpu_per_wall", used / wall, "cpu-s/s");
        Print("silent_handshake_gave_up", f->LogLines().contains(giveUp) ? 1 : 0, "bool");
        f->hide();
    }
    delete UploadForm;
    delete MenuForm;
    return 0;
}

// The close question answered "はい" during a transfer, as the upload button
// starts it, at 9600 where the transfer's naps are longest: the answer
// waits for the events to run, which during a transfer they do at least
// every 100 ms; then the transfer sends CAN CAN, and the window closes once
// they have left.
int Closes()
{
    Window w;
    const QByteArray data = BenchFile(7500);
    const QString ram0 = MakeRam0(w.dir.path(), data);
    const QString transcript = w.dir.filePath("close.txt");
    CreateForms();
    ShowMainWindow();
    TimedDriver *driver = UseTimedDriver(UploadForm);
    UploadForm->AskToClose = [](const QString &) { return int(QMessageBox::Yes); };
    constexpr int kMoments = 10;
    for (int latency : {0, 16}) {
        const LineCase line {9600, 7500, latency};
        std::vector<double> toCancel, toClosed, eventGaps;
        bool canLast = true;
        for (int k = 0; k < kMoments; ++k) {
            SimProcess sim(QStringList {"--ram0", ram0, "--transcript", transcript} + line.SimArgs());
            MenuForm->Config.COMPort = sim.device();
            MenuForm->Config.AutoClose = false;
            MenuForm->Config.LowSpeed = true;
            driver->Clear();
            // Ten blocks into the transfer, the answer is given at a moment
            // that moves by a tenth of a block's line time from run to run.
            Clock::time_point answerAt {};
            QTimer arm;
            arm.setInterval(20);
            QObject::connect(&arm, &QTimer::timeout, [&] {
                int acks = 0;
                for (const TimedDriver::Mark &m : driver->writes)
                    acks += m.bytes == QByteArray(1, 0x06);
                if (answerAt != Clock::time_point {} || acks < 10)
                    return;
                const int ms = k * int(XmLineTimeMs(kXmBlockWireBytes, 9600)) / kMoments;
                answerAt = Clock::now() + std::chrono::milliseconds(ms);
                QTimer::singleShot(ms, Qt::PreciseTimer, UploadForm, [] { UploadForm->reject(); });
                arm.stop();
            });
            arm.start();
            // How long the events waited during the transfer: the largest
            // gap between two runs of a timer due every 5 ms, from the
            // tenth block to the answer.
            Clock::time_point ticked {};
            double worstGap = 0;
            QTimer tick;
            tick.setTimerType(Qt::PreciseTimer);
            tick.setInterval(5);
            QObject::connect(&tick, &QTimer::timeout, [&] {
                const Clock::time_point now = Clock::now();
                if (answerAt != Clock::time_point {} && now < answerAt && ticked != Clock::time_point {})
                    worstGap = std::max(worstGap, Ms(now - ticked));
                ticked = now;
            });
            tick.start();
            MenuForm->UpBtnClick();
            tick.stop();
            eventGaps.push_back(worstGap);
            const Clock::time_point closed = Clock::now();
            arm.stop();
            if (answerAt == Clock::time_point {}) {
                canLast = false;
                continue;
            }
            for (const TimedDriver::Mark &m : driver->writes)
                if (m.at >= answerAt && m.bytes.contains(char(XM_CAN))) {
                    toCancel.push_back(Ms(m.at - answerAt));
                    break;
                }
            toClosed.push_back(Ms(closed - answerAt));
            sim.closeDevice();
            // The simulator notes what it heard once it has taken it.
            QThread::msleep(200);
            QFile t(transcript);
            QByteArray heard;
            if (t.open(QIODevice::ReadOnly))
                for (const QByteArray &l : t.readAll().split('\n')) {
                    const QList<QByteArray> words = l.split(' ');
                    if (words.size() > 2 && words[1] == "in")
                        for (qsizetype i = 2; i < words.size(); ++i)
                            heard.append(char(words[i].toInt(nullptr, 16)));
                }
            canLast = canLast && heard.endsWith("\x18\x18");
        }
        const std::string p = std::string("close_9600_") + (latency > 0 ? "usb16_" : "");
        Print(p + "answer_to_cancel_median", Median(toCancel), "ms");
        Print(p + "answer_to_cancel_worst", Worst(toCancel), "ms");
        Print(p + "answer_to_window_closed_median", Median(toClosed), "ms");
        Print(p + "answer_to_window_closed_worst", Worst(toClosed), "ms");
        Print(p + "events_gap_worst", Worst(eventGaps), "ms");
        Print(p + "cancel_last_on_the_line", canLast && toCancel.size() == kMoments ? 1 : 0, "bool");
    }
    DestroyForms();
    return 0;
}

long StatusKb(const char *key)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith(key))
            return l.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    return 0;
}

int Upload()
{
    Window w;
    const QByteArray data = BenchFile(30000);
    const QString ram0 = MakeRam0(w.dir.path(), data);
    SimProcess sim({"--ram0", ram0, "--pace", "38400"});
    CreateForms();
    ShowMainWindow();
    MenuForm->Config.COMPort = sim.device();
    MenuForm->Config.AutoClose = true;
    MenuForm->Config.LowSpeed = false;
    QCoreApplication::processEvents();
    Print("upload_rss_before", StatusKb("VmHWM:") / 1024.0, "MiB");
    // The upload button's own path: the window runs modal and, told to
    // close by itself, returns once the sequence is over.
    QElapsedTimer t;
    t.start();
    MenuForm->UpBtnClick();
    const double wall = t.nsecsElapsed() / 1e9;
    const bool done = UploadForm->LogLines().contains(Sjis("アップロードが完了しました")) &&
                      UploadForm->LogLines().contains(Sjis("BENCH.SCR は形式が異なります"));
    Print("upload_wall", wall, "s");
    Print("upload_completed", done ? 1 : 0, "bool");
    Print("upload_peak_rss", StatusKb("VmHWM:") / 1024.0, "MiB");
    DestroyForms();
    return 0;
}

// Answers each showing of the confirmation dialog at once with "次へ",
// noting when it showed.
class DialogAnswerer : public QObject {
public:
    explicit DialogAnswerer(const QElapsedTimer &clock) : clock_(clock) { CommentForm->installEventFilter(this); }
    ~DialogAnswerer() override { CommentForm->removeEventFilter(this); }
    std::vector<double> shown; // seconds on the clock

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == CommentForm && e->type() == QEvent::Show) {
            shown.push_back(clock_.nsecsElapsed() / 1e9);
            QTimer::singleShot(0, CommentForm->NextBtn, &QAbstractButton::click);
        }
        return false;
    }

private:
    const QElapsedTimer &clock_;
};

// The line time of every byte both ways in a transcript, up to the end of
// the last transfer's reply line; 0 while the transcript lacks a reply to
// one of its "get" lines.
double SessionLineLimit(const QString &path, int baud)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray end = "200 transfer complete\r\n";
    QByteArray in, out;
    long bytes = 0, atEnd = 0;
    qsizetype replies = 0;
    for (const QByteArray &l : f.readAll().split('\n')) {
        const QList<QByteArray> w = l.split(' ');
        if (w.size() < 3 || (w[1] != "in" && w[1] != "out"))
            continue;
        bytes += w.size() - 2;
        QByteArray &to = w[1] == "in" ? in : out;
        for (qsizetype i = 2; i < w.size(); ++i)
            to.append(char(w[i].toInt(nullptr, 16)));
        if (w[1] == "out" && out.endsWith(end) && out.count(end) > replies) {
            replies = out.count(end);
            atEnd = bytes;
        }
    }
    return replies == in.count("get /ram0/") ? atEnd * 10.0 / baud : 0;
}

// The simulator notes a write once it is done, and the last reply may have
// reached the program first: look again for up to a second.
double CompleteSessionLineLimit(const QString &path, int baud)
{
    double limit = SessionLineLimit(path, baud);
    for (int i = 0; i < 100 && limit == 0; ++i) {
        QThread::msleep(10);
        limit = SessionLineLimit(path, baud);
    }
    return limit;
}

// The upload of the sample /ram0 as the upload button starts it, every
// window as at the program's start, each dialog answered at once: from the
// press to the last dialog shown and to the window closed by itself, against
// the line time of the bytes that crossed the line. On a plain line and
// through the 1 ms adapter, three runs each.
int Session()
{
    Window w;
    CreateForms();
    ShowMainWindow();
    const QString transcript = w.dir.filePath("session.txt");
    for (int latency : {0, 1}) {
        const LineCase line {38400, 0, latency};
        std::vector<double> toDialog, toClose, limit, cpu;
        bool completed = true;
        for (int run = 0; run < 3; ++run) {
            SimProcess sim(QStringList {"--transcript", transcript} + line.SimArgs());
            MenuForm->Config.COMPort = sim.device();
            MenuForm->Config.AutoClose = true;
            MenuForm->Config.LowSpeed = false;
            QCoreApplication::processEvents();
            QElapsedTimer t;
            DialogAnswerer user(t);
            const double cpu0 = CpuSeconds();
            t.start();
            MenuForm->UpBtnClick();
            toClose.push_back(t.nsecsElapsed() / 1e9);
            cpu.push_back(CpuSeconds() - cpu0);
            toDialog.push_back(user.shown.empty() ? 0 : user.shown.back());
            completed = completed && user.shown.size() == 5 &&
                        UploadForm->LogLines().contains(Sjis("アップロードが完了しました"));
            sim.closeDevice();
            limit.push_back(CompleteSessionLineLimit(transcript, line.baud));
        }
        const std::string p = std::string("session_38400_") + (latency > 0 ? "usb1_" : "");
        PrintRuns(p + "to_last_dialog", toDialog, "s");
        PrintRuns(p + "to_window_closed", toClose, "s");
        Print(p + "line_limit_time", Median(limit), "s");
        Print(p + "line_limit_share", 100.0 * Median(limit) / Median(toDialog), "%");
        PrintRuns(p + "cpu", cpu, "cpu-s");
        Print(p + "completed", completed ? 1 : 0, "bool");
    }
    DestroyForms();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString part = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (part == "transfer")
        return Transfer(argc, argv);
    if (part == "small")
        return Small();
    if (part == "session")
        return Session();
    if (part == "profile") // one transfer at 38400, for a profiler
        return Transfers({{kLineCases[0], 1}}, false);
    if (part == "waits")
        return Waits();
    if (part == "upload")
        return Upload();
    if (part == "close")
        return Closes();
    std::fprintf(stderr, "usage: bench_link transfer [baud latency-ms runs]|small|session|profile|waits|upload|close\n");
    return 2;
}
