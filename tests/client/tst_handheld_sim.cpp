// The handheld simulator: its shell conversation on the pseudo-terminal,
// and its XMODEM sender checked against lrzsz's receiver.
#include "SimProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <csignal>
#include <numeric>

namespace {
// A block as the simulator sends it, untouched.
QByteArray Packet(const QByteArray &file, int block)
{
    QByteArray p(1, 0x01);
    p += char(block + 1);
    p += char(~(block + 1));
    const QByteArray data = file.mid(block * 128, 128);
    p += data;
    char sum = 0;
    for (char c : data)
        sum = char(sum + c);
    return p + sum;
}

int BitsApart(const QByteArray &a, const QByteArray &b)
{
    int n = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        n += __builtin_popcount(uint8_t(a[i] ^ b[i]));
    return n;
}

// What a receiver that acknowledges everything hears of a seeded run:
// everything that came between two answers, one entry each.
QList<QByteArray> SeededRun(const QString &ram0, const QByteArray &file, const QString &seed)
{
    SimProcess sim({"--ram0", ram0, "--seed", seed, "--flip-rate", "0.3", "--lose-ack-rate", "0.3",
                    "--noise-rate", "0.3"});
    QList<QByteArray> heard;
    if (!sim.openDevice() || !sim.quietShell())
        return heard;
    sim.send("get /ram0/SEED.SCR\r\n");
    if (!sim.readUntil("\r\n").startsWith("125 "))
        return heard;
    const int blocks = int(file.size() / 128);
    int next = 0; // the block expected next
    sim.send(QByteArray(1, 0x15));
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000 && next <= blocks) {
        pollfd p {sim.fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char b[512];
        const ssize_t n = ::read(sim.fd(), b, sizeof b);
        if (n > 0)
            got.append(b, n);
        // A burst of noise comes before what was asked for, never after it.
        const QByteArray tail = got.right(132);
        const bool eot = next == blocks && got.endsWith(char(0x04)) && got.size() <= 17;
        const bool block = next < blocks && tail.size() == 132 &&
                           (BitsApart(tail, Packet(file, next)) <= 1 ||
                            (next > 0 && BitsApart(tail, Packet(file, next - 1)) <= 1));
        if (!eot && !block)
            continue;
        heard.append(got);
        if (block && BitsApart(tail, Packet(file, next)) <= 1)
            ++next;
        else if (eot)
            ++next;
        got.clear();
        sim.send(QByteArray(1, 0x06));
    }
    if (!sim.readUntil("\r\n").startsWith("200 "))
        heard.append("<no 200>");
    return heard;
}

// One record of a transcript: seconds since the simulator's start, "in",
// "out" or "act", and its bytes.
struct Record {
    double t;
    QByteArray kind;
    QByteArray bytes;
};

QList<Record> ReadTranscript(const QString &path)
{
    QList<Record> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &l : f.readAll().split('\n')) {
        const QList<QByteArray> w = l.split(' ');
        if (w.size() < 3)
            continue;
        Record r {w[0].toDouble(), w[1], {}};
        for (qsizetype i = 2; i < w.size(); ++i)
            r.bytes.append(char(w[i].toInt(nullptr, 16)));
        out.append(r);
    }
    return out;
}

QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    QFile f(dir.filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
    return dir.path();
}

