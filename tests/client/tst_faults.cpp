// Line faults through the whole program: the upload button pressed against
// a handheld simulator that flips bits, loses ACKs, stalls in a block, hangs
// up, stays silent or refuses the greeting. Files that can arrive whole must
// arrive whole (checked by what the dialog was given and what the ranking
// server received, and once more byte for byte through the window's own
// line exchange and receiver); the others must end with their log line and
// leave nothing running.
#include "SimFiles.h"
#include "UploadRig.h"

using namespace upload_rig;

namespace {
// The sample files the sequence fetches: every one ending in ".SCR".
constexpr int kFetchedFiles = 7;
// Blocks of those files: 321 of BIG.SCR, two of each other one.
constexpr int kFetchedBlocks = 333;

// Each refused block costs a second of quiet line before its NAK: a few are
// enough. A flip every 14,000 data bytes sent (resent blocks counted) hits
// BIG.SCR twice and the second block of QUOTES.SCR once, never a block twice.
const QStringList kCorrupt {"--corrupt-every", "14000"};
const QStringList kLoseAcks {"--lose-ack-every", "7"};

Bytes ReceiveFailed() { return Sjis("ファイルの受信に失敗しました。"); }
} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void everyFileWholeThroughTheWindow_data() { lineFaults(); }
    void everyFileWholeThroughTheWindow();
    void everySampleByteForByte_data() { lineFaults(); }
    void everySampleByteForByte();
    void stalledBlockIsCancelledAndTheNextFileGoesOn();
    void hangupIsToldOnceAndNothingSpins();
    void silentHandheldIsGivenUpAfterElevenAttempts();
    void refusedGreetingIsLogged();

private:
    static void lineFaults();
    Rig rig_;
};

void TestFaults::initTestCase()
{
    rig_.Start();
    QVERIFY(QTest::qWaitForWindowExposed(MenuForm));
}

void TestFaults::cleanupTestCase() { rig_.Stop(); }

void TestFaults::init() { rig_.Reset(); }

void TestFaults::cleanup() { rig_.ClearLine(); }

void TestFaults::lineFaults()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<int>("refused"); // blocks NAKed, at least
    QTest::addColumn<int>("resent");  // blocks acknowledged more than once, at least
    QTest::newRow("a flipped bit in a few blocks") << kCorrupt << 3 << 0;
    QTest::newRow("every 7th ACK lost") << kLoseAcks << 0 << 40;
}

void TestFaults::everyFileWholeThroughTheWindow()
{
    QFETCH(QStringList, fault);
    QFETCH(int, refused);
    QFETCH(int, resent);
    const QString transcript = rig_.file("transcript");
    SimProcess sim(fault + QStringList {"--transcript", transcript});
    RankingServerProcess server(rig_.db(), rig_.record());
    QVERIFY(rig_.Use(sim, server));

    const Session s = PressUpload(Answer::Upload, Sjis("アップロードが完了しました"));
    QCOMPARE(s.log, SampleLog(sim.device(), Sjis("ランキングの登録に成功しました")));
    QVERIFY(!s.boundHit);
    QCOMPARE(s.scores, SampleScores());
    QCOMPARE(s.shown, SampleShowings("Taro"));
    QCOMPARE(server.record(), SampleRequests(server.port(), "Taro", "t%40x", "").join());

    // The faults really happened and were answered.
    const Bytes heard = TranscriptBytes(transcript, "in");
    QVERIFY2(heard.count(char(0x15)) >= kFetchedFiles + refused, qPrintable(QString::number(heard.count(char(0x15)))));
    QVERIFY2(heard.count(char(0x06)) >= kFetchedBlocks + kFetchedFiles + resent,
             qPrintable(QString::number(heard.count(char(0x06)))));
}

