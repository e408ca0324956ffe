// The upload sequence step by step against a scripted handheld shell, with a
// fake clock so a 22-second handshake runs at once: the handshake's reads
// and attempts, the listing and its extension rule, the file loop, the
// finish, closing the window, and steps left over from an ended sequence.
//
// The port is a real pseudo-terminal: what the window sends is read from its
// other end; the shell's answers are put straight into the receive FIFO, so
// which read gets which line does not depend on thread timing.
#include "PtyPair.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "comm/SerialDevice.h"
#include "comm/posix/LowLatency.h"
#include "link/Unit2.h"
#include "platform/loop/MessagePump.h"
#include "platform/store/Paths.h"
#include "platform/text/Sjis.h"
#include "platform/loop/TickCount.h"
#include "ranking/Unit4.h"
#include "platform/loop/TestHooks.h"
#include "platform/store/TestHooks.h"
#include "FakeTickSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using Bytes = QByteArray;
using Lines = QList<Bytes>;

namespace {

// The handheld's shell: each command line the window sends gets the answer
// the test scripts for it.
class ScriptedShell {
public:
    ScriptedShell() { ::fcntl(pty.master(), F_SETFL, O_NONBLOCK); }
    PtyPair pty;
    Lines commands;
    std::function<Bytes(const Bytes &command, int nth)> answer;

    // Reads what the window sent; true when an answer was delivered.
    bool Poll()
    {
        char b[512];
        ssize_t n;
        while ((n = ::read(pty.master(), b, sizeof b)) > 0)
            in_.append(b, n);
        bool answered = false;
        qsizetype at;
        while ((at = in_.indexOf("\r\n")) >= 0) {
            const Bytes cmd = in_.left(at);
            in_.remove(0, at + 2);
            commands << cmd;
            const int nth = int(commands.count(cmd));
            const Bytes a = answer ? answer(cmd, nth) : Bytes();
            if (!a.isEmpty()) {
                UploadForm->RxFifo->Write(a.constData(), int32_t(a.size()));
                answered = true;
            }
        }
        return answered;
    }
    int Count(const Bytes &cmd) const { return int(commands.count(cmd)); }

private:
    Bytes in_;
};

bool EndsWith(const Lines &all, const Lines &tail)
{
    return all.size() >= tail.size() && all.mid(all.size() - tail.size()) == tail;
}

Bytes Repeat(const Bytes &line, int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b += line;
    return b;
}

} // namespace

class TestUploadSequence : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void handshake_data();
    void handshake();
    void silentHandheld();
    void listing_data();
    void listing();
    void finish_data();
    void finish();
    void closeWhileTalking();
    void closeDuringAStepIsAskedAtOnce();
    void closeQuestionLeavesTheLineRunning();
    void leftoverStepAfterClose();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
    void statusBarShowsTheShortName_data();
    void statusBarShowsTheShortName();
    void statusBarFitsTheShortName_data();
    void statusBarFitsTheShortName();
    void shortDeviceName_data();
    void shortDeviceName();
    void lostDeviceEndsTheChain();
    void packing();
    void lowLatencyRefusedIsTold();
    void progressOfATransfer();

private:
    // Shows the window and starts a sequence as a press of the upload
    // button does, then runs events until done() or the round limit.
    void Start();
    void RunUntil(const std::function<bool()> &done, int rounds = 20000);
    Lines LogAfterStart() const { return UploadForm->LogLines(); }

    QTemporaryDir dir_;
    FakeTickSource clock_;
    std::unique_ptr<ScriptedShell> shell_;
    int pumps_ = 0;
    std::function<void()> duringPump_;
};

void TestUploadSequence::initTestCase()
{
    SetExecutablePathForTesting(dir_.filePath("pelnor"));
    SetUserConfigDirForTesting(dir_.path());
    MenuForm = new TMenuForm;
    UploadForm = new TUploadForm;
    CommentForm = new TCommentForm;
}

void TestUploadSequence::cleanupTestCase()
{
    delete CommentForm;
    delete UploadForm;
    delete MenuForm;
}

void TestUploadSequence::init()
{
    shell_ = std::make_unique<ScriptedShell>();
    MenuForm->Config.COMPort = shell_->pty.slave();
    MenuForm->Config.AutoClose = false;
    MenuForm->Config.LowSpeed = false;
    pumps_ = 0;
    duringPump_ = nullptr;
    SetTickSourceForTesting(&clock_);
    // A wait inside a step: the shell answers what was sent; when it has
    // nothing to say, time moves on.
    SetMessagePumpForTesting([this] {
        ++pumps_;
        if (duringPump_)
            duringPump_();
        if (!shell_->Poll())
            clock_.Advance(50);
        QCoreApplication::processEvents();
    });
    UploadForm->AskToClose = nullptr;
}