QByteArray SampleFile(const QString &name)
{
    QFile f(QStringLiteral(PELNOR_SAMPLE_RAM0) + "/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestHandheldSim : public QObject {
    Q_OBJECT
private slots:
    void conversation();
    void clientsOneAfterAnother();
    void linkAndCleanExit();
    void silent();
    void replyCode();
    void pacedToTheLineSpeed();
    void neverFasterThanTheLine_data();
    void neverFasterThanTheLine();
    void sendsToLrzsz_data();
    void sendsToLrzsz();
    void cancelFromTheReceiverEndsTheSend();
    void hangupClosesTheTerminal();
    void seededFaultsRepeatWithTheSeed();
    void ratesNeedASeed();
    void helpIsAnAnswerNotAnError();
    void adapterOptionsNeedAPacedLine_data();
    void adapterOptionsNeedAPacedLine();
    void adapterReleasesPackets_data();
    void adapterReleasesPackets();
    void adapterTakesBytesInFrames();
    void failedSystemCallEndsWithAnError_data();
    void failedSystemCallEndsWithAnError();
};

void TestHandheldSim::conversation()
{
    SimProcess sim({});
    QVERIFY(!sim.device().isEmpty());
    QVERIFY(sim.openDevice());

    sim.send("ls /ram0\r\n");
    // Echo first, while echo is on, then the listing.
    QByteArray got = sim.readUntil("200 ");
    QVERIFY2(got.startsWith("ls /ram0\r\n125 "), got.constData());
    sim.readUntil("\r\n");
    QVERIFY(got.contains("\r\nPUZZLE.SCR\r\n"));
    QVERIFY(got.contains("\r\nREADME.TXT\r\n"));
    QVERIFY(got.contains("\r\nlower.scr\r\n"));

    sim.send("stty -echo\r\n");
    got = sim.readUntil("\r\n200 ");
    QCOMPARE(got, QByteArray("stty -echo\r\n200 "));
    sim.readUntil("\r\n");

    sim.send("ls /ram0\r\n"); // no echo now
    got = sim.readUntil("\r\n");
    QVERIFY2(got.startsWith("125 "), got.constData());
    sim.readUntil("200 ");
    sim.readUntil("\r\n");

    sim.send("get /ram0/NOPE.SCR\r\n");
    QVERIFY(sim.readUntil("\r\n").startsWith("550 "));
    sim.send("get /ram0/../CMakeLists.txt\r\n");
    QVERIFY(sim.readUntil("\r\n").startsWith("550 "));
    sim.send("format /ram0\r\n");
    QVERIFY(sim.readUntil("\r\n").startsWith("500 "));
    sim.send("\r\n"); // an empty line gets no answer
    QCOMPARE(sim.readFor(150), QByteArray());
}

void TestHandheldSim::clientsOneAfterAnother()
{
    SimProcess sim({});
    for (int i = 0; i < 3; ++i) {
        QVERIFY(sim.openDevice());
        sim.send("stty -echo\r\n");
        QVERIFY(sim.readUntil("200 ").endsWith("200 "));
        sim.readUntil("\r\n");
        sim.closeDevice();
    }
}

void TestHandheldSim::linkAndCleanExit()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("handheld");
    SimProcess sim({"--link", link});
    QCOMPARE(QFile::symLinkTarget(link), QString::fromLatin1(sim.device()));
    ::kill(static_cast<pid_t>(sim.process().processId()), SIGINT);
    QVERIFY(sim.process().waitForFinished(5000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

void TestHandheldSim::silent()
{
    SimProcess sim({"--silent"});
    QVERIFY(sim.openDevice());
    sim.send("stty -echo\r\nls /ram0\r\n");
    QCOMPARE(sim.readFor(300), QByteArray());
}

void TestHandheldSim::replyCode()
{
    QTemporaryDir dir;
    const QString transcript = dir.filePath("transcript.txt");
    {
        SimProcess sim({"--reply-code", "421", "--transcript", transcript});
        QVERIFY(sim.openDevice());
        sim.send("stty -echo\r\n");
        QVERIFY(sim.readUntil("421 ").endsWith("\r\n421 "));
        sim.readUntil("\r\n");
    }
    // Both directions, with times: "<seconds> in|out <hex bytes>".
    QFile f(transcript);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(f.readAll());
    QVERIFY2(text.contains(QRegularExpression("^\\d+\\.\\d{6} in 73 74 74 79", QRegularExpression::MultilineOption)),
             qPrintable(text));
    QVERIFY(text.contains(" 34 32 31 20")); // "421 " going out
}

void TestHandheldSim::pacedToTheLineSpeed()
{
    // 30 blocks of 132 bytes and the EOT: 3,961 bytes, about one second at
    // 3,840 bytes per second.
    QTemporaryDir dir;
    QFile f(dir.filePath("PACE.SCR"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(30 * 128, 'p'));
    f.close();
    SimProcess sim({"--pace", "38400", "--ram0", dir.path()});
    QVERIFY(sim.openDevice());
    QVERIFY(sim.quietShell());
    sim.send("get /ram0/PACE.SCR\r\n");
    QVERIFY(sim.readUntil("\r\n").startsWith("125 "));
    QElapsedTimer t;
    t.start();
    sim.send(QByteArray(1, 0x15));
    int blocks = 0;
    QByteArray rest;
    while (blocks < 30 && t.elapsed() < 5000) {
        rest += sim.readFor(20);
        while (rest.size() >= 132) {
            QCOMPARE(rest[0], char(0x01));
            rest.remove(0, 132);
            ++blocks;
            sim.send(QByteArray(1, 0x06));
        }
    }
    QCOMPARE(blocks, 30);
    QVERIFY(sim.readUntil(QByteArray(1, 0x04)).endsWith(char(0x04)));
    const qint64 ms = t.elapsed();
    QVERIFY2(ms >= 950 && ms < 3000, qPrintable(QString::number(ms)));
}

void TestHandheldSim::neverFasterThanTheLine_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("pauseMs"); // before each answer: the line falls idle
    QTest::newRow("38400, answered at once") << 38400 << 0;
    QTest::newRow("38400, after a pause") << 38400 << 20;
    QTest::newRow("9600, after a pause") << 9600 << 20;
}

void TestHandheldSim::neverFasterThanTheLine()
{
    // From an answer written to the next block's last byte read, the line
    // needs the answer's byte and the block's 132: no pause before it may be
    // spent in advance.
    QFETCH(int, baud);
    QFETCH(int, pauseMs);
    QTemporaryDir dir;
    QFile f(dir.filePath("LINE.SCR"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5 * 128, 'l'));
    f.close();
    SimProcess sim({"--pace", QString::number(baud), "--ram0", dir.path()});
    QVERIFY(sim.openDevice());
    QVERIFY(sim.quietShell());
    sim.send("get /ram0/LINE.SCR\r\n");
    QVERIFY(sim.readUntil("\r\n").startsWith("125 "));
    const qint64 lineNs = 133LL * 10 * 1000000000LL / baud;
    char answer = 0x15;
    for (int block = 0; block < 5; ++block) {
        ::poll(nullptr, 0, pauseMs);
        QElapsedTimer t;
        t.start();
        sim.send(QByteArray(1, answer));
        QCOMPARE(sim.readUntil(QByteArray(128, 'l'), 2000).size(), qsizetype(131));
        QCOMPARE(sim.readUntil(QByteArray(1, '\0'), 2000).size(), qsizetype(1)); // the sum of 128 'l'
        const qint64 ns = t.nsecsElapsed();
        QVERIFY2(ns >= lineNs, qPrintable(QStringLiteral("block %1 in %2 us, the line needs %3 us")
                                              .arg(block + 1).arg(ns / 1000).arg(lineNs / 1000)));
        answer = 0x06;
    }
}

void TestHandheldSim::sendsToLrzsz_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("faults");
    QTest::newRow("small file") << "PUZZLE.SCR" << QStringList{};
    QTest::newRow("more than 255 blocks") << "BIG.SCR" << QStringList{};
    // rx waits a second of silence after a bad block: keep the file short.
    QTest::newRow("a flipped bit") << "QUOTES.SCR" << QStringList{"--corrupt-every", "200"};
    QTest::newRow("lost acknowledgements") << "RACER.SCR" << QStringList{"--lose-ack-every", "2"};
    QTest::newRow("lost acknowledgements, big") << "BIG.SCR" << QStringList{"--lose-ack-every", "7"};
    QTest::newRow("through a USB adapter")
        << "PUZZLE.SCR" << QStringList{"--pace", "38400", "--usb-latency", "16", "--usb-packet", "62"};
}

void TestHandheldSim::sendsToLrzsz()
{
    QFETCH(QString, file);
    QFETCH(QStringList, faults);
    const QString rx = QStandardPaths::findExecutable("rx");
    if (rx.isEmpty())
        QSKIP("lrzsz's rx is not installed (scripts/setup installs it)");
    SimProcess sim(faults);
    QVERIFY(sim.openDevice());
    QVERIFY(sim.quietShell());
    sim.send(("get /ram0/" + file + "\r\n").toLatin1());
    QVERIFY(sim.readUntil("\r\n").startsWith("125 "));

    // rx refuses absolute output paths: run it in a folder of its own.
    QTemporaryDir work;
    QProcess p;
    p.setWorkingDirectory(work.path());
    p.setStandardInputFile(QString::fromLatin1(sim.device()));
    p.setStandardOutputFile(QString::fromLatin1(sim.device()), QIODevice::Append);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(rx, {"-b", "-q", "received.bin"});
    // A bound far above a run's few seconds, also with every core busy.
    QVERIFY(p.waitForFinished(180000));
    QCOMPARE(p.exitCode(), 0);

    QFile got(work.filePath("received.bin"));
    QVERIFY(got.open(QIODevice::ReadOnly));
    QByteArray data = got.readAll();
    const QByteArray original = SampleFile(file);
    QCOMPARE(data.size() % 128, 0);
    QVERIFY(data.size() >= original.size() && data.size() < original.size() + 128);
    QVERIFY(data.mid(original.size()).count(char(0x1A)) == data.size() - original.size());
    QVERIFY(data.left(original.size()) == original);
    // The final reply may be lost: rx flushes the terminal's input as it ends.
    const QByteArray tail = sim.readFor(300);
    QVERIFY(tail.isEmpty() || tail.contains("200 "));
}

void TestHandheldSim::cancelFromTheReceiverEndsTheSend()
{
    SimProcess sim({"--stall-in-block", "2"});
    QVERIFY(sim.openDevice());
    QVERIFY(sim.quietShell());
    sim.send("get /ram0/BIG.SCR\r\n");
    QVERIFY(sim.readUntil("\r\n").startsWith("125 "));
    sim.send(QByteArray(1, 0x15));
    QCOMPARE(sim.readUntil(QByteArray(132, '\0'), 500).size(), qsizetype(132)); // block 1 whole
    sim.send(QByteArray(1, 0x06));
    QCOMPARE(sim.readFor(300).size(), qsizetype(64)); // half of block 2, then nothing
    sim.send(QByteArray(1, 0x18));
    QVERIFY(sim.readUntil("\r\n").startsWith("550 "));
    sim.send("stty -echo\r\n"); // the shell answers again
    QVERIFY(sim.readUntil("\r\n").startsWith("200 "));
}

void TestHandheldSim::hangupClosesTheTerminal()
{
    SimProcess sim({"--hangup-after-blocks", "1"});
    QVERIFY(sim.openDevice());
    QVERIFY(sim.quietShell());
    sim.send("get /ram0/PUZZLE.SCR\r\n");
    QVERIFY(sim.readUntil("\r\n").startsWith("125 "));
    sim.send(QByteArray(1, 0x15));
    sim.readFor(300);
    pollfd p {sim.fd(), POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 2000), 1);
    QVERIFY(p.revents & POLLHUP);
    QVERIFY(sim.process().waitForFinished(3000));
    QCOMPARE(sim.process().exitCode(), 0); // a pulled cable is a deliberate end
}

void TestHandheldSim::seededFaultsRepeatWithTheSeed()
{
    QTemporaryDir dir;
    QByteArray file;
    for (int i = 0; i < 20 * 128; ++i)
        file += char((i * 7 + i / 128) & 0xFF);
    QFile f(dir.filePath("SEED.SCR"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();

    const QList<QByteArray> first = SeededRun(dir.path(), file, "7");
    QVERIFY(!first.isEmpty());
    QVERIFY(first.last() != "<no 200>");
    QCOMPARE(SeededRun(dir.path(), file, "7"), first);
    QVERIFY(SeededRun(dir.path(), file, "8") != first);
    // Every kind of fault came up, each within its bounds: at most one bit
    // per block, at most 16 bytes of noise.
    int flipped = 0, noisy = 0, resent = 0;
    for (int i = 0, block = 0; i < first.size() - 1; ++i) {
        const QByteArray &h = first[i];
        QVERIFY(h.size() >= 132 && h.size() <= 132 + 16);
        const QByteArray tail = h.right(132);
        const bool again = BitsApart(tail, Packet(file, block)) > 1;
        const int b = again ? block - 1 : block;
        QVERIFY(BitsApart(tail, Packet(file, b)) <= 1);
        flipped += tail != Packet(file, b);
        noisy += h.size() > 132;
        resent += again;
        block = b + 1;
    }
    QVERIFY(first.last().endsWith(char(0x04)));
    QVERIFY2(flipped > 0 && noisy > 0 && resent > 0,
             qPrintable(QString("%1 flipped, %2 noisy, %3 resent").arg(flipped).arg(noisy).arg(resent)));
}

void TestHandheldSim::ratesNeedASeed()
{
    QProcess p;
    p.start(QStringLiteral(PELNOR_HANDHELD_SIM), {"--flip-rate", "0.1"});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 2);
    p.start(QStringLiteral(PELNOR_HANDHELD_SIM), {"--seed", "1", "--noise-rate", "1.5"});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 2);
}

// --help prints the usage where it was asked for and succeeds; an unknown
// option is still an error.
void TestHandheldSim::helpIsAnAnswerNotAnError()
{
    QProcess p;
    p.start(QStringLiteral(PELNOR_HANDHELD_SIM), {"--help"});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.readAllStandardOutput().startsWith("usage: handheld-sim"));
    p.start(QStringLiteral(PELNOR_HANDHELD_SIM), {"--no-such-option"});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().startsWith("usage: handheld-sim"));
}