void TestFaults::everySampleByteForByte()
{
    // The same faults through the window's own line exchange and receiver,
    // every sample file (not only those that name a game) compared whole.
    QFETCH(QStringList, fault);
    QFETCH(int, refused);
    const QString transcript = rig_.file("transcript");
    SimProcess sim(fault + QStringList {"--transcript", transcript});
    QVERIFY(!sim.device().isEmpty());
    TUploadForm *f = UploadForm;
    f->Comm->SetDeviceName(sim.device());
    f->Comm->Open();
    QVERIFY(f->Comm->IsOpen());
    f->SendLine("stty -echo");
    QCOMPARE(f->WaitReply(100), 200);
    const QStringList names = SampleNames();
    QVERIFY(names.size() > kFetchedFiles);
    for (const QString &name : names) {
        f->SendLine("get /ram0/" + name.toLatin1());
        QCOMPARE(f->WaitReply(100), 125);
        TMemoryStream stream;
        QVERIFY2(f->ReceiveXmodem(stream), qPrintable(name));
        QCOMPARE(f->WaitReply(100), 200);
        QVERIFY2(stream.Memory() == Filled(Sample(name)), qPrintable(name));
    }
    f->Comm->Close();
    sim.closeDevice();
    QVERIFY(TranscriptBytes(transcript, "in").count(char(0x15)) >= names.size() + refused);
}

void TestFaults::stalledBlockIsCancelledAndTheNextFileGoesOn()
{
    // BIG.SCR stops halfway through its third block; the other files have
    // two blocks each. The receiver's waits add up to over 100 s: a fake
    // clock runs them, moving only while the line is quiet.
    const QString transcript = rig_.file("transcript");
    SimProcess sim({"--stall-in-block", "3", "--transcript", transcript});
    RankingServerProcess server(rig_.db(), rig_.record());
    QVERIFY(rig_.Use(sim, server));
    QuietLineClock clock(100);
    const uint64_t start = clock.NowMs();

    const Bytes missed = Sjis("アップロードを終えましたが、受信できなかったファイルがあります");
    const Session s = PressUpload(Answer::Upload, missed);
    QList<Bytes> want = SampleLog(sim.device(), Sjis("ランキングの登録に成功しました"));
    want[want.indexOf(Processing("BIG.SCR")) + 1] = ReceiveFailed();
    want[want.indexOf(Sjis("アップロードが完了しました"))] = missed;
    want[want.size() - 2] = FilesLine(7, 6, 2);
    want.last() = TallyLine(4, 0, 0, 0);
    QCOMPARE(s.log, want);
    QVERIFY(!s.boundHit);
    QStringList scores = SampleScores();
    scores.removeFirst();
    QCOMPARE(s.scores, scores);
    QList<Bytes> requests = SampleRequests(server.port(), "Taro", "t%40x", "");
    requests.removeFirst();
    QCOMPARE(server.record(), requests.join());
    // The receiver gave up with CAN CAN (ten NAKs after the stall) and the
    // handheld's shell answered 550.
    const Bytes heard = TranscriptBytes(transcript, "in");
    QCOMPARE(heard.count(char(0x18)), 2);
    QVERIFY(heard.contains("\x18\x18"));
    QVERIFY(TranscriptBytes(transcript, "out").contains("550 transfer aborted\r\n"));
    QVERIFY2(clock.NowMs() - start >= 100000, qPrintable(QString::number(clock.NowMs() - start)));
}