void TestUploadSequence::cleanup()
{
    SetMessagePumpForTesting({});
    SetTickSourceForTesting(nullptr);
    UploadForm->AskToClose = [](const QString &) { return int(QMessageBox::Yes); };
    UploadForm->reject();
    UploadForm->hide();
    UploadForm->Comm->Close();
    QCoreApplication::processEvents();
    UploadForm->RxFifo->Seek(0x7FFFFFFF, 1);
    UploadForm->PendingLine.clear();
    shell_.reset();
}

void TestUploadSequence::Start()
{
    UploadForm->show();
    QCoreApplication::postEvent(UploadForm, new TUploadMessage(WM_UPLOAD_START, 0, 0));
    QCoreApplication::sendPostedEvents(UploadForm, TUploadMessage::TypeOf(WM_UPLOAD_START));
}

void TestUploadSequence::RunUntil(const std::function<bool()> &done, int rounds)
{
    for (int i = 0; i < rounds && !done(); ++i) {
        QCoreApplication::processEvents();
        shell_->Poll();
    }
}

void TestUploadSequence::handshake_data()
{
    QTest::addColumn<Lines>("answers"); // to the 1st, 2nd ... "stty -echo"
    QTest::addColumn<Bytes>("left");    // unread when the sequence starts, the partial line last
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<Bytes>("lastLog");
    const Bytes listing = Sjis("ファイルの一覧を取得中");
    QTest::newRow("echo, then 200") << Lines {"stty -echo\r\n200 echo off\r\n"} << Bytes() << 1 << true << listing;
    QTest::newRow("125 lines are skipped") << Lines {"125 a\r\n125 b\r\n200 ok\r\n"} << Bytes() << 1 << true << listing;
    QTest::newRow("200 as the 19th line") << Lines {Repeat("x\r\n", 18) + "200 ok\r\n"} << Bytes() << 1 << true << listing;
    QTest::newRow("200 as the 20th line is discarded")
        << Lines {Repeat("x\r\n", 19) + "200 ok\r\n", "200 ok\r\n"} << Bytes() << 2 << true << listing;
    QTest::newRow("another code: logged, chain ends, port stays open")
        << Lines {"stty -echo\r\n500 unknown command\r\n"} << Bytes() << 1 << false << Bytes("500 unknown command");
    // A shell that started late answers both greetings that waited for it.
    QTest::newRow("late shell: the second answer is not the listing's")
        << Lines {"", "200 echo off\r\n200 echo off\r\n"} << Bytes() << 2 << true << listing;
    // What an earlier session left does not answer this one's greeting.
    QTest::newRow("replies left from before are dropped")
        << Lines {"500 unknown command\r\n"} << Bytes("\n200 stale\r\n20") << 1 << false << Bytes("500 unknown command");
}

void TestUploadSequence::handshake()
{
    QFETCH(Lines, answers);
    QFETCH(Bytes, left);
    QFETCH(int, attempts);
    QFETCH(bool, listed);
    QFETCH(Bytes, lastLog);
    shell_->answer = [&](const Bytes &cmd, int nth) {
        if (cmd == "stty -echo")
            return answers.value(nth - 1);
        return Bytes();
    };
    UploadForm->RxFifo->Write(left.constData(), int32_t(left.size()));
    Start();
    RunUntil([&] { return shell_->Count("ls /ram0") > 0 || UploadForm->LogLines().endsWith(lastLog); });
    // Whatever was still to come has had its time.
    RunUntil([] { return false; }, 200);
    QCOMPARE(shell_->Count("stty -echo"), attempts);
    QCOMPARE(shell_->Count("ls /ram0") > 0, listed);
    QCOMPARE(UploadForm->LogLines().count(Sjis("応答を待っています")), attempts);
    QCOMPARE(UploadForm->LogLines().last(), lastLog);
    QVERIFY(UploadForm->Comm->IsOpen());
    if (!listed) {
        // The port stayed open: closing the window asks first.
        bool asked = false;
        UploadForm->AskToClose = [&](const QString &) { asked = true; return int(QMessageBox::No); };
        UploadForm->reject();
        QVERIFY(asked);
        QVERIFY(UploadForm->isVisible());
    }
}

