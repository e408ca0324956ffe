#pragma once
// What the benchmarks share: the `name value unit` output, medians, the
// benchmark's score file, and reading the handheld simulator's transcript
// (every byte both ways, each record with the simulator's time in seconds).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

inline void Print(const std::string &name, double value, const char *unit)
{
    std::printf("%s %.4f %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double Worst(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// The value that p (0 to 1) of the values do not exceed, nearest rank.
inline double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

// A figure over several runs: the median as `name`, and its spread as
// `name_min` and `name_max`.
inline void PrintRuns(const std::string &name, const std::vector<double> &runs, const char *unit)
{
    Print(name, Median(runs), unit);
    if (runs.empty())
        return;
    Print(name + "_min", *std::min_element(runs.begin(), runs.end()), unit);
    Print(name + "_max", Worst(runs), unit);
}

// Bytes of no score format: the program only receives them.
inline QByteArray BenchFile(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31 + 7) & 0xFF);
    return data;
}

// Writes the benchmark's file as ram0/BENCH.SCR under dir; returns ram0.
inline QString MakeRam0(const QString &dir, const QByteArray &data)
{
    const QString ram0 = dir + "/ram0";
    QDir().mkpath(ram0);
    QFile f(ram0 + "/BENCH.SCR");
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
    return ram0;
}

// One speed and file size of the transfer benchmark, and the latency timer
// of the simulator's USB adapter model (0: a plain line).
struct LineCase {
    int baud;
    int bytes;
    int usbLatencyMs = 0;
    std::string Name(const char *what) const
    {
        return std::string("transfer_") + std::to_string(bytes) + "_" + std::to_string(baud) + "_" +
               (usbLatencyMs > 0 ? "usb" + std::to_string(usbLatencyMs) + "_" : std::string()) + what;
    }
    // The simulator's options for the line.
    QStringList SimArgs() const
    {
        QStringList a {"--pace", QString::number(baud)};
        if (usbLatencyMs > 0)
            a << "--usb-latency" << QString::number(usbLatencyMs);
        return a;
    }
    double BytesPerSecond() const { return baud / 10.0; }
    // Data bytes against the line limit, in percent.
    double Efficiency(double seconds) const { return 100.0 * bytes / (seconds * BytesPerSecond()); }
};
inline const LineCase kLineCases[] = {{38400, 30000}, {9600, 7500}};

// What the transcript of one "get" tells.
struct TransferTrace {
    bool ok = false;
    double getIn = 0;      // the CR of the "get" line read by the simulator
    double replyOut = 0;   // the LF of the line with code 200 that follows it written
    double lastBlockEnd = 0; // the last data block's last byte written
    double lastBlockAck = 0; // its ACK read
    long bytesIn = 0, bytesOut = 0; // from getIn to replyOut, both ways
    // Last byte of a good block written -> its ACK read, ms.
    std::vector<double> turnarounds;
    // ACK read -> the next block's last byte (or the EOT) written, less the
    // line time of the ACK and of what was sent: how much later than a
    // handheld that answers at once the simulator delivered, ms.
    std::vector<double> reactions;

    double Seconds() const { return replyOut - getIn; }
    // The line time of everything the exchange moved: the get line up to its
    // CR, then every byte after it both ways (lock-step, so they add up).
    double LineLimit(int baud) const { return (20 + bytesIn + bytesOut) * 10.0 / baud; }
};

