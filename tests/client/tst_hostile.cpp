// Odd and hostile handhelds through the whole program: the upload button
// pressed against a scripted peer on a pseudo-terminal that never ends a
// line, floods its listing, never ends a file, leaves bytes behind, writes
// its reply without waiting for the answer to its EOT, or gives up in the
// middle of a file; and a user who closes the window during a transfer.
// Each must leave memory bounded, lose no byte, and end every file with its
// own outcome. The figures each test prints are the ones the README quotes.
#include "HostilePeer.h"
#include "SimFiles.h"
#include "UploadRig.h"

#include <QPlainTextEdit>
#include <QTextDocument>

#include <fstream>

using namespace upload_rig;

namespace {

const Bytes kDone = Sjis("アップロードが完了しました");
const Bytes kMissed = Sjis("アップロードを終えましたが、受信できなかったファイルがあります");
const Bytes kGetFailed = Sjis("ファイルの取得に失敗しました。");
const Bytes kReceiveFailed = Sjis("ファイルの受信に失敗しました。");

// The summary that closes a session's log.
Bytes Summary(int declined)
{
    return Sjis("ランキング登録の結果: 成功 0 件、失敗 0 件、結果不明 0 件、登録しなかったもの ") + Bytes::number(declined) +
           Sjis(" 件");
}
// The program's bound on a partial line and on the log it keeps.
constexpr qsizetype kLineBound = 4096;
constexpr int kLogBound = 1000;

// Resident memory of this process in MB.
double ResidentMb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A shell that greets at once (or, given greeting, answers its nth
// "stty -echo" with what that returns) and lists the given names; each
// "get" is answered by the file's handler, or 550 when it has none.
HostilePeer::Script Shell(const QList<Bytes> &names,
                          const std::function<void(HostilePeer &, const Bytes &name)> &file,
                          const std::function<Bytes(int nth)> &greeting = nullptr)
{
    return [names, file, greeting](HostilePeer &p) {
        Bytes cmd;
        int greetings = 0;
        while (p.Command(cmd)) {
            if (cmd == "stty -echo") {
                ++greetings;
                p.Write(greeting ? greeting(greetings) : Bytes("200 echo off\r\n"));
            } else if (cmd == "ls /ram0") {
                Bytes listing = "125 list\r\n";
                for (const Bytes &n : names)
                    listing += n + "\r\n";
                p.Write(listing + "200 end\r\n");
            } else if (cmd.startsWith("get /ram0/")) {
                if (file)
                    file(p, cmd.mid(10));
                else
                    p.Write("550 no such file\r\n");
            }
        }
    };
}

// An honest transfer of data, ended with EOT and the 200 line.
void Honest(HostilePeer &p, const Bytes &data)
{
    p.Write("125 sending\r\n");
    uint8_t b = 0;
    if (p.SendBlocks(data) && p.Write("\x04") && p.Byte(b))
        p.Write("200 sent\r\n");
}

Bytes Score(const char *sample) { return Sample(QString::fromLatin1(sample)); }

// The close question on screen, if any.
QMessageBox *Question()
{
    for (QMessageBox *box : UploadForm->findChildren<QMessageBox *>())
        if (box->isVisible())
            return box;
    return nullptr;
}

QString Score(const Offered &o)
{
    return QString::number(o.id) + '|' + QString::fromUtf8(o.game) + '|' + QString::number(o.score) + '|' +
           QString::fromUtf8(o.code);
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void lineThatNeverEnds();
    void listingBeyondTheFifo();
    void fileThatNeverEnds();
    void leftoverBytesBeforeTheNextFile();
    void replyLineRightAfterEot_data();
    void lateShellAnswersEveryWaitingGreeting();
    void replyLineRightAfterEot();
    void senderGivesUpInTheMiddle_data();
    void senderGivesUpInTheMiddle();
    void unfinishedFileIsNotTaken_data();
    void unfinishedFileIsNotTaken();
    void slowSenderInsideABlock();
    void closeDuringATransfer_data();
    void closeDuringATransfer();
    void logKeepsTheLatestLines();

private:
    Rig rig_;
};

void TestHostile::initTestCase()
{
    rig_.Start();
    QVERIFY(QTest::qWaitForWindowExposed(MenuForm));
}

void TestHostile::cleanupTestCase() { rig_.Stop(); }

void TestHostile::init() { rig_.Reset(); }

void TestHostile::cleanup() { rig_.ClearLine(); }

void TestHostile::lineThatNeverEnds()
{
    // 8 MB without a CR in answer to the greeting, then silence: the
    // handshake gives up as with a silent handheld.
    constexpr qsizetype kFlood = 8 * 1024 * 1024;
    HostilePeer peer([](HostilePeer &p) {
        Bytes cmd;
        if (p.Command(cmd) && cmd == "stty -echo")
            p.Write(Bytes(kFlood, 'x'));
        while (p.Command(cmd, 100)) {
        }
    });
    MenuForm->Config.COMPort = peer.device();
    QuietLineClock clock(100);
    const double before = ResidentMb();
    qsizetype longest = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { longest = std::max(longest, UploadForm->PendingLine.size()); });
    watch.start(5);
    const Session s = PressUpload(Answer::Decline, Sjis("WonderSwan/WonderWitch からの応答がありません。"));
    watch.stop();
    const double after = ResidentMb();
    qInfo("line that never ends: %lld bytes sent, longest partial line %lld, resident %.1f -> %.1f MB",
          qint64(peer.Sent()), qint64(longest), before, after);
    QVERIFY(!s.boundHit);
    QCOMPARE(peer.Sent(), qint64(kFlood));
    QVERIFY2(longest <= kLineBound, qPrintable(QString::number(longest)));
    QCOMPARE(UploadForm->PendingLine.capacity(), 0);
    QCOMPARE(s.log.count(Sjis("受信した行が 4096 バイトを超えたため、超えた分を捨てます。")), 1);
}

void TestHostile::listingBeyondTheFifo()
{
    // Names of 250 bytes, 100 KB of listing in one write: more than the
    // receive FIFO holds. Every name is fetched, each exactly as listed.
    QList<Bytes> names;
    for (int i = 0; i < 400; ++i)
        names << Bytes::number(i).rightJustified(246, 'N') + ".SCR";
    HostilePeer peer(Shell(names, nullptr));
    MenuForm->Config.COMPort = peer.device();
    QuietLineClock clock(10);
    const Session s = PressUpload(Answer::Decline, kMissed);
    QList<Bytes> gets;
    for (const Bytes &l : peer.Heard().split('\n'))
        if (l.startsWith("get /ram0/"))
            gets << l.mid(10).chopped(1);
    qInfo("listing beyond the FIFO: %lld of %lld names fetched", qint64(gets.size()), qint64(names.size()));
    QVERIFY(!s.boundHit);
    QCOMPARE(gets, names);
    QCOMPARE(UploadForm->ScoreFiles, names);
    QCOMPARE(s.log.count(kGetFailed), names.size());
    // Not one file came: the end says so, and the summary counts them.
    QVERIFY(!s.log.contains(kDone));
    QCOMPARE(s.log.mid(s.log.size() - 3), (QList<Bytes> {kMissed, FilesLine(400, 0, 0), Summary(0)}));
}

void TestHostile::fileThatNeverEnds()
{
    // Valid blocks for ever, without waiting for the answers; the sender
    // stops only when it hears CAN CAN (or after 2 MiB, so that a receiver
    // without a bound still ends).
    constexpr qint64 kCap = 2 * 1024 * 1024;
    std::atomic<qint64> sentAtCancel {-1};
    HostilePeer peer(Shell({"ENDLESS.SCR"}, [&](HostilePeer &p, const Bytes &) {
        p.Write("125 sending\r\n");
        uint8_t b = 0;
        while (p.Byte(b) && b != 0x15) {
        }
        const qint64 start = p.Sent();
        Bytes heard;
        for (int n = 1; p.Sent() - start < kCap && !p.Stopping(); ++n) {
            p.Write(HostilePeer::Block(n, Bytes(128, char('A' + n % 26))));
            heard += p.Drain();
            if (heard.contains("\x18\x18")) {
                sentAtCancel = p.Sent() - start;
                p.Write("\r\n550 transfer aborted\r\n");
                return;
            }
        }
        p.Write("\x04");
        p.Write("200 sent\r\n");
    }));
    MenuForm->Config.COMPort = peer.device();
    QuietLineClock clock(100);
    const double before = ResidentMb();
    const Session s = PressUpload(Answer::Decline, kMissed);
    qInfo("file that never ends: cancelled after %lld bytes sent, resident %.1f -> %.1f MB", qint64(sentAtCancel),
          before, ResidentMb());
    QVERIFY(!s.boundHit);
    QVERIFY(sentAtCancel > 0);
    // 1 MiB of data as blocks, and what the terminal and the FIFO held.
    QVERIFY2(sentAtCancel < 1024 * 1024 * 132 / 128 + 256 * 1024, qPrintable(QString::number(sentAtCancel)));
    const qsizetype at = s.log.indexOf(Processing("ENDLESS.SCR"));
    QVERIFY(at >= 0);
    // Blocks still on their way after the cancel may come as one long line.
    QList<Bytes> after = s.log.mid(at + 1);
    after.removeAll(Sjis("受信した行が 4096 バイトを超えたため、超えた分を捨てます。"));
    QCOMPARE(after.join('|'),
             (QList<Bytes> {Sjis("ENDLESS.SCR が 1048576 バイトを超えたため、受信を中止しました。"), kReceiveFailed, kMissed,
                            FilesLine(1, 0, 0), Summary(0)})
                 .join('|'));
}

void TestHostile::leftoverBytesBeforeTheNextFile()
{
    // After its first file's 200 line the peer leaves block bytes without a
    // CR; the second file is sent honestly and must arrive.
    HostilePeer peer(Shell({"PUZZLE.SCR", "RACER.SCR"}, [](HostilePeer &p, const Bytes &name) {
        Honest(p, Score(name.constData()));
        if (name == "PUZZLE.SCR")
            p.Write(HostilePeer::Block(1, Bytes(128, 'z')).left(60));
    }));
    MenuForm->Config.COMPort = peer.device();
    QuietLineClock clock(100);
    const Session s = PressUpload(Answer::Decline, kDone);
    QVERIFY(!s.boundHit);
    QCOMPARE(s.scores, (QStringList {Score(kOffered[1]), Score(kOffered[3])}));
    QVERIFY(!s.log.contains(kGetFailed));
    QVERIFY(!s.log.contains(kReceiveFailed));
}

void TestHostile::replyLineRightAfterEot_data()
{
    QTest::addColumn<Bytes>("after");
    QTest::newRow("the reply at once") << Bytes("200 sent\r\n");
    QTest::newRow("a line end, then the reply") << Bytes("\r\n200 sent\r\n");
}

void TestHostile::lateShellAnswersEveryWaitingGreeting()
{
    // The shell starts while the second greeting waits and answers both:
    // the second answer must not be taken for the listing's, and the
    // session goes on to its file.
    HostilePeer peer(Shell({"PUZZLE.SCR"}, [](HostilePeer &p, const Bytes &name) { Honest(p, Score(name.constData())); },
                           [](int nth) { return nth == 2 ? Bytes("200 echo off\r\n200 echo off\r\n") : Bytes(); }));
    MenuForm->Config.COMPort = peer.device();
    QuietLineClock clock(100);
    const Session s = PressUpload(Answer::Decline, kDone);
    QVERIFY(!s.boundHit);
    QCOMPARE(s.log.count(Sjis("応答を待っています")), 2);
    QVERIFY(!s.log.contains("200 echo off"));
    QCOMPARE(s.scores, QStringList {Score(kOffered[1])});
    QCOMPARE(s.log.mid(s.log.size() - 3), (QList<Bytes> {kDone, FilesLine(1, 1, 0), Summary(1)}));
}

void TestHostile::replyLineRightAfterEot()
{
    // A sender that writes its reply line right behind its EOT, without
    // waiting for the ACK: the file succeeds.
    QFETCH(Bytes, after);
    HostilePeer peer(Shell({"PUZZLE.SCR"}, [after](HostilePeer &p, const Bytes &name) {
        p.Write("125 sending\r\n");
        if (p.SendBlocks(Score(name.constData())))
            p.Write("\x04" + after);
    }));
    MenuForm->Config.COMPort = peer.device();
    QuietLineClock clock(100);
    const uint64_t start = clock.NowMs();
    const Session s = PressUpload(Answer::Decline, kDone);
    qInfo("reply right after EOT: session over after %.1f s on the line's clock", (clock.NowMs() - start) / 1000.0);
    QVERIFY(!s.boundHit);
    QCOMPARE(s.scores, QStringList {Score(kOffered[1])});
    QVERIFY(!s.log.contains(kReceiveFailed));
}

void TestHostile::senderGivesUpInTheMiddle_data()
{
    QTest::addColumn<Bytes>("cancel"); // what follows two good blocks
    QTest::addColumn<double>("within"); // seconds on the line's clock
    QTest::addColumn<bool>("inBlock");  // the block that fell silent gets a NAK
    const Bytes partial = HostilePeer::Block(3, Score("BIG.SCR").mid(256, 128)).left(60);
    const Bytes failed = "550 transfer cancelled\r\n";
    QTest::newRow("after two blocks") << "\x18\x18" + failed << 10.0 << false;
    QTest::newRow("inside the third block") << partial + "\x18\x18" + failed << 10.0 << true;
    QTest::newRow("right after the third block's SOH") << "\x01\x18\x18" + failed << 10.0 << true;
    // No failure line: the reply is waited for to its bound.
    QTest::newRow("inside the third block, lrzsz's cancel")
        << partial + Bytes(10, '\x18') + Bytes(10, '\x08') << 10.0 + TUploadForm::kWaitReplyBoundMs / 1000.0 << true;
}

void TestHostile::senderGivesUpInTheMiddle()
{
    // The first file's sender cancels after two blocks with CAN CAN and its
    // failure line; the receiver must not wait out its block waits.
    QFETCH(Bytes, cancel);
    QFETCH(double, within);
    QFETCH(bool, inBlock);
    HostilePeer peer(Shell({"BIG.SCR", "PUZZLE.SCR"}, [cancel, inBlock](HostilePeer &p, const Bytes &name) {
        if (name == "PUZZLE.SCR") {
            Honest(p, Score("PUZZLE.SCR"));
            return;
        }
        p.Write("125 sending\r\n");
        uint8_t nak = 0;
        if (p.SendBlocks(Score("BIG.SCR").left(256)) && p.Write(cancel) && inBlock)
            p.Byte(nak); // not part of the next command
    }));
    MenuForm->Config.COMPort = peer.device();
    QuietLineClock clock(100);
    const uint64_t start = clock.NowMs();
    const Session s = PressUpload(Answer::Decline, kMissed);
    const double took = (clock.NowMs() - start) / 1000.0;
    qInfo("sender gives up in the middle: session over after %.1f s on the line's clock", took);
    QVERIFY(!s.boundHit);
    const qsizetype at = s.log.indexOf(Processing("BIG.SCR"));
    QVERIFY(at >= 0);
    QCOMPARE(s.log.value(at + 1), kReceiveFailed);
    QCOMPARE(s.scores, QStringList {Score(kOffered[1])});
    QVERIFY2(took < within, qPrintable(QString::number(took)));
}

void TestHostile::unfinishedFileIsNotTaken_data()
{
    // BIG.SCR's first two blocks hold its ID, score and code: taken as a
    // file, they would offer a score.
    QTest::addColumn<bool>("senderCancels");
    QTest::newRow("the sender cancels after two blocks") << true;
    QTest::newRow("a block past the next after two") << false;
}

void TestHostile::unfinishedFileIsNotTaken()
{
    // The transfer ends without its EOT, and the shell still says 200: the
    // file failed, and the next one is fetched in step.
    QFETCH(bool, senderCancels);
    HostilePeer peer(Shell({"BIG.SCR", "PUZZLE.SCR"}, [senderCancels](HostilePeer &p, const Bytes &name) {
        if (name == "PUZZLE.SCR") {
            Honest(p, Score("PUZZLE.SCR"));
            return;
        }
        p.Write("125 sending\r\n");
        const Bytes big = Score("BIG.SCR");
        if (!p.SendBlocks(big.left(256)))
            return;
        uint8_t b = 0;
        if (senderCancels) {
            p.Write("\x18\x18");
        } else {
            p.Write(HostilePeer::Block(4, big.mid(384, 128)));
            for (int cans = 0; cans < 2 && p.Byte(b);)
                cans += b == 0x18;
        }
        p.Write("200 sent\r\n");
    }));
    MenuForm->Config.COMPort = peer.device();
    QuietLineClock clock(100);
    const Session s = PressUpload(Answer::Decline, kMissed);
    QVERIFY(!s.boundHit);
    const qsizetype at = s.log.indexOf(Processing("BIG.SCR"));
    QVERIFY(at >= 0);
    QCOMPARE(s.log.value(at + 1), kReceiveFailed);
    QCOMPARE(s.scores, QStringList {Score(kOffered[1])});
    QCOMPARE(s.log.mid(s.log.size() - 3), (QList<Bytes> {kMissed, FilesLine(2, 1, 0), Summary(1)}));
}

void TestHostile::slowSenderInsideABlock()
{
    // A sender that trickles the middle of each block, five bytes every
    // 20 ms. The driver holds those back, since the receiver waits for the
    // whole rest and the line never falls quiet for the hold: they must
    // count as heard before the silence inside the block is judged, or
    // every block is refused while its bytes wait. Every wait here runs to
    // its bound (100 ms, or until input comes) and, when nothing came,
    // moves the clock 1.1 s on, past the second a block may fall silent.
    QuietLineClock clock(1100, QuietLineClock::Wait::ToBound, 100);
    HostilePeer peer(Shell({"PUZZLE.SCR"}, [](HostilePeer &p, const Bytes &name) {
        p.Write("125 sending\r\n");
        const Bytes data = Score(name.constData());
        uint8_t b = 0;
        do {
            if (!p.Byte(b))
                return;
        } while (b != 0x15);
        for (int i = 0; i * 128 < data.size();) {
            const Bytes block = HostilePeer::Block(i + 1, data.mid(i * 128, 128));
            p.Write(block.left(33));
            for (int at = 33; at < 83; at += 5) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                p.Write(block.mid(at, 5));
            }
            p.Write(block.mid(83));
            if (!p.Byte(b) || b == 0x18)
                return;
            if (b == 0x06)
                ++i;
        }
        if (p.Write("\x04") && p.Byte(b))
            p.Write("200 sent\r\n");
    }));
    MenuForm->Config.COMPort = peer.device();
    const Session s = PressUpload(Answer::Decline, kDone);
    QVERIFY(!s.boundHit);
    QCOMPARE(s.scores, QStringList {Score(kOffered[1])});
    QVERIFY(!s.log.contains(kReceiveFailed));
    // The opening NAK only: every block was taken at its first copy.
    QCOMPARE(peer.Heard().count('\x15'), 1);
}