void TestUploadSequence::silentHandheld()
{
    const uint64_t start = clock_.NowMs();
    Start();
    const Bytes giveUp = Sjis("WonderSwan/WonderWitch からの応答がありません。");
    RunUntil([&] { return UploadForm->LogLines().contains(giveUp); }, 200000);
    const Bytes dev = shell_->pty.slave();
    Lines want {Sjis("未接続"), dev + Sjis(" を RS-232 Serial Port デバイスとして開きました。")};
    for (int i = 0; i < 11; ++i)
        want << Sjis("応答を待っています");
    want << giveUp;
    QCOMPARE(UploadForm->LogLines(), want);
    QCOMPARE(shell_->Count("stty -echo"), 11);
    QVERIFY(!UploadForm->Comm->IsOpen());
    // The bar tells the give-up, not a wait that is over; it keeps the
    // port's settings, as after the last file.
    QCOMPARE(UploadForm->StatusBar->Panels[0].Text, QString::fromLatin1(dev.mid(5)));
    QCOMPARE(UploadForm->StatusBar->Panels[3].Text, QStringLiteral("応答がありません"));
    // 11 attempts of 20 reads that each wait a little over 100 ms.
    const uint64_t took = clock_.NowMs() - start;
    QVERIFY2(took >= 22000 && took < 40000, qPrintable(QString::number(took)));
    // Nothing more is posted, and closing asks nothing.
    bool asked = false;
    UploadForm->AskToClose = [&](const QString &) { asked = true; return int(QMessageBox::No); };
    RunUntil([] { return false; }, 100);
    QCOMPARE(shell_->Count("stty -echo"), 11);
    UploadForm->reject();
    QVERIFY(!asked);
    QVERIFY(!UploadForm->isVisible());
}

void TestUploadSequence::listing_data()
{
    QTest::addColumn<Bytes>("answer"); // to "ls /ram0"
    QTest::addColumn<Lines>("scoreFiles");
    QTest::addColumn<Lines>("logTail");
    const Bytes failed = Sjis("ファイルの取得に失敗しました。");
    const Bytes missed = Sjis("アップロードを終えましたが、受信できなかったファイルがあります");
    const Bytes tally = Sjis("ランキング登録の結果: 成功 0 件、失敗 0 件、結果不明 0 件、登録しなかったもの 0 件");
    QTest::newRow("200 at once: logged, nothing more")
        << Bytes("200 empty\r\n") << Lines {} << Lines {Sjis("ファイルの一覧を取得中"), "200 empty"};
    QTest::newRow("no score file")
        << Bytes("125 list\r\nREADME.TXT\r\n200 end\r\n") << Lines {}
        << Lines {Sjis("ファイルの一覧を取得中"), Sjis(" /ram0 からスコアファイルが見つかりませんでした。")};
    QTest::newRow("extension rule, a name listed twice")
        << Bytes("125 list\r\na.scr\r\nB.Scr\r\n.SCR\r\nA.SCR \r\nA.SCR.BAK\r\nREADME\r\nA.SC\r\n125 x.SCR\r\na.scr\r\n200 end\r\n")
        << Lines {"a.scr", "B.Scr", ".SCR", "125 x.SCR", "a.scr"}
        << Lines {Sjis("a.scr を処理中"), failed, Sjis("B.Scr を処理中"), failed, Sjis(".SCR を処理中"), failed,
                  Sjis("125 x.SCR を処理中"), failed, Sjis("a.scr を処理中"), failed, missed,
                  Sjis("ファイルの結果: 5 件中、受信 0 件 (うちスコアのないもの 0 件)、受信できなかったもの 5 件"), tally};
    QTest::newRow("a name as the first line is dropped")
        << Bytes("FIRST.SCR\r\nB.SCR\r\n200 end\r\n") << Lines {"B.SCR"}
        << Lines {Sjis("B.SCR を処理中"), failed, missed,
                  Sjis("ファイルの結果: 1 件中、受信 0 件 (うちスコアのないもの 0 件)、受信できなかったもの 1 件"), tally};
}

void TestUploadSequence::listing()
{
    QFETCH(Bytes, answer);
    QFETCH(Lines, scoreFiles);
    QFETCH(Lines, logTail);
    shell_->answer = [&](const Bytes &cmd, int) -> Bytes {
        if (cmd == "stty -echo")
            return "200 ok\r\n";
        if (cmd == "ls /ram0")
            return answer;
        if (cmd.startsWith("get "))
            return "550 no such file\r\n";
        return {};
    };
    Start();
    RunUntil([&] { return EndsWith(UploadForm->LogLines(), logTail); });
    // Whatever was still to come has had its time.
    RunUntil([] { return false; }, 200);
    QCOMPARE(UploadForm->LogLines().mid(UploadForm->LogLines().size() - logTail.size()), logTail);
    QCOMPARE(UploadForm->ScoreFiles, scoreFiles);
    Lines gets;
    for (const Bytes &c : shell_->commands)
        if (c.startsWith("get "))
            gets << c.mid(10);
    QCOMPARE(gets, scoreFiles);
    // The port stays open where the chain stopped short of the finish.
    QCOMPARE(UploadForm->Comm->IsOpen(), scoreFiles.isEmpty());
    const QString status = UploadForm->StatusBar->Panels[3].Text;
    if (scoreFiles.isEmpty())
        QCOMPARE(status, answer.startsWith("125") ? QStringLiteral("ScoreFile not found")
                                                   : QStringLiteral("ファイルの一覧を取得中"));
}