void TestHandheldSim::adapterOptionsNeedAPacedLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no line speed") << QStringList{"--usb-latency", "16"};
    QTest::newRow("a packet size alone") << QStringList{"--pace", "38400", "--usb-packet", "62"};
    QTest::newRow("no timer") << QStringList{"--pace", "38400", "--usb-latency", "0"};
    QTest::newRow("a timer beyond the chip's") << QStringList{"--pace", "38400", "--usb-latency", "256"};
    QTest::newRow("an empty packet") << QStringList{"--pace", "38400", "--usb-latency", "1", "--usb-packet", "0"};
}

void TestHandheldSim::adapterOptionsNeedAPacedLine()
{
    QFETCH(QStringList, args);
    QProcess p;
    p.start(QStringLiteral(PELNOR_HANDHELD_SIM), args);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 2);
}

void TestHandheldSim::adapterReleasesPackets_data()
{
    // How a block's 132 bytes, back to back on the line, reach the terminal:
    // the first and last piece of any size up to the largest, every piece
    // between them of the sizes given. A full packet goes at once and
    // restarts the timer; when a packet's worth takes longer on the line
    // than the timer, the timer alone cuts the pieces, each the bytes of
    // one timer period.
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<int>("packet");
    QTest::addColumn<int>("smallest");
    QTest::addColumn<int>("largest");
    // 62 bytes at 38400 take 16.1 ms: a timer that went on from an earlier
    // start would cut a piece short within 20 ms.
    QTest::newRow("full packets, the timer restarted") << 38400 << 20 << 62 << 62 << 62;
    QTest::newRow("small packets at 9600") << 9600 << 40 << 16 << 16 << 16;
    // 4 ms at 38400 and 16 ms at 9600 are 15.36 bytes' time.
    QTest::newRow("the timer alone") << 38400 << 4 << 512 << 15 << 16;
    QTest::newRow("the timer alone at 9600") << 9600 << 16 << 512 << 15 << 16;
}