void TestFaults::hangupIsToldOnceAndNothingSpins()
{
    SimProcess sim({"--hangup-after-blocks", "3"});
    RankingServerProcess server(rig_.db(), rig_.record());
    QVERIFY(rig_.Use(sim, server));
    QElapsedTimer clock;
    qint64 hungUpMs = -1;
    QObject::connect(&sim.process(), &QProcess::finished, [&] { hungUpMs = clock.elapsed(); });

    const Bytes lost = sim.device() + Sjis(" との接続が切れました。ポートを閉じます。"
                                          "ケーブルを確かめて、もう一度「アップロード」を押してください。");
    clock.start();
    // The window stays open for a second after the line: it must sit still.
    const Session s = PressUpload(Answer::Upload, lost, 1000);
    const QList<Bytes> want {
        Sjis("未接続"),
        sim.device() + Sjis(" を RS-232 Serial Port デバイスとして開きました。"),
        Sjis("応答を待っています"),
        Sjis("ファイルの一覧を取得中"),
        Processing("BIG.SCR"),
        lost,
        FilesLine(7, 0, 0),
        TallyLine(0, 0, 0, 0),
    };
    // The whole log on a mismatch: the list comparison only tells the sizes.
    QVERIFY2(s.log == want, SjisToQString(s.log.join("\n")).toUtf8().constData());
    QVERIFY(!s.boundHit);
    QVERIFY(hungUpMs >= 0);
    QVERIFY2(s.endLineMs - hungUpMs < 2000, qPrintable(QString("%1 ms").arg(s.endLineMs - hungUpMs)));
    QVERIFY(!s.portOpenAtEnd);
    QCOMPARE(s.questions, 0);
    QVERIFY(s.settledMs >= 1000);
    QVERIFY2(s.settledCpu < 0.3, qPrintable(QString("%1 CPU-s in %2 ms").arg(s.settledCpu).arg(s.settledMs)));
    QCOMPARE(server.record(), Bytes());
}

void TestFaults::silentHandheldIsGivenUpAfterElevenAttempts()
{
    const QString transcript = rig_.file("transcript");
    SimProcess sim({"--silent", "--transcript", transcript});
    RankingServerProcess server(rig_.db(), rig_.record());
    QVERIFY(rig_.Use(sim, server));
    constexpr uint64_t kStepMs = 100;
    QuietLineClock clock(kStepMs);
    const uint64_t start = clock.NowMs();

    const Bytes giveUp = Sjis("WonderSwan/WonderWitch からの応答がありません。");
    const Session s = PressUpload(Answer::Upload, giveUp);
    const uint64_t took = clock.NowMs() - start;
    // Each of the eleven attempts says so; twenty reads of 100 ms each.
    QList<Bytes> want {
        Sjis("未接続"),
        sim.device() + Sjis(" を RS-232 Serial Port デバイスとして開きました。"),
    };
    for (int i = 0; i < 11; ++i)
        want.append(Sjis("応答を待っています"));
    want.append(giveUp);
    QCOMPARE(s.log, want);
    QVERIFY(!s.boundHit);
    QCOMPARE(TranscriptBytes(transcript, "in").count("stty -echo\r\n"), 11);
    // The fake clock passes each read's deadline by up to one step; the
    // line is heard out before the first greeting, a second at most.
    QVERIFY2(took >= 220 * 100 && took <= 220 * (100 + kStepMs) + TUploadForm::kQuietBoundMs,
             qPrintable(QString::number(took)));
    QVERIFY(!s.portOpenAtEnd);
    QCOMPARE(s.questions, 0);
    QVERIFY(s.shown.isEmpty());
}

void TestFaults::refusedGreetingIsLogged()
{
    SimProcess sim({"--reply-code", "500"});
    RankingServerProcess server(rig_.db(), rig_.record());
    QVERIFY(rig_.Use(sim, server));

    // The handheld's own line is the log's last; the sequence stops there
    // and the port stays open, so closing the window asks first.
    const Session s = PressUpload(Answer::Upload, "500 refused", 200);
    const QList<Bytes> want {
        Sjis("未接続"),
        sim.device() + Sjis(" を RS-232 Serial Port デバイスとして開きました。"),
        Sjis("応答を待っています"),
        "500 refused",
    };
    QCOMPARE(s.log, want);
    QVERIFY(!s.boundHit);
    QVERIFY(s.portOpenAtEnd);
    QCOMPARE(s.questions, 1);
    QVERIFY(s.shown.isEmpty());
    QCOMPARE(server.record(), Bytes());
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
