#pragma once
// The whole program in one process, for the tests that press the upload
// button: the four windows as the program creates them, pointed at the
// handheld simulator on a pseudo-terminal and the local ranking server on
// loopback, and a "user" who answers the confirmation dialog. What the
// sample /ram0 must give: the log, the dialog's contents, the requests.
#include "RankingServerProcess.h"
#include "SimProcess.h"
#include "app/Globals.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/loop/MessagePump.h"
#include "platform/store/Paths.h"
#include "platform/text/Sjis.h"
#include "platform/ui/SpeedButton.h"
#include "platform/loop/TickCount.h"
#include "ranking/Unit4.h"
#include "CpuTime.h"
#include "platform/loop/TestHooks.h"
#include "platform/store/TestHooks.h"
#include "FakeTickSource.h"
#include "DestroyForms.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>

#include <algorithm>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace upload_rig {

using Bytes = QByteArray;

// Every bound here is far above what a run takes; hitting one is a failure.
constexpr int kSessionBoundMs = 20000;
constexpr int kUserPollMs = 20;

// The requests of a record, one entry each.
inline QList<Bytes> Requests(const Bytes &record)
{
    static const Bytes start = "POST /~orvik/witch/ranking.cgi HTTP/1.0\r\n";
    QList<Bytes> out;
    qsizetype at = record.indexOf(start);
    if (at != 0 && !record.isEmpty())
        out.append(record.left(at)); // whatever came before is shown too
    while (at >= 0) {
        const qsizetype next = record.indexOf(start, at + 1);
        out.append(record.mid(at, next < 0 ? -1 : next - at));
        at = next;
    }
    return out;
}

enum class Answer { Upload, Decline };

// What one press of the upload button led to.
struct Session {
    QList<Bytes> log;          // the upload log when the window closed
    QStringList shown;         // "game|score|name" of each showing of the dialog
    QStringList scores;        // "ID|GameName|Score|Code" the dialog was given, each showing
    int questions = 0;         // close confirmations asked
    bool boundHit = false;
    bool portOpenAtEnd = true; // when the end line had been seen
    qint64 endLineMs = -1;     // from the press to the end line first seen
    double settledCpu = -1;    // CPU seconds of the process while the log stayed still
    qint64 settledMs = -1;     // over this long
    bool closedItself = false; // the window closed before the user closed it
};

// Presses "アップロード" on the main window and plays the user: answers each
// showing of the confirmation dialog once, and closes the upload window
// once endLine is in the log and the log has stayed as it is for settleMs.
// At the bound the port is shut as well, so that even a step stuck in a
// wait ends and the window can close: the test fails, it does not hang.
inline Session PressUpload(Answer answer, const Bytes &endLine, int settleMs = 0)
{
    Session s;
    bool answered = false;
    bool userClosed = false;
    QElapsedTimer clock;
    QElapsedTimer still; // since the log last changed
    double stillCpu = 0;
    qsizetype lines = -1;
    clock.start();
    UploadForm->AskToClose = [&s](const QString &) {
        ++s.questions;
        return int(QMessageBox::Yes);
    };
    const QMetaObject::Connection reset =
        QObject::connect(CommentForm, &QDialog::finished, [&answered] { answered = false; });
    QTimer user;
    user.setInterval(kUserPollMs);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (CommentForm->isVisible() && !answered) {
            answered = true;
            const TScoreFile &f = CommentForm->ScoreFile;
            s.scores.append(QString::number(f.ID) + '|' + SjisToQString(f.GameName) + '|' +
                            QString::number(f.Score) + '|' + SjisToQString(f.Code));
            s.shown.append(CommentForm->GameEdit->text() + '|' + CommentForm->ScoreEdit->text() + '|' +
                           CommentForm->NameEdit->text());
            (answer == Answer::Upload ? CommentForm->UploadBtn : CommentForm->NextBtn)->click();
            return;
        }
        if (!UploadForm->isVisible() || s.boundHit)
            return;
        const QList<Bytes> &log = UploadForm->LogLines();
        if (log.size() != lines) {
            lines = log.size();
            still.start();
            stillCpu = CpuSeconds();
        }
        if (s.endLineMs < 0 && log.contains(endLine))
            s.endLineMs = clock.elapsed();
        if (clock.elapsed() > kSessionBoundMs) {
            s.boundHit = true;
            if (CommentForm->isVisible())
                CommentForm->reject();
            UploadForm->Comm->Close();
            userClosed = true;
            UploadForm->reject();
        } else if (s.endLineMs >= 0 && still.elapsed() >= settleMs) {
            s.settledMs = still.elapsed();
            s.settledCpu = CpuSeconds() - stillCpu;
            s.portOpenAtEnd = UploadForm->Comm->IsOpen();
            userClosed = true;
            UploadForm->reject();
        }
    });
    user.start();
    MenuForm->UpBtn->click();
    user.stop();
    QObject::disconnect(reset);
    UploadForm->AskToClose = nullptr;
    s.log = UploadForm->LogLines();
    s.closedItself = !userClosed;
    return s;
}

