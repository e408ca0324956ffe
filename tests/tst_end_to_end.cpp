// The whole program in one process: the four windows as the program creates
// them, the handheld simulator on a pseudo-terminal and the local ranking
// server on loopback. The upload button is pressed and a "user" answers the
// confirmation dialog; the upload log and the requests the server received
// are compared byte for byte.
#include "RankingServerProcess.h"
#include "SimProcess.h"
#include "app/Globals.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "link/Sjis.h"
#include "link/Unit2.h"
#include "platform/Paths.h"
#include "platform/SpeedButton.h"
#include "ranking/Unit4.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Bytes = QByteArray;

namespace {
// Every bound here is far above what a run takes; hitting one is a failure.
constexpr int kSessionBoundMs = 20000;
constexpr int kUserPollMs = 20;
// How long the log must stay as it is after the cable was pulled.
constexpr int kSettleMs = 300;

// The requests of a record, one entry each.
QList<Bytes> Requests(const Bytes &record)
{
    static const Bytes start = "POST /~orvik/witch/ranking.cgi HTTP/1.0\n";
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
    int questions = 0;         // close confirmations asked
    bool boundHit = false;
    bool portOpenAtEnd = true; // when the end line had been seen
};

// Presses "アップロード" on the main window and plays the user: answers each
// showing of the confirmation dialog once, and closes the upload window
// once endLine is in the log and the log has stayed as it is for settleMs.
// At the bound the port is shut as well, so that even a step stuck in a
// wait ends and the window can close: the test fails, it does not hang.
Session PressUpload(Answer answer, const Bytes &endLine, int settleMs = 0)
{
    Session s;
    bool answered = false;
    QElapsedTimer clock;
    QElapsedTimer still; // since the log last changed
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
        }
        if (clock.elapsed() > kSessionBoundMs) {
            s.boundHit = true;
            if (CommentForm->isVisible())
                CommentForm->reject();
            UploadForm->Comm->Close();
            UploadForm->reject();
        } else if (log.contains(endLine) && still.elapsed() >= settleMs) {
            s.portOpenAtEnd = UploadForm->Comm->IsOpen();
            UploadForm->reject();
        }
    });
    user.start();
    MenuForm->UpBtn->click();
    user.stop();
    QObject::disconnect(reset);
    UploadForm->AskToClose = nullptr;
    s.log = UploadForm->LogLines();
    return s;
}

// The score values of the sample files that name a game, in the order the
// handheld lists them, with the dialog's text for each.
struct Offered {
    const char *file;
    const char *game;   // as the dialog shows it
    const char *fields; // the request body's fixed parts around the user's
    int32_t score;
};
const Offered kOffered[] = {
    {"BIG.SCR", "Marathon", "game=5|score=99999&code=LONG", 99999},
    {"PUZZLE.SCR", "Puzzle", "game=12|score=980&code=AB12", 980},
    {"QUOTES.SCR", "Tetra, Deluxe Edition", "game=21|score=45000&code=K%2C1+2", 45000},
    {"RACER.SCR", "スピードレーサー", "game=7|score=123450&code=Z9Y8X7", 123450},
    {"lower.scr", "Lower Case", "game=3|score=50&code=lc", 50},
};

// The log of a whole sequence over the sample /ram0, each offered score
// ending with `outcome`.
QList<Bytes> SampleLog(const Bytes &device, const Bytes &outcome)
{
    const auto processing = [](const char *name) { return Bytes(name) + Sjis(" を処理中"); };
    return {
        Sjis("未接続"),
        device + Sjis(" を RS-232 Serial Port デバイスとして開きました。"),
        Sjis("応答を待っています"),
        Sjis("ファイルの一覧を取得中"),
        processing("BIG.SCR"), outcome,
        processing("BROKEN.SCR"), Bytes("BROKEN.SCR") + Sjis(" は形式が異なります"),
        processing("PUZZLE.SCR"), outcome,
        processing("QUOTES.SCR"), outcome,
        processing("RACER.SCR"), outcome,
        processing("ZERO.SCR"), // ID 0: passed over without a word
        processing("lower.scr"), outcome,
        Sjis("アップロードが完了しました"),
    };
}