inline TransferTrace ReadTrace(const QString &path, int baud)
{
    TransferTrace tr;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return tr;
    const double byteTime = 10.0 / baud;
    QByteArray in, out;       // everything each way so far
    bool afterGet = false;    // the get line is in
    bool inTransfer = false;  // its 125 line is out, the 200 line not yet
    QByteArray line;          // shell output since the last LF
    int blockAt = -1;         // bytes of the current block written, -1 between blocks
    bool ackDue = false;
    double ackAt = -1;
    long sentSinceAck = 0;
    auto reacted = [&](double t) {
        if (ackAt >= 0)
            tr.reactions.push_back((t - ackAt - (1 + sentSinceAck) * byteTime) * 1000.0);
        ackAt = -1;
    };
    while (!f.atEnd()) {
        const QList<QByteArray> w = f.readLine().trimmed().split(' ');
        if (w.size() < 3)
            continue;
        const double t = w[0].toDouble();
        QByteArray bytes;
        for (qsizetype i = 2; i < w.size(); ++i)
            bytes.append(char(w[i].toInt(nullptr, 16)));
        if (w[1] == "in") {
            if (afterGet)
                tr.bytesIn += bytes.size();
            in += bytes;
            if (!afterGet && in.contains("get /ram0/") && in.indexOf('\r', in.indexOf("get /ram0/")) >= 0) {
                afterGet = true;
                tr.getIn = t;
            }
            if (inTransfer && bytes.contains(char(0x06))) {
                if (ackDue) {
                    tr.turnarounds.push_back((t - tr.lastBlockEnd) * 1000.0);
                    tr.lastBlockAck = t;
                }
                ackDue = false;
                ackAt = t;
                sentSinceAck = 0;
            }
            continue;
        }
        if (w[1] != "out" || !afterGet)
            continue;
        tr.bytesOut += bytes.size();
        sentSinceAck += bytes.size();
        for (char c : bytes) {
            if (inTransfer) {
                if (blockAt < 0 && c == 0x01)
                    blockAt = 0;
                if (blockAt >= 0 && ++blockAt == 132) {
                    blockAt = -1;
                    tr.lastBlockEnd = t;
                    ackDue = true;
                    reacted(t);
                } else if (blockAt < 0 && c == 0x04) {
                    reacted(t);
                    inTransfer = false; // EOT: the shell's lines follow
                    line.clear();
                }
                continue;
            }
            line.append(c);
            if (c != '\n')
                continue;
            if (line.startsWith("125 ")) {
                inTransfer = true;
            } else if (line.startsWith("200 ")) {
                tr.replyOut = t;
                tr.ok = true;
                return tr;
            }
            line.clear();
        }
    }
    return tr;
}

// The simulator notes a write once it is done, so a receiver may have the
// 200 line before the transcript has it: look again for up to a second.
inline TransferTrace ReadCompleteTrace(const QString &path, int baud)
{
    TransferTrace tr = ReadTrace(path, baud);
    for (int i = 0; i < 100 && !tr.ok; ++i) {
        QThread::msleep(10);
        tr = ReadTrace(path, baud);
    }
    return tr;
}

// The transcript's figures for one case: turnaround and the simulator's
// own reaction, median and worst.
inline void PrintTraceFigures(const std::string &prefix, const std::vector<TransferTrace> &runs)
{
    std::vector<double> ta, re;
    for (const TransferTrace &t : runs) {
        ta.insert(ta.end(), t.turnarounds.begin(), t.turnarounds.end());
        re.insert(re.end(), t.reactions.begin(), t.reactions.end());
    }
    Print(prefix + "ack_turnaround_median", Median(ta), "ms");
    Print(prefix + "ack_turnaround_p99", Percentile(ta, 0.99), "ms");
    Print(prefix + "ack_turnaround_worst", Worst(ta), "ms");
    Print(prefix + "sim_reaction_median", Median(re), "ms");
    Print(prefix + "sim_reaction_worst", Worst(re), "ms");
}

// Starts lrzsz rx on the device, receiving into received.bin in cwd (rx
// refuses an absolute output path); the child's process id.
inline pid_t StartRx(const QByteArray &device, const QString &cwd, const QString &rx)
{
    const QByteArray dir = QFile::encodeName(cwd), exe = QFile::encodeName(rx);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY);
        if (fd < 0 || ::chdir(dir.constData()) != 0)
            ::_exit(127);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::execl(exe.constData(), "rx", "-b", "-q", "received.bin", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}
