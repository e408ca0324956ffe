// The upload window's line exchange and XMODEM receiver on real
// pseudo-terminals: against the handheld simulator (echo on, then a file
// fetched byte for byte, also through corrupted blocks and lost ACKs), and
// against lrzsz's sx, an XMODEM sender nobody here wrote.
#include "PtyPair.h"
#include "SimFiles.h"
#include "SimProcess.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/store/Paths.h"
#include "platform/store/TestHooks.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using Bytes = QByteArray;

class TestUploadLink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void fetchFromTheSimulator_data();
    void fetchFromTheSimulator();
    void receiveFromLrzsz();

private:
    QTemporaryDir dir_;
};

void TestUploadLink::initTestCase()
{
    SetExecutablePathForTesting(dir_.filePath("pelnor"));
    SetUserConfigDirForTesting(dir_.path());
    MenuForm = new TMenuForm;
    UploadForm = new TUploadForm;
}

void TestUploadLink::cleanupTestCase()
{
    delete UploadForm;
    delete MenuForm;
}

void TestUploadLink::cleanup()
{
    UploadForm->Comm->Close();
    UploadForm->RxFifo->Seek(0x7FFFFFFF, 1);
    UploadForm->PendingLine.clear();
}

void TestUploadLink::fetchFromTheSimulator_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("naks");   // the least the handheld must have heard
    QTest::addColumn<int>("resent"); // blocks acknowledged more than once, at least
    QTest::newRow("paced at 38400") << QStringList {"--pace", "38400"} << "PUZZLE.SCR" << 1 << 0;
    // Each refused block costs a second of quiet line: one is enough.
    QTest::newRow("a flipped bit in one block") << QStringList {"--corrupt-every", "200"} << "QUOTES.SCR" << 2 << 0;
    QTest::newRow("lost ACKs") << QStringList {"--lose-ack-every", "7"} << "BIG.SCR" << 1 << 40;
    QTest::newRow("more than 255 blocks") << QStringList {} << "BIG.SCR" << 1 << 0;
}

void TestUploadLink::fetchFromTheSimulator()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QFETCH(int, naks);
    QFETCH(int, resent);
    QTemporaryDir tmp;
    const QString transcript = tmp.filePath("transcript");
    SimProcess sim(args + QStringList {"--transcript", transcript});
    QVERIFY(!sim.device().isEmpty());
    TUploadForm *f = UploadForm;
    f->Comm->SetDeviceName(sim.device());
    f->Comm->Open();
    QVERIFY(f->Comm->IsOpen());

    // The shell echoes until "stty -echo": the echoed command comes first
    // and has no code.
    f->SendLine("stty -echo");
    Bytes echo;
    f->ReadLine(1000, echo);
    QCOMPARE(echo, Bytes("stty -echo"));
    QCOMPARE(f->WaitReply(100), 200);
    f->SendLine("get /ram0/" + file.toLatin1());
    QCOMPARE(f->WaitReply(100), 125);
    TMemoryStream stream;
    QVERIFY(f->ReceiveXmodem(stream));
    QCOMPARE(f->WaitReply(100), 200);
    const Bytes want = Filled(Sample(file));
    QVERIFY(!want.isEmpty());
    QCOMPARE(stream.Size(), want.size());
    QVERIFY(stream.Memory() == want);

    // The fault really happened and was answered.
    sim.closeDevice();
    f->Comm->Close();
    const Bytes heard = TranscriptBytes(transcript, "in");
    const int heardNaks = int(heard.count(char(0x15)));
    const int heardAcks = int(heard.count(char(0x06)));
    const int blocks = int(want.size() / 128);
    QVERIFY2(heardNaks >= naks, qPrintable(QString::number(heardNaks)));
    QVERIFY2(heardAcks >= blocks + 1 + resent, qPrintable(QString("%1 of %2").arg(heardAcks).arg(blocks)));
}

void TestUploadLink::receiveFromLrzsz()
{
    const QString sx = QStandardPaths::findExecutable(QStringLiteral("sx"));
    if (sx.isEmpty())
        QSKIP("lrzsz is not installed");
    PtyPair pty;
    QVERIFY(pty.ok());
    const int master = pty.master();
    QProcess proc;
    proc.setProgram(sx);
    // Checksum mode is the receiver's choice: it opens with NAK.
    proc.setArguments({QStringLiteral("-X"), QStringLiteral(PELNOR_SAMPLE_RAM0 "/BIG.SCR")});
    proc.setChildProcessModifier([master] {
        ::dup2(master, 0);
        ::dup2(master, 1);
    });
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.start();
    QVERIFY(proc.waitForStarted(5000));
    // sx empties its input as it starts: the opening NAK must come after.
    Bytes said;
    QTRY_VERIFY_WITH_TIMEOUT((said += proc.readAllStandardError()).contains("XMODEM receive"), 5000);

    TUploadForm *f = UploadForm;
    f->Comm->SetDeviceName(pty.slave());
    f->Comm->Open();
    QVERIFY(f->Comm->IsOpen());
    TMemoryStream stream;
    QVERIFY(f->ReceiveXmodem(stream));
    QVERIFY(proc.waitForFinished(10000));
    QCOMPARE(proc.exitCode(), 0);
    const Bytes want = Filled(Sample(QStringLiteral("BIG.SCR")));
    QCOMPARE(stream.Size(), want.size());
    QVERIFY(stream.Memory() == want);
}

QTEST_MAIN(TestUploadLink)
#include "tst_upload_link.moc"