void TestUploadSequence::finish_data()
{
    QTest::addColumn<bool>("autoClose");
    QTest::addColumn<bool>("loss"); // the driver reports an overrun during the listing
    QTest::newRow("window stays") << false << false;
    // The file that could not be fetched is a failure the user must see.
    QTest::newRow("a file not fetched keeps it open despite the setting") << true << false;
    QTest::newRow("a loss: told at the end") << false << true;
}

void TestUploadSequence::finish()
{
    QFETCH(bool, autoClose);
    QFETCH(bool, loss);
    MenuForm->Config.AutoClose = autoClose;
    bool injected = false;
    duringPump_ = [&] {
        if (loss && !injected && shell_->Count("ls /ram0") == 1) {
            injected = true;
            UploadForm->CommError(UploadForm->Comm, CE_OVERRUN);
        }
    };
    shell_->answer = [](const Bytes &cmd, int) -> Bytes {
        if (cmd == "stty -echo")
            return "200 ok\r\n";
        if (cmd == "ls /ram0")
            return "125 list\r\nA.SCR\r\n200 end\r\n";
        return "550 no\r\n";
    };
    bool asked = false;
    UploadForm->AskToClose = [&](const QString &) { asked = true; return int(QMessageBox::No); };
    Start();
    const bool lost = loss;
    // The one file was not fetched: the end does not say all is done.
    const Bytes done = lost ? Sjis("アップロードを終えましたが、受信中にデータが失われました")
                            : Sjis("アップロードを終えましたが、受信できなかったファイルがあります");
    RunUntil([&] { return UploadForm->LogLines().contains(done); });
    RunUntil([] { return false; }, 50);
    const Bytes tally = Sjis("ランキング登録の結果: 成功 0 件、失敗 0 件、結果不明 0 件、登録しなかったもの 0 件");
    Lines tail {done, Sjis("ファイルの結果: 1 件中、受信 0 件 (うちスコアのないもの 0 件)、受信できなかったもの 1 件"), tally};
    if (lost)
        tail.insert(1, Sjis("受信中にデータが 1 回失われました。一覧にないファイルや受信に失敗したファイルがあれば、もう一度アップロードしてください。"));
    QCOMPARE(UploadForm->LogLines().mid(UploadForm->LogLines().size() - tail.size()), tail);
    QCOMPARE(UploadForm->LogLines().contains("Communication Error: 2"), lost);
    QVERIFY(!UploadForm->LogLines().contains(Sjis("アップロードが完了しました")) || !lost);
    QVERIFY(!UploadForm->Comm->IsOpen());
    QVERIFY(!asked);
    QVERIFY(UploadForm->isVisible());
    // The bar was not refreshed after the port closed: it still shows the
    // port's settings and the last status.
    QStringList panels;
    for (const auto &p : UploadForm->StatusBar->Panels)
        panels << p.Text;
    QCOMPARE(panels, (QStringList {QString::fromLatin1(shell_->pty.slave().mid(5)), "38400", "N-8-1", SjisToQString(done)}));
    duringPump_ = nullptr;
}

void TestUploadSequence::closeWhileTalking()
{
    // A silent handheld keeps the handshake going.
    int asked = 0;
    int answer = QMessageBox::No;
    QString question;
    UploadForm->AskToClose = [&](const QString &text) {
        ++asked;
        question = text;
        return answer;
    };
    Start();
    RunUntil([&] { return shell_->Count("stty -echo") >= 2; }, 200000);
    UploadForm->reject();
    QCOMPARE(asked, 1);
    QCOMPARE(question, QStringLiteral("現在通信を行っています。\n通信を中断して終了してよろしいか？"));
    QVERIFY(UploadForm->isVisible());
    RunUntil([&] { return shell_->Count("stty -echo") >= 3; }, 200000);
    QCOMPARE(shell_->Count("stty -echo"), 3);

    // What the shell said last is still unread when the user leaves: the
    // close leaves none of it to the next session.
    UploadForm->RxFifo->Write("200 late\r\n", 10);
    answer = QMessageBox::Yes;
    UploadForm->reject();
    QCOMPARE(asked, 2);
    QVERIFY(!UploadForm->Comm->IsOpen());
    QVERIFY(!UploadForm->isVisible());
    QCOMPARE(UploadForm->RxFifo->Available(), 0);
    const qsizetype logged = UploadForm->LogLines().size();
    RunUntil([] { return false; }, 2000);
    QCOMPARE(shell_->Count("stty -echo"), 3);
    QCOMPARE(UploadForm->LogLines().size(), logged);
}

