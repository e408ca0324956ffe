// One soak transfer: a random file made from a seed, fetched from the
// handheld simulator in its seeded random fault mode, either through the
// upload window's own path (SendLine, WaitReply, ReceiveXmodem, WaitReply:
// a file counts as received when the shell's reply after the transfer is
// 200, as the upload sequence decides) or through lrzsz rx (received when rx
// exits with 0). Prints one line:
//
//   seed S bytes B outcome identical|failed|wrong seconds T detail D
//
// identical: received, and the data equal to the file up to the 0x1A fill;
// failed: not received (the end the program logs as a failed receive);
// wrong: received with data that differ. T runs from the "get" line to the
// end of the transfer. A fourth argument names a file for the simulator's
// transcript. scripts/soak runs it under a time bound, to count
// transfers that hang.
#include "BenchSupport.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/store/Paths.h"
#include "tests/support/SimProcess.h"
#include "tools/handheld_sim/SplitMix.h"
#include "platform/store/TestHooks.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The fault mode of every soak transfer, per block as sent.
const QStringList kRates {"--flip-rate", "0.01", "--lose-ack-rate", "0.02", "--noise-rate", "0.02"};
constexpr int kMaxBytes = 40000;

// 1 to kMaxBytes random bytes, the same for a seed every time.
QByteArray SoakFile(uint64_t seed)
{
    const qsizetype size = qsizetype(1 + SplitMix(seed) % kMaxBytes);
    QByteArray data(size, '\0');
    uint64_t h = SplitMix(seed ^ 0x5A5A5A5AULL);
    for (qsizetype i = 0; i < size; ++i) {
        if (i % 8 == 0)
            h = SplitMix(h);
        data[i] = char(h >> (8 * (i % 8)));
    }
    return data;
}

// The file as received (rx and the program both keep the fill) against
// the original.
bool SameUpToFill(const QByteArray &got, const QByteArray &file)
{
    if (got.size() < file.size() || got.size() % 128 != 0 || got.size() - file.size() >= 128)
        return false;
    return got.left(file.size()) == file && got.mid(file.size()).count(char(0x1A)) == got.size() - file.size();
}

struct Result {
    bool received = false;
    QByteArray data;
    QByteArray detail;
    double seconds = 0;
};

Result ThroughTheProgram(SimProcess &sim)
{
    Result r;
    TUploadForm *f = UploadForm;
    f->Comm->SetDeviceName(sim.device());
    f->Comm->Open();
    f->SendLine("stty -echo");
    if (f->WaitReply(100) != 200) {
        r.detail = "no-greeting";
        return r;
    }
    QElapsedTimer t;
    t.start();
    f->SendLine("get /ram0/SOAK.SCR");
    if (f->WaitReply(100) != 125) {
        r.detail = "no-125";
        return r;
    }
    TMemoryStream stream;
    const bool ended = f->ReceiveXmodem(stream);
    const int reply = f->WaitReply(100);
    r.seconds = t.nsecsElapsed() / 1e9;
    r.received = reply == 200;
    r.data = stream.Memory();
    r.detail = QByteArray(ended ? "eot" : "can") + "-reply-" + QByteArray::number(reply);
    f->Comm->Close();
    return r;
}

Result ThroughRx(SimProcess &sim, const QString &rx)
{
    Result r;
    QTemporaryDir work;
    if (!sim.openDevice() || !sim.quietShell()) {
        r.detail = "no-greeting";
        return r;
    }
    QElapsedTimer t;
    t.start();
    sim.send("get /ram0/SOAK.SCR\r\n");
    if (!sim.readUntil("\r\n").startsWith("125 ")) {
        r.detail = "no-125";
        return r;
    }
    const pid_t pid = StartRx(sim.device(), work.path(), rx);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.seconds = t.nsecsElapsed() / 1e9;
    r.received = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile got(work.filePath("received.bin"));
    if (got.open(QIODevice::ReadOnly))
        r.data = got.readAll();
    r.detail = "exit-" + QByteArray::number(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool seedOk = false;
    const uint64_t seed = args.value(2).toULongLong(&seedOk);
    const QString pace = args.value(3, QStringLiteral("115200"));
    if (args.size() < 3 || (args[1] != "program" && args[1] != "rx") || !seedOk) {
        std::fprintf(stderr, "usage: soak_link program|rx SEED [BAUD [TRANSCRIPT]]\n");
        return 2;
    }
    const QString rx = QStandardPaths::findExecutable("rx");
    if (args[1] == "rx" && rx.isEmpty()) {
        std::fprintf(stderr, "lrzsz's rx is not installed\n");
        return 2;
    }
    QTemporaryDir dir;
    SetExecutablePathForTesting(dir.filePath("pelnor"));
    SetUserConfigDirForTesting(dir.path());
    const QByteArray file = SoakFile(seed);
    QDir().mkpath(dir.filePath("ram0"));
    QFile out(dir.filePath("ram0/SOAK.SCR"));
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
        return 2;
    out.close();

    QStringList simArgs = QStringList {"--ram0", dir.filePath("ram0"), "--pace", pace, "--seed", QString::number(seed)} +
                          kRates;
    if (args.size() > 4) // to see what happened
        simArgs << "--transcript" << args[4];
    SimProcess sim(simArgs);
    if (sim.device().isEmpty())
        return 2;
    Result r;
    if (args[1] == "rx") {
        r = ThroughRx(sim, rx);
    } else {
        MenuForm = new TMenuForm;
        UploadForm = new TUploadForm;
        r = ThroughTheProgram(sim);
    }
    const char *outcome = !r.received ? "failed" : SameUpToFill(r.data, file) ? "identical" : "wrong";
    std::printf("seed %llu bytes %lld outcome %s seconds %.3f detail %s\n", static_cast<unsigned long long>(seed),
                static_cast<long long>(file.size()), outcome, r.seconds, r.detail.constData());
    std::fflush(stdout);
    // The forms go with the process: the sim's destructor ends it first.
    return 0;
}
