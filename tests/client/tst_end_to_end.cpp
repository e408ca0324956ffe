// The whole program in one process: the four windows as the program creates
// them, the handheld simulator on a pseudo-terminal and the local ranking
// server on loopback. The upload button is pressed and a "user" answers the
// confirmation dialog; the upload log and the requests the server received
// are compared byte for byte.
#include "HostilePeer.h"
#include "UploadRig.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace upload_rig;

namespace {
// How long the log must stay as it is after the cable was pulled.
constexpr int kSettleMs = 300;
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
    void sessionAfterAFailedOneStartsFromAQuietLine();
    void autoCloseOnlyWhenNothingFailed_data();
    void autoCloseOnlyWhenNothingFailed();

private:
    bool useRig(const SimProcess &sim, const RankingServerProcess &server) { return rig_.Use(sim, server); }
    QString db() const { return rig_.db(); }
    QString record() const { return rig_.record(); }
    Rig rig_;
};

void TestEndToEnd::initTestCase()
{
    rig_.Start();
    QVERIFY(QTest::qWaitForWindowExposed(MenuForm));
}

void TestEndToEnd::cleanupTestCase() { rig_.Stop(); }

void TestEndToEnd::init() { rig_.Reset(); }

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
    QCOMPARE(s.scores, SampleScores());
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

    const Bytes lost = sim.device() + Sjis(" との接続が切れました。ポートを閉じます。"
                                          "ケーブルを確かめて、もう一度「アップロード」を押してください。");
    const Session s = PressUpload(Answer::Upload, lost, kSettleMs);
    // One line for the loss, then the summary: no failed fetch, no next
    // file, and none of the seven files came.
    const QList<Bytes> want {
        Sjis("未接続"),
        sim.device() + Sjis(" を RS-232 Serial Port デバイスとして開きました。"),
        Sjis("応答を待っています"),
        Sjis("ファイルの一覧を取得中"),
        Bytes("BIG.SCR") + Sjis(" を処理中"),
        lost,
        FilesLine(7, 0, 0),
        TallyLine(0, 0, 0, 0),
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

void TestEndToEnd::sessionAfterAFailedOneStartsFromAQuietLine()
{
    // A shell that refuses the listing and goes on talking: its session
    // stops, and the user closes the window with its last lines unread.
    // The next press, on another device, must not hear them.
    HostilePeer refusing([](HostilePeer &p) {
        Bytes cmd;
        while (p.Command(cmd))
            p.Write(cmd == "ls /ram0" ? Bytes("550 busy\r\n200 stale\r\n200 stale\r\n") : Bytes("200 echo off\r\n"));
    });
    MenuForm->Config.COMPort = refusing.device();
    const Session failed = PressUpload(Answer::Decline, "550 busy", kSettleMs);
    QVERIFY(!failed.boundHit);
    QCOMPARE(failed.log.last(), Bytes("550 busy"));
    QCOMPARE(failed.questions, 1);

    SimProcess sim({});
    RankingServerProcess server(db(), record());
    QVERIFY(useRig(sim, server));
    const Session s = PressUpload(Answer::Decline, Sjis("アップロードが完了しました"));
    QVERIFY(!s.boundHit);
    QCOMPARE(s.log, SampleLog(sim.device(), Sjis("ランキングの登録を行いませんでした")));
}

void TestEndToEnd::autoCloseOnlyWhenNothingFailed_data()
{
    QTest::addColumn<bool>("upload");    // else every score is declined
    QTest::addColumn<QString>("server"); // "up", "down" or "no page" (takes the request, closes)
    QTest::addColumn<bool>("closes");
    QTest::addColumn<Bytes>("tally");
    // The sample also holds a file of another format and one with game ID
    // 0: neither keeps the window open.
    QTest::newRow("all registered") << true << "up" << true << TallyLine(5, 0, 0, 0);
    QTest::newRow("all declined") << false << "up" << true << TallyLine(0, 0, 0, 5);
    QTest::newRow("server down") << true << "down" << false << TallyLine(0, 5, 0, 0);
    QTest::newRow("no page came back") << true << "no page" << false << TallyLine(0, 0, 5, 0);
}

void TestEndToEnd::autoCloseOnlyWhenNothingFailed()
{
    QFETCH(bool, upload);
    QFETCH(QString, server);
    QFETCH(bool, closes);
    QFETCH(Bytes, tally);
    SimProcess sim({});
    RankingServerProcess ranking(db(), record());
    QVERIFY(useRig(sim, ranking));
    QTcpServer stand;
    QVERIFY(stand.listen(QHostAddress::LocalHost, 0));
    if (server == "down") {
        MenuForm->Config.RankingServer = "127.0.0.1:" + Bytes::number(stand.serverPort());
        stand.close();
    } else if (server == "no page") {
        MenuForm->Config.RankingServer = "127.0.0.1:" + Bytes::number(stand.serverPort());
        connect(&stand, &QTcpServer::newConnection, [&stand] {
            while (QTcpSocket *s = stand.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->setProperty("got", s->property("got").toByteArray() + s->readAll());
                    const Bytes got = s->property("got").toByteArray();
                    if (got.contains("&comment=") && got.endsWith("\n"))
                        s->disconnectFromHost();
                });
        });
    }
    MenuForm->Config.AutoClose = true;
    const Session s = PressUpload(upload ? Answer::Upload : Answer::Decline, Sjis("アップロードが完了しました"));
    QVERIFY(!s.boundHit);
    QCOMPARE(s.log.value(s.log.size() - 1), tally);
    QCOMPARE(s.closedItself, closes);
    QCOMPARE(s.questions, 0);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