void TestUploadSequence::closeDuringAStepIsAskedAtOnce()
{
    // The close box pressed while a line is being read: the question comes
    // inside the wait, and Yes ends the wait, the port and the window
    // without a further command.
    int pumpsAtClose = -1, pumpsAtQuestion = -1;
    duringPump_ = [&] {
        if (pumpsAtClose < 0 && shell_->Count("stty -echo") == 1 && pumps_ > 3) {
            pumpsAtClose = pumps_;
            UploadForm->reject();
        }
    };
    UploadForm->AskToClose = [&](const QString &) {
        pumpsAtQuestion = pumps_;
        return int(QMessageBox::Yes);
    };
    Start();
    RunUntil([&] { return !UploadForm->isVisible(); }, 200000);
    QVERIFY(pumpsAtClose > 0);
    QCOMPARE(pumpsAtQuestion, pumpsAtClose);
    QVERIFY(!UploadForm->Comm->IsOpen());
    QVERIFY(!UploadForm->isVisible());
    QVERIFY2(pumps_ - pumpsAtClose <= 1, qPrintable(QString::number(pumps_ - pumpsAtClose)));
    RunUntil([] { return false; }, 200);
    QCOMPARE(shell_->Count("stty -echo"), 1);
}

void TestUploadSequence::closeQuestionLeavesTheLineRunning()
{
    // The real question box: it does not hold the sequence while it is
    // shown, a second close brings the same box forward, and its Yes ends
    // the session.
    UploadForm->AskToClose = nullptr;
    int closes = 0;
    duringPump_ = [&] {
        if (closes < 2 && shell_->Count("stty -echo") == 1 && pumps_ > 3) {
            ++closes;
            UploadForm->reject();
        }
    };
    Start();
    RunUntil([&] { return closes == 2; }, 200000);
    QPointer<QMessageBox> box = UploadForm->findChild<QMessageBox *>();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(UploadForm->findChildren<QMessageBox *>().size(), 1);
    QCOMPARE(box->text(), QStringLiteral("現在通信を行っています。\n通信を中断して終了してよろしいか？"));
    // The handshake goes on behind it.
    RunUntil([&] { return shell_->Count("stty -echo") >= 3; }, 200000);
    QCOMPARE(shell_->Count("stty -echo"), 3);
    QVERIFY(UploadForm->isVisible());
    box->button(QMessageBox::Yes)->click();
    RunUntil([&] { return !UploadForm->isVisible(); }, 1000);
    QVERIFY(!UploadForm->isVisible());
    QVERIFY(!UploadForm->Comm->IsOpen());
    QVERIFY(!box || !box->isVisible());
    const int sent = shell_->Count("stty -echo");
    RunUntil([] { return false; }, 200);
    QCOMPARE(shell_->Count("stty -echo"), sent);
}

void TestUploadSequence::leftoverStepAfterClose()
{
    // A file step delivered after the port was closed: no "get", no wait,
    // no failure line.
    shell_->answer = [](const Bytes &, int) -> Bytes { return "550 no\r\n"; };
    UploadForm->ScoreFiles = {"A.SCR"};
    UploadForm->show();
    UploadForm->Comm->Close();
    const qsizetype logged = UploadForm->LogLines().size();
    TUploadMessage step(WM_UPLOAD_STEP, 0, usFetchFile);
    UploadForm->WMUploadStep(step);
    shell_->Poll();
    QCOMPARE(UploadForm->LogLines().size(), logged);
    QVERIFY(shell_->commands.isEmpty());
    QCOMPARE(pumps_, 0);
}

void TestUploadSequence::portThatCannotBeOpened_data()
{
    QTest::addColumn<Bytes>("port"); // "busy": a pseudo-terminal this test holds
    QTest::addColumn<Lines>("lines"); // after "未接続"; "%s" is the port
    const Bytes failed = Sjis("%s を開けませんでした。 (Error: ");
    QTest::newRow("missing device")
        << Bytes("/dev/pelnor-missing")
        << Lines {failed + "2)", Sjis("デバイスが見つかりません。アダプターがつながっているか、"
                                     "「設定変更」で選んだポートが合っているか確かめてください。")};
    QTest::newRow("no port chosen")
        << Bytes() << Lines {Sjis("ポートが選ばれていません。「設定変更」で COM ポートを選んでください。")};
    // The holder is this test, as /proc tells.
    QTest::newRow("busy") << Bytes("busy")
                          << Lines {failed + "5)", Sjis("%c (プロセス番号 %p) がこのデバイスを使っています。"
                                                       "そのプログラムを終了してから、もう一度試してください。")};
    // "busy N": this test and N other programs hold it; %1... are the
    // holders by process number, each "name (プロセス番号 N)".
    QTest::newRow("two holders") << Bytes("busy 1")
                                 << Lines {failed + "5)", Sjis("%1、%2 がこのデバイスを使っています。"
                                                              "それらのプログラムを終了してから、もう一度試してください。")};
    QTest::newRow("four holders") << Bytes("busy 3")
                                  << Lines {failed + "5)", Sjis("%1、%2、%3 ほかがこのデバイスを使っています。"
                                                               "それらのプログラムを終了してから、もう一度試してください。")};
    const Bytes notSerial = Sjis("%s はシリアルポートではありません。「設定変更」で、アダプターなどシリアルポートのデバイスを選んでください。");
    QTest::newRow("a file") << Bytes("file") << Lines {failed + "1)", notSerial};
    QTest::newRow("a folder") << Bytes("folder") << Lines {failed + "1)", notSerial};
}