void TestHandheldSim::adapterReleasesPackets()
{
    QFETCH(int, baud);
    QFETCH(int, latencyMs);
    QFETCH(int, packet);
    QFETCH(int, smallest);
    QFETCH(int, largest);
    constexpr int kBlocks = 4;
    QTemporaryDir dir;
    QByteArray file;
    for (int i = 0; i < kBlocks * 128; ++i)
        file += char((i * 13 + 5) & 0xFF);
    const QString transcript = dir.filePath("transcript.txt");
    {
        SimProcess sim({"--pace", QString::number(baud), "--usb-latency", QString::number(latencyMs), "--usb-packet",
                        QString::number(packet), "--ram0", WriteFile(dir, "USB.SCR", file), "--transcript", transcript});
        QVERIFY(sim.openDevice());
        QVERIFY(sim.quietShell());
        sim.send("get /ram0/USB.SCR\r\n");
        QVERIFY(sim.readUntil("\r\n").startsWith("125 "));
        sim.send(QByteArray(1, 0x15));
        for (int block = 0; block < kBlocks; ++block) {
            QCOMPARE(sim.readCount(132), Packet(file, block));
            sim.send(QByteArray(1, 0x06));
        }
        QCOMPARE(sim.readCount(1), QByteArray(1, 0x04));
        sim.send(QByteArray(1, 0x06));
        QVERIFY(sim.readUntil("\r\n").startsWith("200 "));
    }
    // The writes between two answers read: one block's pieces.
    QList<QList<int>> blocks;
    bool started = false;
    for (const Record &r : ReadTranscript(transcript)) {
        if (r.kind == "in") {
            started = started || r.bytes == QByteArray(1, 0x15);
            if (started)
                blocks.append(QList<int>());
        } else if (r.kind == "out" && started) {
            blocks.last().append(int(r.bytes.size()));
        }
    }
    QVERIFY(blocks.size() >= kBlocks);
    int between = 0;
    for (int b = 0; b < kBlocks; ++b) {
        const QList<int> &pieces = blocks[b];
        QString shown;
        for (int n : pieces)
            shown += QString::number(n) + ' ';
        QCOMPARE(std::accumulate(pieces.begin(), pieces.end(), 0), 132);
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const bool inner = i > 0 && i + 1 < pieces.size();
            QVERIFY2(pieces[i] >= (inner ? smallest : 1) && pieces[i] <= largest,
                     qPrintable(QStringLiteral("block %1: %2").arg(b + 1).arg(shown)));
            between += inner;
        }
    }
    QVERIFY(between > 0);
}