// The sample files that name a game, in the order the handheld lists them,
// with the dialog's text for each.
struct Offered {
    const char *file;
    const char *game;   // as the dialog shows it
    const char *fields; // the request body's fixed parts around the user's
    int32_t id;
    int32_t score;
    const char *code;
};
inline const Offered kOffered[] = {
    {"BIG.SCR", "Marathon", "game=5|score=99999&code=LONG", 5, 99999, "LONG"},
    {"PUZZLE.SCR", "Puzzle", "game=12|score=980&code=AB12", 12, 980, "AB12"},
    {"QUOTES.SCR", "Tetra, Deluxe Edition", "game=21|score=45000&code=K%2C1+2", 21, 45000, "K,1 2"},
    {"RACER.SCR", "スピードレーサー", "game=7|score=123450&code=Z9Y8X7", 7, 123450, "Z9Y8X7"},
    {"lower.scr", "Lower Case", "game=3|score=50&code=lc", 3, 50, "lc"},
};

inline Bytes Processing(const char *name) { return Bytes(name) + Sjis(" を処理中"); }

// The summary's first line: what became of the listed files.
inline Bytes FilesLine(int listed, int received, int noScore)
{
    return Sjis("ファイルの結果: ") + Bytes::number(listed) + Sjis(" 件中、受信 ") + Bytes::number(received) +
           Sjis(" 件 (うちスコアのないもの ") + Bytes::number(noScore) + Sjis(" 件)、受信できなかったもの ") +
           Bytes::number(listed - received) + Sjis(" 件");
}

// The log's last line: how the offered scores ended.
inline Bytes TallyLine(int registered, int failed, int unknown, int declined)
{
    return Sjis("ランキング登録の結果: 成功 ") + Bytes::number(registered) + Sjis(" 件、失敗 ") + Bytes::number(failed) +
           Sjis(" 件、結果不明 ") + Bytes::number(unknown) + Sjis(" 件、登録しなかったもの ") + Bytes::number(declined) +
           Sjis(" 件");
}

// The log of a whole sequence over the sample /ram0, each offered score
// ending with `outcome`.
inline QList<Bytes> SampleLog(const Bytes &device, const Bytes &outcome)
{
    const bool registered = outcome == Sjis("ランキングの登録に成功しました");
    return {
        Sjis("未接続"),
        device + Sjis(" を RS-232 Serial Port デバイスとして開きました。"),
        Sjis("応答を待っています"),
        Sjis("ファイルの一覧を取得中"),
        Processing("BIG.SCR"), outcome,
        Processing("BROKEN.SCR"), Bytes("BROKEN.SCR") + Sjis(" は形式が異なります"),
        Processing("PUZZLE.SCR"), outcome,
        Processing("QUOTES.SCR"), outcome,
        Processing("RACER.SCR"), outcome,
        Processing("ZERO.SCR"), Bytes("ZERO.SCR") + Sjis(" には登録するスコアがありません (ゲーム ID 0)"),
        Processing("lower.scr"), outcome,
        Sjis("アップロードが完了しました"),
        FilesLine(7, 7, 2),
        registered ? TallyLine(5, 0, 0, 0) : TallyLine(0, 0, 0, 5),
    };
}

// The request for each offered sample, built by hand: the user's fields
// given already encoded.
inline QList<Bytes> SampleRequests(quint16 port, const Bytes &name, const Bytes &mail, const Bytes &comment)
{
    QList<Bytes> out;
    for (const Offered &o : kOffered) {
        const QList<Bytes> parts = Bytes(o.fields).split('|');
        const Bytes body = parts[0] + "&name=" + name + "&mail=" + mail + "&" + parts[1] + "&comment=" + comment;
        out.append("POST /~orvik/witch/ranking.cgi HTTP/1.0\r\n"
                   "User-Agent: Bramblecount/1.0 [ja] (Win32)\r\n"
                   "Host: 127.0.0.1:" + Bytes::number(port) + "\r\n"
                   "Content-type: application/x-www-form-urlencoded\r\n"
                   "Content-length: " + Bytes::number(body.size()) + "\r\n"
                   "\r\n" + body + "\n");
    }
    return out;
}