// The request for each offered sample, built by hand: the user's fields
// given already encoded.
QList<Bytes> SampleRequests(quint16 port, const Bytes &name, const Bytes &mail, const Bytes &comment)
{
    QList<Bytes> out;
    for (const Offered &o : kOffered) {
        const QList<Bytes> parts = Bytes(o.fields).split('|');
        const Bytes body = parts[0] + "&name=" + name + "&mail=" + mail + "&" + parts[1] + "&comment=" + comment;
        out.append("POST /~orvik/witch/ranking.cgi HTTP/1.0\n"
                   "User-Agent: Bramblecount/1.0 [ja] (Win32)\n"
                   "Host: 127.0.0.1:" + Bytes::number(port) + "\n"
                   "Content-type: application/x-www-form-urlencoded\n"
                   "Content-length: " + Bytes::number(body.size()) + "\n"
                   "\n" + body + "\n");
    }
    return out;
}

QStringList SampleShowings(const QString &name)
{
    QStringList out;
    for (const Offered &o : kOffered)
        out.append(QString::fromUtf8(o.game) + '|' + QString::number(o.score) + '|' + name);
    return out;
}
} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void uploadEveryScore_data();
    void uploadEveryScore();
    void declineEveryScore();
    void cablePulledDuringTransfer();
    void secondPressStartsAfresh();

private:
    bool useRig(const SimProcess &sim, const RankingServerProcess &server);
    QString db() const { return dir_->filePath("ranking.db"); }
    QString record() const { return dir_->filePath("requests.raw"); }
    QTemporaryDir home_;
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestEndToEnd::initTestCase()
{
    SetExecutablePathForTesting(home_.filePath("pelnor"));
    SetUserConfigDirForTesting(home_.path());
    CreateForms();
    ShowMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(MenuForm));
}

void TestEndToEnd::cleanupTestCase()
{
    DestroyForms();
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
}

void TestEndToEnd::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    TConfig &c = MenuForm->Config;
    c.Name = "Taro";
    c.EMail = "t@x";
    c.Comment = "";
    c.LowSpeed = false;
    c.AutoClose = false;
}

// Points the settings at the simulator and the server; false when either
// did not start.
bool TestEndToEnd::useRig(const SimProcess &sim, const RankingServerProcess &server)
{
    MenuForm->Config.COMPort = sim.device();
    MenuForm->Config.RankingServer = "127.0.0.1:" + Bytes::number(server.port());
    return !sim.device().isEmpty() && server.port() != 0;
}

void TestEndToEnd::uploadEveryScore_data()
{
    QTest::addColumn<Bytes>("name");
    QTest::addColumn<Bytes>("mail");
    QTest::addColumn<Bytes>("comment");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<Bytes>("encoded"); // name, mail and comment as sent, '|' between
    // 山田花子, よろしく！: second bytes that are letters go unencoded.
    QTest::newRow("Japanese name") << Bytes("\x8E\x52\x93\x63\x89\xD4\x8E\x71") << Bytes("hanako@example.jp")
                                   << Bytes("\x82\xE6\x82\xEB\x82\xB5\x82\xAD\x81\x49") << QString("山田花子")
                                   << Bytes("%8ER%93c%89%D4%8Eq|hanako%40example%2Ejp|%82%E6%82%EB%82%B5%82%AD%81I");
    QTest::newRow("blanks and marks") << Bytes("Taro Y") << Bytes("t.y@x") << Bytes("hi, 50%") << QString("Taro Y")
                                      << Bytes("Taro+Y|t%2Ey%40x|hi%2C+50%25");
}

