// Measures the upload window's line layer and XMODEM receiver against the
// handheld simulator on a pseudo-terminal: the CPU cost of a 10-second wait
// for a reply that never comes, and, over a 30,000-byte file paced at
// 38400 bps, the transfer time and the turnaround from a block's last byte
// leaving the simulator to its ACK arriving back (median and worst, from the
// simulator's transcript). It prints `name value unit` lines and never fails
// on a figure.
#include "app/Globals.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/Paths.h"
#include "tests/CpuTime.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Sim {
    QProcess proc;
    QByteArray device;
    explicit Sim(const QStringList &args)
    {
        proc.setProgram(QStringLiteral(PELNOR_HANDHELD_SIM));
        proc.setArguments(args);
        proc.start();
        if (proc.waitForStarted(5000) && proc.waitForReadyRead(5000))
            device = proc.readLine().trimmed();
    }
    ~Sim()
    {
        proc.terminate();
        if (!proc.waitForFinished(5000))
            proc.kill();
    }
};

// Times from a block's last byte going out to the ACK coming in, in ms.
std::vector<double> Turnarounds(const QString &transcript)
{
    QFile f(transcript);
    std::vector<double> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    double lastOut = -1;
    while (!f.atEnd()) {
        const QList<QByteArray> w = f.readLine().trimmed().split(' ');
        if (w.size() < 3)
            continue;
        const double t = w[0].toDouble();
        if (w[1] == "out")
            lastOut = t;
        else if (w[1] == "in" && w.size() == 3 && w[2] == "06" && lastOut >= 0)
            out.push_back((t - lastOut) * 1000.0);
    }
    return out;
}

void Print(const char *name, double value, const char *unit) { std::printf("%s %.4f %s\n", name, value, unit); }

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    SetExecutablePathForTesting(dir.filePath("pelnor"));
    SetUserConfigDirForTesting(dir.path());
    MenuForm = new TMenuForm;
    UploadForm = new TUploadForm;
    TUploadForm *f = UploadForm;

    // A silent handheld: the wait for a reply gives up after its bound.
    {
        Sim sim({"--silent"});
        f->Comm->SetDeviceName(sim.device);
        f->Comm->Open();
        const double cpu = CpuSeconds();
        QElapsedTimer t;
        t.start();
        f->WaitReply(100);
        const double wall = t.elapsed() / 1000.0;
        Print("silent_wait_wall", wall, "s");
        Print("silent_wait_cpu", CpuSeconds() - cpu, "cpu-s");
        f->Comm->Close();
    }

    // A 30,000-byte file at 38400 bps.
    const QString ram0 = dir.filePath("ram0");
    QDir().mkpath(ram0);
    QByteArray data(30000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 31 + 7) & 0xFF);
    QFile file(ram0 + "/BENCH.SCR");
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return 1;
    file.close();
    const QString transcript = dir.filePath("transcript.txt");
    {
        Sim sim({"--ram0", ram0, "--pace", "38400", "--transcript", transcript});
        f->Comm->SetDeviceName(sim.device);
        f->Comm->Open();
        f->SendLine("stty -echo");
        f->WaitReply(100);
        const double cpu = CpuSeconds();
        QElapsedTimer t;
        t.start();
        f->SendLine("get /ram0/BENCH.SCR");
        const bool ok = f->WaitReply(100) == 125;
        TMemoryStream stream;
        f->ReceiveXmodem(stream);
        const bool done = f->WaitReply(100) == 200;
        const double wall = t.elapsed() / 1000.0;
        const bool same = stream.Memory().left(data.size()) == data;
        Print("transfer_30000_38400_time", wall, "s");
        Print("transfer_30000_38400_efficiency", 100.0 * data.size() / (wall * 3840.0), "%");
        Print("transfer_30000_38400_cpu_per_wall", (CpuSeconds() - cpu) / wall, "cpu-s/s");
        Print("transfer_30000_38400_intact", ok && done && same ? 1 : 0, "bool");
        f->Comm->Close();
    }
    std::vector<double> ta = Turnarounds(transcript);
    if (!ta.empty()) {
        std::sort(ta.begin(), ta.end());
        Print("ack_turnaround_median", ta[ta.size() / 2], "ms");
        Print("ack_turnaround_worst", ta.back(), "ms");
        Print("ack_turnaround_blocks", double(ta.size()), "blocks");
    }
    delete UploadForm;
    delete MenuForm;
    return 0;
}