void TestUploadSequence::portThatCannotBeOpened()
{
    QFETCH(Bytes, port);
    QFETCH(Lines, lines);
    PtyPair held;
    QTemporaryDir dir;
    int holder = -1;
    QFile comm("/proc/self/comm");
    QVERIFY(comm.open(QIODevice::ReadOnly));
    const Bytes self = comm.readAll().trimmed();
    QList<std::pair<qint64, Bytes>> holders {{QCoreApplication::applicationPid(), self}};
    std::vector<std::unique_ptr<QProcess>> others;
    if (port.startsWith("busy")) {
        QVERIFY(held.ok());
        const int more = port.mid(5).toInt();
        port = held.slave();
        holder = ::open(port.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        for (int i = 0; i < more; ++i) {
            // Another program with the device open: cat, reading it.
            auto &p = others.emplace_back(std::make_unique<QProcess>());
            p->setStandardInputFile(QString::fromLatin1(port));
            p->start("cat", {});
            QVERIFY(p->waitForStarted());
            holders.append({p->processId(), "cat"});
        }
        std::sort(holders.begin(), holders.end());
    } else if (port == "file" || port == "folder") {
        const QString path = dir.filePath("port");
        if (port == "file") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkdir(path));
        }
        port = QFile::encodeName(path);
    }
    for (Bytes &l : lines) {
        l.replace("%s", port).replace("%c", self).replace("%p", Bytes::number(QCoreApplication::applicationPid()));
        for (int i = 0; i < holders.size(); ++i)
            l.replace("%" + Bytes::number(i + 1), holders[i].second + Sjis(" (プロセス番号 ") + Bytes::number(holders[i].first) + ")");
    }
    MenuForm->Config.COMPort = port;
    bool asked = false;
    UploadForm->AskToClose = [&](const QString &) { asked = true; return int(QMessageBox::No); };
    Start();
    RunUntil([] { return false; }, 100);
    if (holder >= 0)
        ::close(holder);
    for (auto &p : others) {
        p->kill();
        p->waitForFinished();
    }
    // What failed, then what it means and what to do; a busy port says
    // nothing about rights.
    QCOMPARE(UploadForm->LogLines(), Lines {Sjis("未接続")} + lines);
    QStringList panels;
    for (const auto &p : UploadForm->StatusBar->Panels)
        panels << p.Text;
    QCOMPARE(panels, (QStringList {"---", "-----", "?-?-?", "Disconnected"}));
    UploadForm->reject();
    QVERIFY(!asked);
    QVERIFY(!UploadForm->isVisible());
}

void TestUploadSequence::statusBarShowsTheShortName_data()
{
    QTest::addColumn<QString>("name");
    // The simulator's link, as the README has the user type it.
    QTest::newRow("the simulator's link") << "handheld";
    // Stored in Shift-JIS, named in UTF-8 on the disk.
    QTest::newRow("a link with Japanese letters") << "ハンドヘルド";
}

void TestUploadSequence::statusBarShowsTheShortName()
{
    QFETCH(QString, name);
    const QString link = dir_.filePath(name);
    QFile::remove(link);
    QVERIFY(QFile::link(QString::fromLatin1(shell_->pty.slave()), link));
    MenuForm->Config.COMPort = QStringToSjis(link);
    Start();
    QVERIFY2(UploadForm->Comm->IsOpen(), qPrintable(SjisToQString(UploadForm->LogLines().join('\n'))));
    QCOMPARE(UploadForm->StatusBar->Panels[0].Text, name);
    QCOMPARE(UploadForm->StatusBar->toolTip(), link);
    UploadForm->Comm->Close();
    UploadForm->UpdateStatusBar();
    QCOMPARE(UploadForm->StatusBar->Panels[0].Text, QString("---"));
}

void TestUploadSequence::statusBarFitsTheShortName_data()
{
    QTest::addColumn<QString>("name"); // of a link to the device
    QTest::addColumn<bool>("whole");   // shown without elision
    QTest::newRow("adapter") << QStringLiteral("ttyUSB0") << true;
    QTest::newRow("stable name: as much as the bar has room for")
        << QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") << false;
}