inline QStringList SampleShowings(const QString &name)
{
    QStringList out;
    for (const Offered &o : kOffered)
        out.append(QString::fromUtf8(o.game) + '|' + QString::number(o.score) + '|' + name);
    return out;
}

// What the dialog was given for each offered sample.
inline QStringList SampleScores()
{
    QStringList out;
    for (const Offered &o : kOffered)
        out.append(QString::number(o.id) + '|' + QString::fromUtf8(o.game) + '|' + QString::number(o.score) + '|' +
                   QString::fromUtf8(o.code));
    return out;
}

// The program's windows with their settings in a folder of their own, a
// fresh folder for each test's server files, and the settings pointed at a
// simulator and a server.
class Rig {
public:
    void Start()
    {
        SetExecutablePathForTesting(home_.filePath("pelnor"));
        SetUserConfigDirForTesting(home_.path());
        CreateForms();
        ShowMainWindow();
    }
    void Stop()
    {
        DestroyForms();
        SetExecutablePathForTesting({});
        SetUserConfigDirForTesting({});
    }
    // Before each test: a fresh folder, the user's usual settings.
    void Reset()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        TConfig &c = MenuForm->Config;
        c.Name = "Taro";
        c.EMail = "t@x";
        c.Comment = "";
        c.LowSpeed = false;
        c.AutoClose = false;
    }
    // After a test that used the window's line directly: port closed,
    // nothing left to read.
    void ClearLine()
    {
        UploadForm->Comm->Close();
        UploadForm->RxFifo->Seek(0x7FFFFFFF, 1);
        UploadForm->PendingLine.clear();
    }
    // False when either did not start.
    bool Use(const SimProcess &sim, const RankingServerProcess &server)
    {
        MenuForm->Config.COMPort = sim.device();
        MenuForm->Config.RankingServer = "127.0.0.1:" + Bytes::number(server.port());
        return !sim.device().isEmpty() && server.port() != 0;
    }
    QString db() const { return dir_->filePath("ranking.db"); }
    QString record() const { return dir_->filePath("requests.raw"); }
    QString file(const QString &name) const { return dir_->filePath(name); }

private:
    QTemporaryDir home_;
    std::unique_ptr<QTemporaryDir> dir_;
};

// A fake clock that moves on only while nothing arrives: every wait of the
// program runs the real events (serial batches, sockets, the user's timer)
// for up to a couple of milliseconds, and when the receive FIFO is still
// empty afterwards, the clock jumps stepMs. Waits of minutes run in seconds
// while a line that talks is still heard at once.
//
// With Wait::ToBound a wait lasts until input reaches the FIFO or
// realWaitMs pass (other events do not end it), so a deadline passes while
// bytes the driver holds back wait unseen, as it would in a real wait that
// sleeps until its deadline. A transfer's own wait for input runs in place
// of the dispatcher's.
class QuietLineClock {
public:
    enum class Wait { AnyEvent, ToBound };
    explicit QuietLineClock(uint64_t stepMs, Wait wait = Wait::AnyEvent, int realWaitMs = 2) : step_(stepMs)
    {
        SetTickSourceForTesting(&clock_);
        SetMessagePumpForTesting([this, wait, realWaitMs] {
            QElapsedTimer waited;
            waited.start();
            for (;;) {
                if (wait == Wait::ToBound && (UploadForm->RxFifo->Available() > 0 || waited.elapsed() >= realWaitMs))
                    break;
                const int left = int(std::max<qint64>(1, realWaitMs - waited.elapsed()));
                // A transfer waits for its input itself: it comes through
                // that wait, not as an event.
                if (WaitTransferInputForTesting(left)) {
                    QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
                } else {
                    QTimer bound;
                    bound.setSingleShot(true);
                    bound.setTimerType(Qt::PreciseTimer);
                    bound.start(left);
                    QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents |
                                                                              QEventLoop::WaitForMoreEvents);
                }
                if (wait == Wait::AnyEvent)
                    break;
            }
            if (UploadForm->RxFifo->Available() == 0)
                clock_.Advance(step_);
        });
    }
    ~QuietLineClock()
    {
        SetMessagePumpForTesting({});
        SetTickSourceForTesting(nullptr);
    }
    QuietLineClock(const QuietLineClock &) = delete;
    QuietLineClock &operator=(const QuietLineClock &) = delete;
    uint64_t NowMs() { return clock_.NowMs(); }

private:
    FakeTickSource clock_;
    uint64_t step_;
};

} // namespace upload_rig