void TestHandheldSim::adapterTakesBytesInFrames()
{
    // Each byte the terminal is given goes on the line from the next 1 ms
    // frame, counted from the simulator's start, and is acted on once its
    // line time is over: the "act" record's instant less the line time is a
    // frame boundary, and the first one after the byte was read.
    constexpr int kBaud = 9600;
    constexpr double kByte = 10.0 / kBaud, kSlack = 2e-6; // the transcript's microseconds
    QTemporaryDir dir;
    const QString transcript = dir.filePath("transcript.txt");
    {
        SimProcess sim({"--pace", QString::number(kBaud), "--usb-latency", "1", "--transcript", transcript});
        QVERIFY(sim.openDevice());
        for (char c : QByteArray("frames")) {
            if (!c)
                break;
            sim.send(QByteArray(1, c));
            QCOMPARE(sim.readCount(1), QByteArray(1, c)); // the echo
        }
    }
    double in = -1;
    int acts = 0;
    for (const Record &r : ReadTranscript(transcript)) {
        if (r.kind == "in") {
            QCOMPARE(r.bytes.size(), qsizetype(1));
            in = r.t;
        } else if (r.kind == "act") {
            const double frame = r.t - kByte;
            const double ms = frame * 1000;
            QVERIFY2(std::abs(ms - std::round(ms)) * 1e-3 <= kSlack, qPrintable(QString::number(r.t, 'f', 6)));
            QVERIFY2(frame >= in - kSlack && frame < in + 1e-3 + kSlack,
                     qPrintable(QStringLiteral("read at %1, acted on at %2").arg(in, 0, 'f', 6).arg(r.t, 0, 'f', 6)));
            ++acts;
        }
    }
    QCOMPARE(acts, 6);
}

void TestHandheldSim::failedSystemCallEndsWithAnError_data()
{
    // strace makes one call fail: the first poll, or the first write to the
    // terminal (the write before it prints the device's path).
    QTest::addColumn<QString>("inject");
    QTest::newRow("poll") << "poll,ppoll:error=ENOMEM:when=1";
    QTest::newRow("write") << "write:error=EIO:when=2";
}

void TestHandheldSim::failedSystemCallEndsWithAnError()
{
    QFETCH(QString, inject);
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    SimProcess sim({}, {strace, "-qq", "-o", "/dev/null", "-e", "inject=" + inject});
    if (sim.device().isEmpty())
        QSKIP("strace cannot trace here");
    // A failed first poll may end the simulator, and its terminal with it,
    // before the device can be opened here: then there is nothing to send.
    if (sim.openDevice())
        sim.send("x"); // echoed: the write
    QVERIFY(sim.process().waitForFinished(5000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QVERIFY(sim.process().exitCode() != 0);
}

QTEST_GUILESS_MAIN(TestHandheldSim)
#include "tst_handheld_sim.moc"