void TestUploadSequence::statusBarFitsTheShortName()
{
    QFETCH(QString, name);
    QFETCH(bool, whole);
    const QString link = dir_.filePath(name);
    QFile::remove(link);
    QVERIFY(QFile::link(QString::fromLatin1(shell_->pty.slave()), link));
    MenuForm->Config.COMPort = QFile::encodeName(link);
    Start();
    QVERIFY(UploadForm->Comm->IsOpen());
    const TStatusBar *bar = UploadForm->StatusBar;
    QCOMPARE(bar->Panels[0].Text, name);
    QCOMPARE(bar->DrawnText(0) == name, whole);
    QVERIFY(bar->DrawnWidth(0) >= 50);
    // The other panels keep their widths and stay in the bar.
    int drawn = 0;
    for (int i = 0; i < bar->Panels.size(); ++i)
        drawn += bar->DrawnWidth(i);
    QVERIFY2(drawn <= bar->width(), qPrintable(QStringLiteral("%1 of %2").arg(drawn).arg(bar->width())));
    QCOMPARE(bar->DrawnWidth(1), 50);
    UploadForm->Comm->Close();
    UploadForm->UpdateStatusBar();
    QCOMPARE(bar->DrawnWidth(0), 50);
}

void TestUploadSequence::shortDeviceName_data()
{
    QTest::addColumn<Bytes>("path");
    QTest::addColumn<Bytes>("shortName");
    QTest::newRow("adapter") << Bytes("/dev/ttyUSB0") << Bytes("ttyUSB0");
    QTest::newRow("built-in port") << Bytes("/dev/ttyS0") << Bytes("ttyS0");
    QTest::newRow("pseudo-terminal") << Bytes("/dev/pts/3") << Bytes("pts/3");
    QTest::newRow("stable name of an unplugged adapter")
        << Bytes("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")
        << Bytes("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QTest::newRow("a link elsewhere") << Bytes("/tmp/handheld") << Bytes("handheld");
}

void TestUploadSequence::shortDeviceName()
{
    QFETCH(Bytes, path);
    QFETCH(Bytes, shortName);
    QCOMPARE(ShortDeviceName(path), shortName);
}

void TestUploadSequence::lostDeviceEndsTheChain()
{
    // Real time here: the device-lost notice comes from the port's watcher.
    SetTickSourceForTesting(nullptr);
    SetMessagePumpForTesting([this] {
        shell_->Poll();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    });
    shell_->answer = [this](const Bytes &cmd, int) -> Bytes {
        if (cmd == "stty -echo")
            return "200 ok\r\n";
        if (cmd == "ls /ram0")
            return "125 list\r\nA.SCR\r\nB.SCR\r\n200 end\r\n";
        // The cable is pulled as the first file is asked for.
        shell_->pty.closeMaster();
        return {};
    };
    Start();
    const Bytes lost = shell_->pty.slave() + Sjis(" との接続が切れました。ポートを閉じます。"
                                                  "ケーブルを確かめて、もう一度「アップロード」を押してください。");
    QTRY_VERIFY_WITH_TIMEOUT((shell_->Poll(), UploadForm->LogLines().contains(lost)), 5000);
    QTest::qWait(300);
    // The session's summary follows: neither listed file came.
    QCOMPARE(UploadForm->LogLines().mid(UploadForm->LogLines().indexOf(Sjis("A.SCR を処理中"))),
             (Lines {Sjis("A.SCR を処理中"), lost,
                     Sjis("ファイルの結果: 2 件中、受信 0 件 (うちスコアのないもの 0 件)、受信できなかったもの 2 件"),
                     Sjis("ランキング登録の結果: 成功 0 件、失敗 0 件、結果不明 0 件、登録しなかったもの 0 件")}));
    QVERIFY(!UploadForm->Comm->IsOpen());
}

void TestUploadSequence::packing()
{
    TUploadMessage m(WM_UPLOAD_STEP, 0x12345, usAwaitGreeting);
    ReadLineThen(m, usCollectNames);
    QCOMPARE(m.LParam, int32_t(usReadLine));
    QCOMPARE(uint32_t(m.WParam), (0x2345u << 16) | usCollectNames);
    // usReadLine unpacks: the return step, the counter one higher.
    shell_->answer = nullptr;
    UploadForm->show();
    UploadForm->Comm->SetDeviceName(shell_->pty.slave());
    UploadForm->Comm->Open();
    QVERIFY(UploadForm->Comm->IsOpen());
    UploadForm->WMUploadStep(m);
    QCOMPARE(m.LParam, int32_t(usCollectNames));
    QCOMPARE(m.WParam, 0x2346);
}

void TestUploadSequence::progressOfATransfer()
{
    // A file of ten blocks, one block every 30 ms: the window shows the
    // bytes so far, changing at most every 100 ms, and the total at the end.
    constexpr int kBlocks = 10;
    auto *label = UploadForm->findChild<QLabel *>("ProgressLabel");
    QVERIFY(label);
    // Hidden: the greeting the open posts finds no window and does nothing.
    UploadForm->Comm->SetDeviceName(shell_->pty.slave());
    UploadForm->Comm->Open();
    QVERIFY(UploadForm->Comm->IsOpen());
    int sent = 0;
    bool answeredGet = false, done = false;
    Bytes heard;
    QList<QPair<uint64_t, QString>> seen;
    const auto feed = [&](const Bytes &b) { UploadForm->RxFifo->Write(b.constData(), int32_t(b.size())); };
    SetMessagePumpForTesting([&] {
        char b[256];
        ssize_t n;
        while ((n = ::read(shell_->pty.master(), b, sizeof b)) > 0)
            heard.append(b, n);
        if (!answeredGet && heard.contains("get /ram0/BIG.SCR\r\n")) {
            answeredGet = true;
            heard.clear();
            feed("125 sending\r\n");
        } else if (answeredGet && !heard.isEmpty()) {
            const char last = heard.back();
            heard.clear();
            if (last == 0x15 || last == 0x06) {
                if (sent < kBlocks) {
                    Bytes block(3, 0);
                    block[0] = 0x01;
                    block[1] = char(sent + 1);
                    block[2] = char(0xFF - (sent + 1));
                    const Bytes data(128, char('a' + sent));
                    uint8_t sum = 0;
                    for (char c : data)
                        sum = uint8_t(sum + uint8_t(c));
                    feed(block + data + Bytes(1, char(sum)));
                    ++sent;
                } else if (!done) {
                    done = true;
                    feed("\x04");
                } else {
                    feed("200 done\r\n");
                }
            }
        }
        clock_.Advance(30);
        QCoreApplication::processEvents();
        if (seen.isEmpty() || seen.last().second != label->text())
            seen.append({clock_.NowMs(), label->text()});
    });
    UploadForm->FetchScoreFile("BIG.SCR");
    QCOMPARE(sent, kBlocks);
    QVERIFY2(seen.size() >= 3, qPrintable(QString::number(seen.size())));
    int lastBytes = -1, shownValues = 0;
    for (qsizetype i = 0; i + 1 < seen.size(); ++i) {
        const QString &t = seen[i].second;
        if (t.isEmpty())
            continue;
        QVERIFY2(t.startsWith(QStringLiteral("BIG.SCR を受信中… ")) && t.endsWith(QStringLiteral(" バイト")), qPrintable(t));
        const int bytes = t.section(' ', 2, 2).remove(',').toInt();
        QVERIFY(bytes >= lastBytes && bytes % 128 == 0);
        shownValues += bytes != lastBytes;
        lastBytes = bytes;
        if (i > 0 && !seen[i - 1].second.isEmpty())
            QVERIFY2(seen[i].first - seen[i - 1].first >= 100, qPrintable(t));
    }
    // Three blocks a tenth of a second: the count moved on in steps.
    QVERIFY2(shownValues >= 3, qPrintable(QString::number(shownValues)));
    QCOMPARE(label->text(), QStringLiteral("BIG.SCR: 1,280 バイトを受信しました"));
    // The status texts stay where they were.
    QVERIFY(!UploadForm->StatusBar->Panels[3].Text.contains(QStringLiteral("バイト")));
}

void TestUploadSequence::lowLatencyRefusedIsTold()
{
    // An adapter whose driver refuses low latency: the port still opens,
    // the log says so once, and the handshake goes on.
    SetSerialStructCallsForTesting({[](int, serial_struct &s) {
                                        s = serial_struct {};
                                        return 0;
                                    },
                                    [](int, const serial_struct &) { return EPERM; }});
    shell_->answer = [](const Bytes &cmd, int) -> Bytes { return cmd == "stty -echo" ? "200 ok\r\n" : Bytes(); };
    Start();
    RunUntil([&] { return shell_->Count("ls /ram0") > 0; });
    SetSerialStructCallsForTesting({});
    const Bytes dev = shell_->pty.slave();
    QCOMPARE(UploadForm->LogLines().mid(0, 4),
             (Lines {Sjis("未接続"), dev + Sjis(" を RS-232 Serial Port デバイスとして開きました。"),
                     dev + Sjis(" を低遅延モードにできませんでした (Error: 1314)。USB 変換アダプターでは転送が遅くなることがあります。"),
                     Sjis("応答を待っています")}));
}

QTEST_MAIN(TestUploadSequence)
#include "tst_upload_sequence.moc"