void TestEndToEnd::uploadEveryScore()
{
    QFETCH(Bytes, name);
    QFETCH(Bytes, mail);
    QFETCH(Bytes, comment);
    QFETCH(QString, shownName);
    QFETCH(Bytes, encoded);
    SimProcess sim({});
    RankingServerProcess server(db(), record());
    QVERIFY(useRig(sim, server));
    MenuForm->Config.Name = name;
    MenuForm->Config.EMail = mail;
    MenuForm->Config.Comment = comment;

    const Session s = PressUpload(Answer::Upload, Sjis("アップロードが完了しました"));
    QCOMPARE(s.log, SampleLog(sim.device(), Sjis("ランキングの登録に成功しました")));
    QVERIFY(!s.boundHit);
    QCOMPARE(s.shown, SampleShowings(shownName));
    const QList<Bytes> e = encoded.split('|');
    const QList<Bytes> want = SampleRequests(server.port(), e[0], e[1], e[2]);
    QCOMPARE(Requests(server.record()), want);
    QCOMPARE(server.record(), want.join());
    // The sequence closed the port itself: nothing was asked.
    QVERIFY(!s.portOpenAtEnd);
    QCOMPARE(s.questions, 0);
    QVERIFY(!UploadForm->isVisible());
}

void TestEndToEnd::declineEveryScore()
{
    SimProcess sim({});
    RankingServerProcess server(db(), record());
    QVERIFY(useRig(sim, server));

    const Session s = PressUpload(Answer::Decline, Sjis("アップロードが完了しました"));
    QCOMPARE(s.log, SampleLog(sim.device(), Sjis("ランキングの登録を行いませんでした")));
    QVERIFY(!s.boundHit);
    QCOMPARE(s.shown, SampleShowings("Taro"));
    QCOMPARE(server.record(), Bytes());
    QCOMPARE(s.questions, 0);
}

void TestEndToEnd::cablePulledDuringTransfer()
{
    // BIG.SCR comes first: the cable goes in its fourth block.
    SimProcess sim({"--hangup-after-blocks", "3"});
    RankingServerProcess server(db(), record());
    QVERIFY(useRig(sim, server));

    const Bytes lost = sim.device() + Sjis(" との接続が切れました。ポートを閉じます。");
    const Session s = PressUpload(Answer::Upload, lost, kSettleMs);
    // One line for the loss, then nothing: no failed fetch, no next file.
    const QList<Bytes> want {
        Sjis("未接続"),
        sim.device() + Sjis(" を RS-232 Serial Port デバイスとして開きました。"),
        Sjis("応答を待っています"),
        Sjis("ファイルの一覧を取得中"),
        Bytes("BIG.SCR") + Sjis(" を処理中"),
        lost,
    };
    QCOMPARE(s.log, want);
    QVERIFY(!s.boundHit);
    QVERIFY(!s.portOpenAtEnd);
    QVERIFY(!UploadForm->Comm->IsOpen());
    // The port was closed: the window closed without a question.
    QCOMPARE(s.questions, 0);
    QVERIFY(!UploadForm->isVisible());
    QVERIFY(s.shown.isEmpty());
    QCOMPARE(server.record(), Bytes());
    // Nothing left behind that still runs.
    QTest::qWait(50);
    QCOMPARE(UploadForm->LogLines(), want);
}

void TestEndToEnd::secondPressStartsAfresh()
{
    SimProcess sim({});
    RankingServerProcess server(db(), record());
    QVERIFY(useRig(sim, server));

    const Session first = PressUpload(Answer::Upload, Sjis("アップロードが完了しました"));
    QCOMPARE(first.log, SampleLog(sim.device(), Sjis("ランキングの登録に成功しました")));
    QVERIFY(!first.boundHit);
    // As an earlier sequence that had to retry its greeting leaves it.
    UploadForm->Attempt = 4;
    // The same device again, its shell no longer echoing.
    const Session second = PressUpload(Answer::Decline, Sjis("アップロードが完了しました"));
    QCOMPARE(second.log, SampleLog(sim.device(), Sjis("ランキングの登録を行いませんでした")));
    QVERIFY(!second.boundHit);
    QCOMPARE(UploadForm->Attempt, 0);
    QCOMPARE(Requests(server.record()), SampleRequests(server.port(), "Taro", "t%40x", ""));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