void TestHostile::closeDuringATransfer_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("afterTheFile"); // answered once the file is in, not during its transfer
    QTest::newRow("yes: the transfer ends, the window closes") << int(QMessageBox::Yes) << false;
    QTest::newRow("no: the session goes on") << int(QMessageBox::No) << false;
    QTest::newRow("no, once the file is in: its score waits behind the question") << int(QMessageBox::No) << true;
}

void TestHostile::closeDuringATransfer()
{
    // The close box pressed while BIG.SCR (321 blocks) comes in at a paced
    // line speed. The question is in front at once, the receiver keeps
    // answering blocks while it is shown, and the answer takes effect.
    QFETCH(int, answer);
    QFETCH(bool, afterTheFile);
    const QString transcript = rig_.file("transcript");
    SimProcess sim({"--pace", "115200", "--transcript", transcript});
    RankingServerProcess server(rig_.db(), rig_.record());
    QVERIFY(rig_.Use(sim, server));
    UploadForm->AskToClose = nullptr;
    int shown = 0;
    int64_t blocksAtQuestion = -1, blocksAtAnswer = -1;
    bool questionInFront = false;
    bool dialogBehindQuestion = false;
    QElapsedTimer sinceIn; // since the whole file arrived
    QElapsedTimer sinceAnswer;
    qint64 goneMs = -1;
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
        dialogBehindQuestion = dialogBehindQuestion || (Question() && CommentForm->isVisible());
        if (CommentForm->isVisible()) {
            ++shown;
            CommentForm->NextBtn->click();
            return;
        }
        QMessageBox *box = Question();
        if (blocksAtQuestion < 0 && UploadForm->LogLines().contains(Processing("BIG.SCR")) &&
            UploadForm->Xmodem.XmLastBlock >= 20) {
            blocksAtQuestion = UploadForm->Xmodem.XmLastBlock;
            UploadForm->reject();
            UploadForm->reject(); // a second close brings the same question forward
            box = Question();
            questionInFront = box && UploadForm->findChildren<QMessageBox *>().size() == 1;
            return;
        }
        if (box && afterTheFile && !UploadForm->Xmodem.XmReceiving && UploadForm->Xmodem.XmLastBlock == 321 &&
            !sinceIn.isValid())
            sinceIn.start();
        const bool due = afterTheFile ? sinceIn.isValid() && sinceIn.elapsed() > 300
                                      : UploadForm->Xmodem.XmLastBlock >= blocksAtQuestion + 40;
        if (box && blocksAtAnswer < 0 && due) {
            blocksAtAnswer = UploadForm->Xmodem.XmLastBlock;
            sinceAnswer.start();
            box->button(QMessageBox::StandardButton(answer))->click();
            return;
        }
        if (blocksAtAnswer >= 0 && goneMs < 0 && !UploadForm->isVisible())
            goneMs = sinceAnswer.elapsed();
        if (answer == QMessageBox::No && UploadForm->LogLines().contains(kDone)) {
            UploadForm->reject();
        } else if (sinceAnswer.isValid() && sinceAnswer.elapsed() > kSessionBoundMs) {
            UploadForm->Comm->Close();
            UploadForm->reject();
        }
    });
    user.start();
    UploadForm->Xmodem.XmLastBlock = 0; // what an earlier transfer left
    MenuForm->UpBtn->click();
    if (goneMs < 0)
        goneMs = sinceAnswer.elapsed();
    user.stop();
    QVERIFY(!dialogBehindQuestion);
    qInfo("close during a transfer: question at block %lld, answered at block %lld, window gone %lld ms after the answer",
          qint64(blocksAtQuestion), qint64(blocksAtAnswer), goneMs);
    QVERIFY(questionInFront);
    // The receiver went on answering blocks while the question was shown.
    QVERIFY(blocksAtAnswer >= blocksAtQuestion + 40);
    QVERIFY(!UploadForm->isVisible());
    QVERIFY(!UploadForm->Comm->IsOpen());
    const QList<Bytes> log = UploadForm->LogLines();
    if (answer == QMessageBox::Yes) {
        QVERIFY2(goneMs < 1000, qPrintable(QString::number(goneMs)));
        // The cancel reached the handheld, and nothing followed it.
        Bytes heard;
        QTRY_VERIFY_WITH_TIMEOUT((heard = TranscriptBytes(transcript, "in")).contains("\x18\x18"), 5000);
        QVERIFY2(heard.endsWith("\x18\x18"), heard.right(8).toHex().constData());
        QCOMPARE(shown, 0);
        QCOMPARE(log.last(), Processing("BIG.SCR"));
    } else {
        QVERIFY(!TranscriptBytes(transcript, "in").contains("\x18"));
        QCOMPARE(shown, 5);
        QCOMPARE(log.mid(log.size() - 3), (QList<Bytes> {kDone, FilesLine(7, 7, 2), Summary(5)}));
    }
}

void TestHostile::logKeepsTheLatestLines()
{
    // 2,500 lines of 1,000 bytes (what thousands of long names would log):
    // the window keeps the latest, at a bound no real session reaches.
    UploadForm->LogV->clear();
    const double before = ResidentMb();
    for (int i = 0; i < 2500; ++i)
        UploadForm->Log(Bytes::number(i) + Bytes(1000, 'n'));
    const double after = ResidentMb();
    qInfo("log of 2500 long lines: resident %.1f -> %.1f MB", before, after);
    const QList<Bytes> &kept = UploadForm->LogLines();
    QVERIFY2(kept.size() <= kLogBound, qPrintable(QString::number(kept.size())));
    QVERIFY(UploadForm->LogV->document()->blockCount() <= kLogBound);
    QCOMPARE(kept.last(), Bytes::number(2499) + Bytes(1000, 'n'));
    QVERIFY(UploadForm->LogV->toPlainText().endsWith(QString::number(2499) + QString(1000, 'n')));
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
