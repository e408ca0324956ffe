// The confirmation dialog against a server on loopback: the answers that
// register, those that fail, a silent, slow or closing server, cancelling,
// a request that ends with its dialog, and what the upload log says of each;
// the same over TLS, certificates that are refused, and TLS peers that
// misbehave.
#include "TestCa.h"
#include "tools/handheld_sim/SplitMix.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/store/Paths.h"
#include "platform/text/Sjis.h"
#include "platform/loop/TickCount.h"
#include "ranking/Unit4.h"
#include "platform/loop/TestHooks.h"
#include "platform/store/TestHooks.h"
#include "ranking/TestHooks.h"
#include "FakeTickSource.h"

#include <QApplication>
#include <QLabel>

#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSslServer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>

using Bytes = QByteArray;

namespace {
// Answers each request as told: `parts` are written one by one, 100 ms
// apart (or, with drip, one byte at a time, each followed by afterByte);
// then the connection is closed unless keepOpen. With tls, each connection
// on the same port is served by Qt's own TLS server, and only one whose
// handshake passed is counted and read.
class StubServer : public QObject {
public:
    QList<Bytes> parts;
    bool keepOpen = false;
    bool drip = false;
    bool tls = false;
    std::function<void()> afterByte;
    int bytesSent = 0;
    QList<Bytes> requests; // bytes received, one entry per connection
    QList<bool> encrypted; // whether each came inside TLS
    int connections = 0;

    StubServer() : server_(tls) { server_.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server_.serverPort(); }
    // Later connections are served over TLS with this certificate.
    void serveTls(const TestCa::Issued &certificate)
    {
        tls = true;
        server_.setSslConfiguration(certificate.serverConfiguration());
    }
    int accepted() const { return server_.accepted; }

    void start()
    {
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection()) {
                ++connections;
                requests.append(Bytes());
                const auto *tlsSocket = qobject_cast<QSslSocket *>(s);
                encrypted.append(tlsSocket && tlsSocket->isEncrypted());
                const int index = requests.size() - 1;
                const auto read = [this, s, index] {
                    requests[index] += s->readAll();
                    if (requestComplete(requests[index]) && !s->property("answering").toBool()) {
                        s->setProperty("answering", true);
                        answer(s, 0);
                    }
                };
                connect(s, &QTcpSocket::readyRead, this, read);
                // Bytes that came with the end of the handshake.
                if (s->bytesAvailable())
                    read();
            }
        });
    }

private:
    static bool requestComplete(const Bytes &r)
    {
        // CR LF as sent now, bare LF as older copies sent.
        const qsizetype crlf = r.indexOf("\r\n\r\n");
        const qsizetype lf = r.indexOf("\n\n");
        if (crlf < 0 && lf < 0)
            return false;
        const qsizetype body = crlf >= 0 && (lf < 0 || crlf < lf) ? crlf + 4 : lf + 2;
        const qsizetype at = r.indexOf("Content-length: ");
        const int length = r.mid(at + 16, r.indexOf('\n', at) - at - 16).trimmed().toInt();
        return r.size() >= body + length;
    }
    void answer(QTcpSocket *s, int i)
    {
        if (i == 0 && drip) {
            const Bytes all = parts.join();
            parts.clear();
            for (char c : all)
                parts.append(Bytes(1, c));
        }
        if (i >= parts.size()) {
            if (!keepOpen)
                s->disconnectFromHost();
            return;
        }
        s->write(parts[i]);
        s->flush();
        bytesSent += int(parts[i].size());
        if (drip && afterByte)
            afterByte();
        QTimer::singleShot(drip ? 5 : 100, s, [this, s, i] { answer(s, i + 1); });
    }
    // Qt's TLS server, or its plain base for a plain connection.
    class Listener : public QSslServer {
    public:
        explicit Listener(const bool &tls) : tls_(tls) {}
        int accepted = 0;

    protected:
        void incomingConnection(qintptr socket) override
        {
            ++accepted;
            if (tls_)
                QSslServer::incomingConnection(socket);
            else
                QTcpServer::incomingConnection(socket);
        }

    private:
        const bool &tls_;
    };
    Listener server_;
};
} // namespace

class TestCommentForm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void answers_data();
    void answers();
    void refusedPort();
    void controlByteInServerSettingSendsNothing_data();
    void controlByteInServerSettingSendsNothing();
    void storedBytesAreSent_data();
    void storedBytesAreSent();
    void silentServer();
    void cancelSendsNothing();
    void closeBoxIsCancel();
    void secondShowingStartsAfresh();
    void oneRequestPerPress();
    void lateAnswerNeverReachesALaterShowing();
    void oneDeadlineFromThePress();
    void silentServerOnTheFakeClock();
    void deadlineWaitsOnTheTickClock();
    void keysDuringTheWait_data();
    void keysDuringTheWait();
    void logTellsTheOutcome_data();
    void logTellsTheOutcome();
    void dialogTellsThePreviousOutcome();
    void dialogSaysItIsSending();
    void shownValuesOpenAtTheirStart();
    void dialogLeavesTheUploadLogInView();
    void unencodableCommentIsNamedNotSent();
    void tlsCarriesThePlainRequest();
    void refusedCertificateSendsNothing_data();
    void refusedCertificateSendsNothing();
    void keyTooSmallIsNamed();
    void otherCertificateChecksInTheLibrarysWords_data();
    void otherCertificateChecksInTheLibrarysWords();
    void hostileTlsPeer_data();
    void hostileTlsPeer();
    void mailWithBlanksIsAskedOnce_data();
    void mailWithBlanksIsAskedOnce();

private:
    int pressUpload(int timeoutMs = 5000);
    // The stub serves TLS with this certificate, and the setting names it.
    void serveTls(const TestCa::Issued &certificate);
    QTemporaryDir dir_;
    std::unique_ptr<StubServer> server_;
    std::unique_ptr<TestCa> ca_, rogue_;
    // For 127.0.0.1 from the test's authority; for another name; expired;
    // for 127.0.0.1 and for another name from an authority nobody trusts;
    // with an RSA key of 1024 bits, which OpenSSL's security level refuses.
    TestCa::Issued good_, otherName_, expired_, untrusted_, untrustedOtherName_, smallKey_;
};

void TestCommentForm::initTestCase()
{
    SetExecutablePathForTesting(dir_.filePath("pelnor"));
    SetUserConfigDirForTesting(dir_.path());
    MenuForm = new TMenuForm;
    UploadForm = new TUploadForm;
    CommentForm = new TCommentForm;
#ifdef _WIN32
    // The certificates' cases speak OpenSSL's words and need its command:
    // Linux's. The Windows build runs the rest (tests/client/WindowsTests.cmake).
    return;
#endif
    ca_ = std::make_unique<TestCa>(dir_.filePath("ca"), "Pelnor Test CA");
    rogue_ = std::make_unique<TestCa>(dir_.filePath("rogue"), "Pelnor Test CA");
    QVERIFY2(ca_->ok() && rogue_->ok(), "openssl could not make the test authorities (scripts/setup installs it)");
    good_ = ca_->issue("good", "IP:127.0.0.1");
    otherName_ = ca_->issue("other", "DNS:ranking.other.example");
    expired_ = ca_->issue("expired", "IP:127.0.0.1", "20200101120000Z", "20200201120000Z");
    untrusted_ = rogue_->issue("untrusted", "IP:127.0.0.1");
    untrustedOtherName_ = rogue_->issue("untrusted-other", "DNS:ranking.other.example");
    smallKey_ = ca_->issue("small-key", "IP:127.0.0.1", {}, {}, "rsa:1024");
    for (const TestCa::Issued &c : {good_, otherName_, expired_, untrusted_, untrustedOtherName_, smallKey_})
        QVERIFY2(c.ok(), qPrintable(c.certificatePath));
    SetExtraRankingAuthoritiesForTesting(ca_->certificates());
}

void TestCommentForm::cleanupTestCase()
{
    delete CommentForm;
    delete UploadForm;
    delete MenuForm;
    SetExtraRankingAuthoritiesForTesting({});
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
}

void TestCommentForm::init()
{
    server_ = std::make_unique<StubServer>();
    server_->start();
    TConfig &c = MenuForm->Config;
    c.Name = "A b";
    c.EMail = "x.y";
    c.Comment = "\x83\x65\x83\x58\x83\x67";
    c.RankingServer = "127.0.0.1:" + Bytes::number(server_->port());
    CommentForm->ScoreFile = TScoreFile {12, "Puzzle", 3000, "AB12"};
    CommentForm->AnswerTimeoutMs = 30000;
}

void TestCommentForm::serveTls(const TestCa::Issued &certificate)
{
    server_->serveTls(certificate);
    MenuForm->Config.RankingServer = "https://127.0.0.1:" + Bytes::number(server_->port());
}

int TestCommentForm::pressUpload(int timeoutMs)
{
    QTimer::singleShot(0, CommentForm, [] { QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, CommentForm, [] { CommentForm->SetModalResult(99); });
    guard.start(timeoutMs);
    return CommentForm->ShowModal();
}

void TestCommentForm::answers_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QList<Bytes>>("parts");
    QTest::addColumn<bool>("keepOpen");
    QTest::addColumn<int>("result");
    const Bytes head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    // Inside TLS the answer is read as it is without.
    for (const bool tls : {false, true}) {
        const auto row = [tls](const char *name) -> QTestData & {
            return QTest::newRow(tls ? qPrintable(QString(name) + " over TLS") : name) << tls;
        };
        row("title in one segment") << QList<Bytes>{head + "<HTML><TITLE>SUCCESS</TITLE></HTML>"} << false << 1;
        row("title split over two segments")
            << QList<Bytes>{head + "<HTML><TITLE>SUCC", "ESS</TITLE></HTML>"} << false << 1;
        row("headers first, page later") << QList<Bytes>{head, "<TITLE>SUCCESS</TITLE>"} << false << 1;
        row("decided at the title, connection still open")
            << QList<Bytes>{head + "<TITLE>SUCCESS</TITLE>"} << true << 1;
        row("another title") << QList<Bytes>{head + "<TITLE>ERROR</TITLE>"} << false << 3;
        row("blank in the title") << QList<Bytes>{head + "<TITLE>SUCCESS </TITLE>"} << false << 3;
        row("lower-case tags") << QList<Bytes>{head + "<title>SUCCESS</title>"} << false << 3;
        row("no title") << QList<Bytes>{head + "<HTML>registered</HTML>"} << false << 3;
        // The request was out: the server may have stored it.
        row("close without data") << QList<Bytes>{} << false << 4;
        // Some servers send chunks even to HTTP/1.0.
        row("chunked, a chunk boundary inside the title")
            << QList<Bytes>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "c\r\n<HTML><TITLE\r\n6\r\n>SUCCE\r\n"
                            "11\r\nSS</TITLE></HTML>\r\n0\r\n\r\n"} << false << 1;
        row("chunked, the title over two segments")
            << QList<Bytes>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n<TITLE>SU\r\n",
                            "d\r\nCCESS</TITLE>\r\n0\r\n\r\n"} << true << 1;
        row("UTF-8 text right before the title")
            << QList<Bytes>{head + "<HTML>\xE3\x81\x82<TITLE>SUCCESS</TITLE></HTML>"} << true << 1;
    }
}

void TestCommentForm::answers()
{
    QFETCH(bool, tls);
    QFETCH(QList<Bytes>, parts);
    QFETCH(bool, keepOpen);
    QFETCH(int, result);
    if (tls && !ca_)
        QSKIP("no test authority in this build");
    if (tls)
        serveTls(good_);
    server_->parts = parts;
    server_->keepOpen = keepOpen;
    QCOMPARE(pressUpload(), result);
    QCOMPARE(server_->connections, 1);
    const Bytes expected = "POST /~orvik/witch/ranking.cgi HTTP/1.0\r\n"
                           "User-Agent: Bramblecount/1.0 [ja] (Win32)\r\n"
                           "Host: 127.0.0.1:" + Bytes::number(server_->port()) + "\r\n"
                           "Content-type: application/x-www-form-urlencoded\r\n"
                           "Content-length: 69\r\n"
                           "\r\n"
                           "game=12&name=A+b&mail=x%2Ey&score=3000&code=AB12&comment=%83e%83X%83g\n";
    QCOMPARE(server_->encrypted.value(0), tls);
    QCOMPARE(server_->requests.value(0), expected);
    QCOMPARE(CommentForm->Request, expected);
    QVERIFY(CommentForm->ClientSocket == nullptr);
}

void TestCommentForm::refusedPort()
{
    quint16 port;
    {
        QTcpServer s;
        QVERIFY(s.listen(QHostAddress::LocalHost, 0));
        port = s.serverPort();
    }
    MenuForm->Config.RankingServer = "127.0.0.1:" + Bytes::number(port);
    QCOMPARE(pressUpload(), 3);
}

void TestCommentForm::controlByteInServerSettingSendsNothing_data()
{
    QTest::addColumn<Bytes>("before");
    QTest::addColumn<Bytes>("after");
    QTest::newRow("NUL") << Bytes("127.0.0.1") << Bytes("\0evil", 5);
    QTest::newRow("line feed") << Bytes("127.0.0.1") << Bytes("\nX-Evil: 1");
}

void TestCommentForm::controlByteInServerSettingSendsNothing()
{
    // The part before the control byte would reach the stub server.
    QFETCH(Bytes, before);
    QFETCH(Bytes, after);
    server_->parts = {"<TITLE>SUCCESS</TITLE>"};
    MenuForm->Config.RankingServer = before + after + ":" + Bytes::number(server_->port());
    QTest::ignoreMessage(QtWarningMsg, "the RankingServer setting names no server: nothing sent");
    QCOMPARE(pressUpload(), 3);
    QTest::qWait(50);
    QCOMPARE(server_->connections, 0);
}

void TestCommentForm::storedBytesAreSent_data()
{
    QTest::addColumn<Bytes>("name");
    QTest::addColumn<Bytes>("mail");
    QTest::addColumn<Bytes>("comment");
    QTest::addColumn<QString>("typed"); // the comment as edited, or null
    QTest::addColumn<Bytes>("body");
    // Bytes that Windows' code page takes and glibc's refuses.
    QTest::newRow("0xA0 and 0x80")
        << Bytes("\xA0Taro") << Bytes("a\x80@x") << Bytes("\xFD") << QString()
        << Bytes("game=12&name=%A0Taro&mail=a%80%40x&score=3000&code=AB12&comment=%FD");
    QTest::newRow("0xFD-0xFF")
        << Bytes("\xFD\xFE\xFF") << Bytes("\xFF") << Bytes("") << QString()
        << Bytes("game=12&name=%FD%FE%FF&mail=%FF&score=3000&code=AB12&comment=");
    QTest::newRow("edited comment is sent as typed")
        << Bytes("\xA0") << Bytes("m") << Bytes("\xA0old") << QString("テ")
        << Bytes("game=12&name=%A0&mail=m&score=3000&code=AB12&comment=%83e");
    // Past a line edit's default limit of 32767 characters.
    QTest::newRow("long default comment is sent whole")
        << Bytes("n") << Bytes("m") << Bytes(40000, 'c') << QString()
        << Bytes("game=12&name=n&mail=m&score=3000&code=AB12&comment=") + Bytes(40000, 'c');
}

void TestCommentForm::storedBytesAreSent()
{
    QFETCH(Bytes, name);
    QFETCH(Bytes, mail);
    QFETCH(Bytes, comment);
    QFETCH(QString, typed);
    QFETCH(Bytes, body);
    server_->parts = {"<TITLE>SUCCESS</TITLE>"};
    MenuForm->Config.Name = name;
    MenuForm->Config.EMail = mail;
    MenuForm->Config.Comment = comment;
    if (!typed.isNull())
        QTimer::singleShot(0, CommentForm, [typed] { CommentForm->CommentEdit->setText(typed); });
    QCOMPARE(pressUpload(), 1);
    QVERIFY(server_->requests.value(0).endsWith("\r\n\r\n" + body + "\n"));
}

void TestCommentForm::silentServer()
{
    server_->parts = {};
    server_->keepOpen = true;
    CommentForm->AnswerTimeoutMs = 200; // the real bound is 30 s
    QCOMPARE(pressUpload(), 4);
    QCOMPARE(server_->connections, 1);
}

void TestCommentForm::cancelSendsNothing()
{
    QTimer::singleShot(0, CommentForm, [] { QTest::mouseClick(CommentForm->NextBtn, Qt::LeftButton); });
    QCOMPARE(CommentForm->ShowModal(), 2);
    QTest::qWait(50);
    QCOMPARE(server_->connections, 0);
}

void TestCommentForm::closeBoxIsCancel()
{
    QTimer::singleShot(0, CommentForm, [] { CommentForm->close(); });
    QCOMPARE(CommentForm->ShowModal(), 2);
    QCOMPARE(server_->connections, 0);
}

void TestCommentForm::secondShowingStartsAfresh()
{
    QTimer::singleShot(0, CommentForm, [] {
        QCOMPARE(CommentForm->CommentEdit->text(), QString("テスト"));
        QCOMPARE(CommentForm->GameEdit->text(), QString("Puzzle"));
        QCOMPARE(CommentForm->ScoreEdit->text(), QString("3000"));
        QCOMPARE(CommentForm->NameEdit->text(), QString("A b"));
        QCOMPARE(CommentForm->MailEdit->text(), QString("x.y"));
        CommentForm->CommentEdit->setText("edited");
        QTest::mouseClick(CommentForm->NextBtn, Qt::LeftButton);
    });
    QCOMPARE(CommentForm->ShowModal(), 2);
    MenuForm->Config.Comment = "new default";
    CommentForm->ScoreFile.Score = -7;
    QTimer::singleShot(0, CommentForm, [] {
        QCOMPARE(CommentForm->CommentEdit->text(), QString("new default"));
        QCOMPARE(CommentForm->ScoreEdit->text(), QString("-7"));
        CommentForm->close();
    });
    QCOMPARE(CommentForm->ShowModal(), 2);
}

void TestCommentForm::oneRequestPerPress()
{
    server_->parts = {"<TITLE>SUCCESS</TITLE>"};
    QTimer::singleShot(0, CommentForm, [] {
        QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton);
        QVERIFY(!CommentForm->UploadBtn->isEnabled());
        QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton);
        CommentForm->UploadBtnClick(); // even a direct second call sends nothing
    });
    QCOMPARE(CommentForm->ShowModal(), 1);
    QCOMPARE(server_->connections, 1);
    QVERIFY(CommentForm->UploadBtn->isEnabled());
}

void TestCommentForm::lateAnswerNeverReachesALaterShowing()
{
    // The first showing ends while its request waits for an answer (so its
    // outcome is not known); the answer that comes later must not end the
    // second showing.
    server_->parts = {"<TITLE>SUCC", "ESS</TITLE>"};
    QTimer::singleShot(0, CommentForm, [] {
        QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton);
        QTimer::singleShot(30, CommentForm, [] { QTest::mouseClick(CommentForm->NextBtn, Qt::LeftButton); });
    });
    QCOMPARE(CommentForm->ShowModal(), 4);
    QVERIFY(CommentForm->ClientSocket == nullptr);
    QTimer::singleShot(400, CommentForm, [] { CommentForm->close(); });
    QCOMPARE(CommentForm->ShowModal(), 2);
}

namespace {
const Bytes kUnknown = Sjis("ランキングに登録された可能性がありますが、結果はわかりません");
const Bytes kFailed = Sjis("ランキングの登録に失敗しました");
// After an unknown outcome: how to tell before sending again.
const Bytes kCheckRanking = Sjis("　ランキングのページで登録されたか確かめてから、登録し直してください。"
                                 "付属のランキングサーバーなら、同じ登録は一度だけ記録されます。");

// The fake clock for the duration of a test.
struct FakeClock {
    FakeTickSource source;
    FakeClock() { SetTickSourceForTesting(&source); }
    ~FakeClock() { SetTickSourceForTesting(nullptr); }
    // From a press just made: to 1 ms before the deadline, where the dialog
    // still waits, then to the deadline.
    void passTheDeadline()
    {
        source.Advance(29999);
        QTest::qWait(300);
        QVERIFY(CommentForm->isVisible());
        source.Advance(1);
    }
};

// Shows the dialog; a test that goes wrong ends it with 99 after 5 s.
int ShowGuarded()
{
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, CommentForm, [] { CommentForm->SetModalResult(99); });
    guard.start(5000);
    return CommentForm->ShowModal();
}
} // namespace

void TestCommentForm::oneDeadlineFromThePress()
{
    // A server that sends its page one byte a second never falls silent
    // for long; the registration still ends 30 s after the press, without
    // knowing whether it was stored.
    FakeClock clock;
    server_->parts = {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<HTML><TITLE>SUCCESS</TITLE></HTML>"};
    server_->drip = true;
    server_->afterByte = [&clock] { clock.source.Advance(1000); };
    QCOMPARE(pressUpload(), mrUnknown);
    QVERIFY2(server_->bytesSent >= 29 && server_->bytesSent <= 31, qPrintable(QString::number(server_->bytesSent)));
}

void TestCommentForm::silentServerOnTheFakeClock()
{
    FakeClock clock;
    server_->keepOpen = true;
    QTimer::singleShot(0, CommentForm, [this, &clock] {
        QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton);
        QTRY_VERIFY(!server_->requests.value(0).isEmpty());
        clock.passTheDeadline();
    });
    QCOMPARE(ShowGuarded(), mrUnknown);
}

void TestCommentForm::deadlineWaitsOnTheTickClock()
{
    // The fake clock moved to the deadline ends the wait in the loop's next
    // pass: no real time has to pass for the dialog to notice.
    FakeClock clock;
    server_->keepOpen = true;
    QTimer::singleShot(0, CommentForm, [this, &clock] {
        QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton);
        QTRY_VERIFY(!server_->requests.value(0).isEmpty());
        clock.source.Advance(30000);
        QCoreApplication::processEvents();
        QVERIFY(CommentForm->ClientSocket == nullptr);
    });
    QCOMPARE(ShowGuarded(), mrUnknown);
}

void TestCommentForm::keysDuringTheWait_data()
{
    QTest::addColumn<QString>("key"); // a key on the focused button, or "click"
    QTest::addColumn<Bytes>("cause");
    const Bytes waited = Sjis("」から 30 秒以内に答えがありませんでした。");
    const Bytes gaveUp = Sjis("答えを待たずにダイアログを閉じました。");
    // A stray key waits on for the outcome.
    QTest::newRow("Space") << "Space" << waited;
    QTest::newRow("Return") << "Return" << waited;
    QTest::newRow("Enter") << "Enter" << waited;
    // Meant ways to stop waiting.
    QTest::newRow("Escape, like the close box") << "Escape" << gaveUp;
    QTest::newRow("a click on アップロードしない") << "click" << gaveUp;
}

void TestCommentForm::keysDuringTheWait()
{
    QFETCH(QString, key);
    QFETCH(Bytes, cause);
    const std::map<QString, Qt::Key> keys {
        {"Space", Qt::Key_Space}, {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}, {"Escape", Qt::Key_Escape}};
    FakeClock clock;
    server_->keepOpen = true;
    QTimer::singleShot(0, CommentForm, [&] {
        QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton);
        QTRY_VERIFY(!server_->requests.value(0).isEmpty());
        QCOMPARE(CommentForm->focusWidget(), static_cast<QWidget *>(CommentForm->NextBtn));
        if (key == "click") {
            QTest::mouseClick(CommentForm->NextBtn, Qt::LeftButton);
            return;
        }
        QTest::keyClick(CommentForm->NextBtn, keys.at(key));
        if (key != "Escape")
            clock.passTheDeadline();
    });
    QCOMPARE(ShowGuarded(), mrUnknown);
    const Bytes server = "127.0.0.1:" + Bytes::number(server_->port());
    QCOMPARE(CommentForm->ResultCause, cause.startsWith(Sjis("」")) ? Sjis("サーバー「") + server + cause : cause);
}

void TestCommentForm::logTellsTheOutcome_data()
{
    QTest::addColumn<QString>("server"); // "stub", "refused" or a setting
    QTest::addColumn<QList<Bytes>>("parts");
    QTest::addColumn<bool>("keepOpen");
    // "upload"; "decline" before pressing; "give up" (アップロードしない once the
    // request is out); "wait out" (the clock passes the deadline then)
    QTest::addColumn<QString>("user");
    QTest::addColumn<QList<Bytes>>("log");
    const Bytes host = "127.0.0.1:PORT";
    QTest::newRow("registered") << "stub" << QList<Bytes>{"<TITLE>SUCCESS</TITLE>"} << false << "upload"
                                << QList<Bytes>{Sjis("ランキングの登録に成功しました")};
    QTest::newRow("declined") << "stub" << QList<Bytes>{"<TITLE>SUCCESS</TITLE>"} << false << "decline"
                              << QList<Bytes>{Sjis("ランキングの登録を行いませんでした")};
    QTest::newRow("another page")
        << "stub" << QList<Bytes>{"HTTP/1.0 500 Internal Server Error\r\n\r\n<TITLE>ERROR</TITLE>"} << false << "upload"
        << QList<Bytes>{kFailed, Sjis("　原因: サーバーの応答: HTTP/1.0 500 Internal Server Error、タイトル「ERROR」")};
    QTest::newRow("a page without status or title")
        << "stub" << QList<Bytes>{"oops"} << false << "upload"
        << QList<Bytes>{kFailed, Sjis("　原因: サーバーの応答: ステータス行なし、タイトルなし")};
    QTest::newRow("a Shift-JIS title")
        << "stub" << QList<Bytes>{"HTTP/1.1 200 OK\r\n\r\n<TITLE>\x83\x47\x83\x89\x81\x5B</TITLE>"} << false << "upload"
        << QList<Bytes>{kFailed, Sjis("　原因: サーバーの応答: HTTP/1.1 200 OK、タイトル「エラー」")};
    // Answers after which the score may be stored all the same.
    QTest::newRow("nginx lost the server's answer (502)")
        << "stub" << QList<Bytes>{"HTTP/1.1 502 Bad Gateway\r\n\r\n<title>502 Bad Gateway</title>"} << false << "upload"
        << QList<Bytes>{kUnknown, Sjis("　原因: サーバーの応答: HTTP/1.1 502 Bad Gateway、タイトル「502 Bad Gateway」"), kCheckRanking};
    QTest::newRow("nginx gave up waiting (504)")
        << "stub" << QList<Bytes>{"HTTP/1.1 504 Gateway Time-out\r\n\r\n<TITLE>504</TITLE>"} << false << "upload"
        << QList<Bytes>{kUnknown, Sjis("　原因: サーバーの応答: HTTP/1.1 504 Gateway Time-out、タイトル「504」"), kCheckRanking};
    QTest::newRow("the server's database connection broke (503 ERROR)")
        << "stub" << QList<Bytes>{"HTTP/1.0 503 Service Unavailable\r\n\r\n<TITLE>ERROR</TITLE>"} << false << "upload"
        << QList<Bytes>{kUnknown, Sjis("　原因: サーバーの応答: HTTP/1.0 503 Service Unavailable、タイトル「ERROR」"), kCheckRanking};
    QTest::newRow("nginx's own limit (503): nothing reached the server")
        << "stub" << QList<Bytes>{"HTTP/1.1 503 Service Temporarily Unavailable\r\n\r\n<TITLE>503 Service Temporarily Unavailable</TITLE>"}
        << false << "upload"
        << QList<Bytes>{kFailed, Sjis("　原因: サーバーの応答: HTTP/1.1 503 Service Temporarily Unavailable、"
                                      "タイトル「503 Service Temporarily Unavailable」")};
    // A 200 page that breaks off: the script may have stored the score
    // and died before it finished.
    QTest::newRow("200 head cut off")
        << "stub" << QList<Bytes>{"HTTP/1.1 200 OK\r\nContent-Ty"} << false << "upload"
        << QList<Bytes>{kUnknown, Sjis("　原因: サーバーの応答: HTTP/1.1 200 OK、タイトルなし、ページが途中で切れています"), kCheckRanking};
    QTest::newRow("200 body short of its Content-Length")
        << "stub" << QList<Bytes>{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<HTML><HEAD><TITLE>SUCC"} << false
        << "upload"
        << QList<Bytes>{kUnknown, Sjis("　原因: サーバーの応答: HTTP/1.1 200 OK、タイトルなし、ページが途中で切れています"), kCheckRanking};
    QTest::newRow("200 chunked body without its last chunk")
        << "stub" << QList<Bytes>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n<HTML>\r\n"} << false
        << "upload"
        << QList<Bytes>{kUnknown, Sjis("　原因: サーバーの応答: HTTP/1.1 200 OK、タイトルなし、ページが途中で切れています"), kCheckRanking};
    // Whole pages: nothing was stored.
    QTest::newRow("200 page of its full Content-Length without a title")
        << "stub" << QList<Bytes>{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n<HTML>"} << false << "upload"
        << QList<Bytes>{kFailed, Sjis("　原因: サーバーの応答: HTTP/1.1 200 OK、タイトルなし")};
    QTest::newRow("500 page cut short")
        << "stub" << QList<Bytes>{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n<HTML>"} << false
        << "upload" << QList<Bytes>{kFailed, Sjis("　原因: サーバーの応答: HTTP/1.1 500 Internal Server Error、タイトルなし")};
    QTest::newRow("nginx refused the request (400)")
        << "stub"
        << QList<Bytes>{"HTTP/1.1 400 Bad Request\r\nServer: nginx\r\n\r\n<html>\r\n<head><title>400 Bad Request</title></head>\r\n"}
        << false << "upload" << QList<Bytes>{kFailed, Sjis("　原因: サーバーの応答: HTTP/1.1 400 Bad Request、タイトル「400 Bad Request」")};
    QTest::newRow("connection refused") << "refused" << QList<Bytes>{} << false << "upload"
                                        << QList<Bytes>{kFailed, Sjis("　原因: サーバー「") + host + Sjis("」に接続を断られました。"
                                                                                      "ランキングサーバーが動いているか、「設定変更」の"
                                                                                      "ランキングサーバーの設定が合っているか確かめてください。")};
    QTest::newRow("host not found")
        << "no..such.host" << QList<Bytes>{} << false << "upload"
        << QList<Bytes>{kFailed, Sjis("　原因: サーバー「no..such.host」が見つかりませんでした。"
                                      "「設定変更」でランキングサーバーの設定を確かめてください。")};
    // The INI file edited by hand: the dialog's check never saw it.
    QTest::newRow("a path in the stored setting")
        << "https://127.0.0.1/" << QList<Bytes>{} << false << "upload"
        << QList<Bytes>{kFailed, Sjis("　原因: ランキングサーバーの設定「https://127.0.0.1/」は使えません。"
                                      "パス（「/」から後）は付けられません。ホスト名とポートまでで書いてください。"
                                      "「設定変更」で直してください。")};
    QTest::newRow("closed without a page")
        << "stub" << QList<Bytes>{} << false << "upload"
        << QList<Bytes>{kUnknown, Sjis("　原因: サーバー「") + host + Sjis("」がページを返さずに接続を閉じました。"), kCheckRanking};
    QTest::newRow("given up on during the wait")
        << "stub" << QList<Bytes>{} << true << "give up"
        << QList<Bytes>{kUnknown, Sjis("　原因: 答えを待たずにダイアログを閉じました。"), kCheckRanking};
    QTest::newRow("time-out after sending")
        << "stub" << QList<Bytes>{} << true << "wait out"
        << QList<Bytes>{kUnknown, Sjis("　原因: サーバー「") + host + Sjis("」から 30 秒以内に答えがありませんでした。"), kCheckRanking};
}

void TestCommentForm::logTellsTheOutcome()
{
    QFETCH(QString, server);
    QFETCH(QList<Bytes>, parts);
    QFETCH(bool, keepOpen);
    QFETCH(QString, user);
    QFETCH(QList<Bytes>, log);
    server_->parts = parts;
    server_->keepOpen = keepOpen;
    FakeClock clock;
    quint16 port = server_->port();
    if (server == "refused") {
        QTcpServer s;
        QVERIFY(s.listen(QHostAddress::LocalHost, 0));
        port = s.serverPort();
    }
    MenuForm->Config.RankingServer = server == "stub" || server == "refused" ? "127.0.0.1:" + Bytes::number(port)
                                                                              : server.toLatin1();
    for (Bytes &line : log)
        line.replace("PORT", Bytes::number(port));
    if (server.contains('/'))
        QTest::ignoreMessage(QtWarningMsg, "the RankingServer setting names no server: nothing sent");
    QTimer::singleShot(0, CommentForm, [this, user, &clock] {
        if (user == "decline") {
            QTest::mouseClick(CommentForm->NextBtn, Qt::LeftButton);
            return;
        }
        QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton);
        if (user == "upload")
            return;
        QTRY_VERIFY(!server_->requests.value(0).isEmpty());
        if (user == "give up")
            QTest::mouseClick(CommentForm->NextBtn, Qt::LeftButton);
        else
            clock.source.Advance(30000);
    });
    QTimer guard;
    connect(&guard, &QTimer::timeout, CommentForm, [] { CommentForm->SetModalResult(99); });
    guard.start(5000);
    const qsizetype before = UploadForm->LogLines().size();
    UploadForm->ConfirmUpload();
    QCOMPARE(UploadForm->LogLines().mid(before), log);
}

void TestCommentForm::dialogTellsThePreviousOutcome()
{
    // A failure stays in view even where the dialog covers the log.
    UploadForm->Tally = {};
    MenuForm->Config.RankingServer = "no..such.host";
    QTimer::singleShot(0, CommentForm, [] { QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton); });
    UploadForm->ConfirmUpload();
    QString shown, detail;
    QTimer::singleShot(0, CommentForm, [&] {
        if (auto *l = CommentForm->findChild<QLabel *>("OutcomeLabel")) {
            shown = l->text();
            detail = l->toolTip();
        }
        CommentForm->close();
    });
    UploadForm->ConfirmUpload();
    QCOMPARE(shown, QStringLiteral("前回の登録：失敗"));
    QVERIFY2(detail.contains(QStringLiteral("見つかりませんでした")), qPrintable(detail));
    // A new upload starts with nothing to tell.
    UploadForm->Tally = {};
    QTimer::singleShot(0, CommentForm, [&] {
        shown = CommentForm->findChild<QLabel *>("OutcomeLabel")->text();
        CommentForm->close();
    });
    UploadForm->ConfirmUpload();
    QCOMPARE(shown, QString());
}

void TestCommentForm::dialogSaysItIsSending()
{
    server_->parts = {"<TITLE>SUCC", "ESS</TITLE>"};
    QString during;
    QTimer::singleShot(0, CommentForm, [&] {
        QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton);
        if (auto *l = CommentForm->findChild<QLabel *>("OutcomeLabel"))
            during = l->text();
    });
    QTimer guard;
    connect(&guard, &QTimer::timeout, CommentForm, [] { CommentForm->SetModalResult(99); });
    guard.start(5000);
    QCOMPARE(CommentForm->ShowModal(), mrOk);
    QCOMPARE(during, QStringLiteral("ランキングに送信しています…"));
}

void TestCommentForm::shownValuesOpenAtTheirStart()
{
    MenuForm->Config.Name = "Alexandra Konstantinopoulou-Vandenberghe the Third";
    MenuForm->Config.EMail = "alexandra.konstantinopoulou.vandenberghe@mail.example.org";
    CommentForm->ScoreFile.GameName = "A very long game name that does not fit into the field at all";
    int name = -1, mail = -1, game = -1;
    QTimer::singleShot(0, CommentForm, [&] {
        name = CommentForm->NameEdit->cursorPosition();
        mail = CommentForm->MailEdit->cursorPosition();
        game = CommentForm->GameEdit->cursorPosition();
        CommentForm->close();
    });
    CommentForm->ShowModal();
    QCOMPARE(name, 0);
    QCOMPARE(mail, 0);
    QCOMPARE(game, 0);
}

void TestCommentForm::dialogLeavesTheUploadLogInView()
{
    MenuForm->show();
    CentreOver(UploadForm, MenuForm);
    UploadForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(UploadForm));
    QRect dialog;
    QTimer::singleShot(0, CommentForm, [&] {
        dialog = CommentForm->frameGeometry();
        CommentForm->close();
    });
    UploadForm->ConfirmUpload();
    const QRect upload = UploadForm->frameGeometry();
    UploadForm->hide();
    MenuForm->hide();
    QVERIFY2(!dialog.intersects(upload), qPrintable(QString("%1,%2 %3x%4 / %5,%6 %7x%8")
                                                     .arg(dialog.x()).arg(dialog.y()).arg(dialog.width()).arg(dialog.height())
                                                     .arg(upload.x()).arg(upload.y()).arg(upload.width()).arg(upload.height())));
}


// A comment with characters Shift-JIS cannot hold is not sent as "?": the
// warning names them, the dialog stays, and once they are gone it is sent.
void TestCommentForm::unencodableCommentIsNamedNotSent()
{
    server_->parts = {"<HTML><HEAD><TITLE>SUCCESS</TITLE></HEAD></HTML>"};
    QStringList warnings;
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, CommentForm, [&warnings] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            warnings << box->text();
            box->accept();
        }
    });
    answerer.start(10);
    QTimer::singleShot(0, CommentForm, [] {
        CommentForm->CommentEdit->setText(QString::fromUtf8("최고😀"));
        QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton);
    });
    QTimer::singleShot(300, CommentForm, [this, &warnings] {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains(QString::fromUtf8("😀 (U+1F600)")) && warnings[0].contains("Shift-JIS"),
                 qPrintable(warnings[0]));
        QCOMPARE(server_->connections, 0);
        QVERIFY(CommentForm->isVisible());
        CommentForm->CommentEdit->setText(QString::fromUtf8("最高?"));
        QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton);
    });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, CommentForm, [] { CommentForm->SetModalResult(99); });
    guard.start(5000);
    QCOMPARE(CommentForm->ShowModal(), int(mrOk));
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(server_->connections, 1);
    QVERIFY(server_->requests.value(0).endsWith("&comment=%8D%C5%8D%82%3F\n"));
}

// The request inside TLS is the plain one, byte for byte: one server on one
// port, asked once with http:// and once with https://.
void TestCommentForm::tlsCarriesThePlainRequest()
{
    server_->parts = {"<TITLE>SUCCESS</TITLE>"};
    MenuForm->Config.RankingServer = "http://127.0.0.1:" + Bytes::number(server_->port());
    QCOMPARE(pressUpload(), 1);
    serveTls(good_);
    QCOMPARE(pressUpload(), 1);
    QCOMPARE(server_->encrypted, QList<bool>({false, true}));
    QVERIFY(server_->requests.value(0).startsWith("POST /~orvik/witch/ranking.cgi HTTP/1.0\r\n"));
    QCOMPARE(server_->requests.value(1), server_->requests.value(0));
}

void TestCommentForm::refusedCertificateSendsNothing_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("trustTestAuthority");
    QTest::addColumn<Bytes>("reason");
    QTest::newRow("made out to another name")
        << "other" << true << Sjis("「127.0.0.1」のものではありません（証明書の名前: ranking.other.example）");
    QTest::newRow("from an authority nobody trusts")
        << "untrusted" << true << Sjis("信頼できる認証局が発行したものではありません");
    QTest::newRow("expired") << "expired" << true << Sjis("有効期限 (2020-02-01) が切れています");
    // Every reason, who signed it first.
    QTest::newRow("another name, from an authority nobody trusts")
        << "untrusted other" << true
        << Sjis("信頼できる認証局が発行したものではありません、「127.0.0.1」のものではありません（証明書の名前: ranking.other.example）");
    // Only the seam makes the test's authority trusted.
    QTest::newRow("the test's authority not added")
        << "good" << false << Sjis("信頼できる認証局が発行したものではありません");
}

// A certificate that does not pass ends the registration as a failure with
// its reason in the log; the server gets a handshake and not a byte of the
// request.
void TestCommentForm::refusedCertificateSendsNothing()
{
    QFETCH(QString, certificate);
    QFETCH(bool, trustTestAuthority);
    QFETCH(Bytes, reason);
    const std::map<QString, TestCa::Issued> certificates {
        {"good", good_}, {"other", otherName_}, {"expired", expired_}, {"untrusted", untrusted_},
        {"untrusted other", untrustedOtherName_}};
    serveTls(certificates.at(certificate));
    server_->parts = {"<TITLE>SUCCESS</TITLE>"};
    if (!trustTestAuthority)
        SetExtraRankingAuthoritiesForTesting({});
    QTimer::singleShot(0, CommentForm, [] { QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton); });
    QTimer guard;
    connect(&guard, &QTimer::timeout, CommentForm, [] { CommentForm->SetModalResult(99); });
    guard.start(5000);
    const qsizetype before = UploadForm->LogLines().size();
    UploadForm->ConfirmUpload();
    SetExtraRankingAuthoritiesForTesting(ca_->certificates());
    const Bytes server = "https://127.0.0.1:" + Bytes::number(server_->port());
    QCOMPARE(UploadForm->LogLines().mid(before),
             QList<Bytes>({kFailed, Sjis("　原因: サーバー「") + server + Sjis("」の証明書を受け入れられません: ") + reason +
                                        Sjis("。")}));
    QCOMPARE(server_->accepted(), 1);
    QCOMPARE(server_->connections, 0);
    QCOMPARE(server_->requests, QList<Bytes>());
}

// OpenSSL's security level refuses the server's key; Qt names no reason
// for it. The server is openssl's own, told to take the key all the same.
void TestCommentForm::keyTooSmallIsNamed()
{
    const quint16 port = server_->port();
    server_.reset(); // its port for openssl
    QProcess openssl;
    openssl.setStandardOutputFile(QProcess::nullDevice());
    openssl.setStandardErrorFile(QProcess::nullDevice());
    openssl.start(QStandardPaths::findExecutable("openssl"),
                  {"s_server", "-quiet", "-accept", "127.0.0.1:" + QString::number(port), "-cert",
                   smallKey_.certificatePath, "-key", smallKey_.keyPath, "-cipher", "DEFAULT:@SECLEVEL=0"});
    QVERIFY(openssl.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        [port] {
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", port);
            return probe.waitForConnected(50);
        }(),
        5000);
    MenuForm->Config.RankingServer = "https://127.0.0.1:" + Bytes::number(port);
    const int result = pressUpload();
    openssl.kill();
    openssl.waitForFinished();
    QCOMPARE(result, 3);
    QCOMPARE(CommentForm->ResultCause, Sjis("サーバー「https://127.0.0.1:") + Bytes::number(port) +
                                           Sjis("」の証明書を受け入れられません: 鍵が短すぎます（RSA 1024 ビット）。"));
}

void TestCommentForm::otherCertificateChecksInTheLibrarysWords_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unnamed, a small key") << int(QSslError::UnspecifiedError) << "small key"
                                          << QStringLiteral("鍵が短すぎます（RSA 1024 ビット）");
    QTest::newRow("unnamed, a key long enough") << int(QSslError::UnspecifiedError) << "good"
                                                << QStringLiteral("確かめられませんでした（%1）");
    QTest::newRow("revoked") << int(QSslError::CertificateRevoked) << "good" << QStringLiteral("確かめられませんでした（%1）");
    QTest::newRow("the wrong purpose") << int(QSslError::InvalidPurpose) << "small key"
                                       << QStringLiteral("確かめられませんでした（%1）");
}

void TestCommentForm::otherCertificateChecksInTheLibrarysWords()
{
    QFETCH(int, error);
    QFETCH(QString, certificate);
    QFETCH(QString, reason);
    const QSslError e(QSslError::SslError(error), (certificate == "good" ? good_ : smallKey_).certificate());
    if (reason.contains("%1"))
        reason = reason.arg(e.errorString());
    QCOMPARE(SjisToQString(CertificateCause("s", "h", {e})), QStringLiteral("サーバー「s」の証明書を受け入れられません: %1。").arg(reason));
    QVERIFY(!SjisToQString(CertificateCause("s", "h", {e})).contains(QStringLiteral("エラー")));
}

namespace {
// A peer on the https port that is no proper TLS server. Once the
// ClientHello has come it answers as a plain HTTP server would, with noise,
// by closing, with the head of a record that never ends; or it relays a
// real TLS server's answer up to the end of its first record and no
// further; or it relays a TLS 1.2 server that sends its page as soon as
// the handshake is over, holding back the server's last flight until the
// page has come, so that both arrive in one segment.
class HostileTlsPeer : public QObject {
public:
    HostileTlsPeer(const QString &mode, const TestCa::Issued &certificate) : mode_(mode)
    {
        QSslConfiguration configuration = certificate.serverConfiguration();
        if (mode == "page with Finished") {
            configuration.setProtocol(QSsl::TlsV1_2);
            connect(&upstream_, &QTcpServer::pendingConnectionAvailable, this, [this] {
                while (QTcpSocket *s = upstream_.nextPendingConnection()) {
                    s->write("HTTP/1.0 200 OK\r\n\r\n<HTML><TITLE>SUCCESS</TITLE></HTML>");
                    connect(s, &QTcpSocket::readyRead, this, [this, s] { upstreamHeard += s->readAll(); });
                }
            });
        }
        upstream_.setSslConfiguration(configuration);
        upstream_.listen(QHostAddress::LocalHost, 0);
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, this, [this, s] { hear(s); });
        });
    }
    quint16 port() const { return server_.serverPort(); }
    // It has done all it will do.
    bool done = false;
    Bytes upstreamHeard; // what reached the TLS server inside TLS

private:
    void hear(QTcpSocket *s)
    {
        const Bytes bytes = s->readAll();
        if (relay_) {
            relay_->write(bytes);
            return;
        }
        if (done)
            return;
        if (mode_ == "plain HTTP") {
            s->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        } else if (mode_ == "noise") {
            Bytes noise(4096, '\0');
            for (qsizetype i = 0; i < noise.size(); ++i)
                noise[i] = char(SplitMix(uint64_t(i)));
            noise[0] = '\xFF'; // no record type
            s->write(noise);
        } else if (mode_ == "close") {
            s->disconnectFromHost();
        } else if (mode_ == "endless record") {
            s->write(Bytes("\x16\x03\x03\x40\x00", 5) + Bytes(100, 'x'));
        } else {
            relay_ = new QTcpSocket(s);
            connect(relay_, &QTcpSocket::readyRead, this, [this, s] {
                back_ += relay_->readAll();
                if (mode_ == "page with Finished") {
                    holdFinishedForThePage(s);
                    return;
                }
                const qsizetype first = back_.size() >= 5 ? 5 + (uchar(back_[3]) << 8 | uchar(back_[4])) : 0;
                if (!done && first > 0 && back_.size() >= first) {
                    s->write(back_.left(first));
                    done = true;
                }
            });
            relay_->connectToHost(QHostAddress::LocalHost, upstream_.serverPort());
            relay_->write(bytes);
            return;
        }
        done = true;
    }

    // Whole records go on as they come, but from the server's
    // ChangeCipherSpec on, everything waits for the first record of
    // application data.
    void holdFinishedForThePage(QTcpSocket *s)
    {
        qsizetype end = 0;
        bool page = false;
        qsizetype changeCipher = -1;
        while (back_.size() >= end + 5) {
            const qsizetype next = end + 5 + (uchar(back_[end + 3]) << 8 | uchar(back_[end + 4]));
            if (back_.size() < next)
                break;
            if (back_[end] == '\x14' && changeCipher < 0)
                changeCipher = end;
            page = page || back_[end] == '\x17';
            end = next;
        }
        const qsizetype ready = done || page ? end : changeCipher >= 0 ? changeCipher : end;
        s->write(back_.left(ready));
        back_.remove(0, ready);
        done = done || page;
    }

    QString mode_;
    QTcpServer server_;
    QSslServer upstream_;
    QTcpSocket *relay_ = nullptr;
    Bytes back_;
};
} // namespace

void TestCommentForm::hostileTlsPeer_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("user"); // "" waits; "wait out" lets the clock pass the deadline; "give up"
    QTest::addColumn<int>("result");
    QTest::addColumn<Bytes>("cause"); // after the server's name
    const Bytes failed = Sjis("」との TLS のハンドシェイクに失敗しました。TLS を話すサーバーか（http:// ではないか）確かめてください。");
    const Bytes stopped = Sjis("」との TLS のハンドシェイクが 30 秒以内に終わりませんでした。");
    QTest::newRow("a plain HTTP answer") << "plain HTTP" << "" << 3 << failed;
    QTest::newRow("noise after the ClientHello") << "noise" << "" << 3 << failed;
    QTest::newRow("a close after the ClientHello") << "close" << "" << 3 << failed;
    QTest::newRow("a record that never ends") << "endless record" << "wait out" << 3 << stopped;
    QTest::newRow("a handshake that stops halfway") << "halfway" << "wait out" << 3 << stopped;
    // Nothing went out, so nothing may have been stored.
    QTest::newRow("given up on halfway") << "halfway" << "give up" << 2 << Bytes();
    // A page can only answer a request that has gone out.
    QTest::newRow("a page together with the server's Finished")
        << "page with Finished" << "" << 3 << Sjis("」が要求を受け取る前に答えを返しました。");
}

// Whatever a TLS peer does, the registration ends by itself, at the latest
// when the clock passes the deadline, and the dialog takes the user's
// button meanwhile; it is a failure (or not sent), never a result not known.
void TestCommentForm::hostileTlsPeer()
{
    QFETCH(QString, peer);
    QFETCH(QString, user);
    QFETCH(int, result);
    QFETCH(Bytes, cause);
    FakeClock clock;
    HostileTlsPeer hostile(peer, good_);
    const Bytes server = "https://127.0.0.1:" + Bytes::number(hostile.port());
    MenuForm->Config.RankingServer = server;
    QTimer::singleShot(0, CommentForm, [&] {
        QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton);
        if (user.isEmpty())
            return;
        QTRY_VERIFY(hostile.done);
        if (user == "give up") {
            QTest::mouseClick(CommentForm->NextBtn, Qt::LeftButton);
            return;
        }
        clock.passTheDeadline();
    });
    QCOMPARE(ShowGuarded(), result);
    QCOMPARE(CommentForm->ResultCause, cause.isEmpty() ? Bytes() : Sjis("サーバー「") + server + cause);
    QCOMPARE(hostile.upstreamHeard, Bytes());
}

void TestCommentForm::mailWithBlanksIsAskedOnce_data()
{
    QTest::addColumn<Bytes>("mail");
    QTest::addColumn<QString>("button"); // pressed in the question
    QTest::addColumn<int>("questions");
    QTest::addColumn<Bytes>("sent"); // the mail field of the body; null: nothing sent
    QTest::newRow("leading blank, sent as it is") << Bytes(" x@y") << "このまま送る" << 1 << Bytes("+x%40y");
    QTest::newRow("ideographic space inside, sent as it is")
        << Bytes("x\x81\x40@y") << "このまま送る" << 1 << Bytes("x%81%40%40y");
    QTest::newRow("trailing tab, not sent") << Bytes("x@y\t") << "送らない" << 1 << Bytes();
    QTest::newRow("no blank, no question") << Bytes("x@y") << "" << 0 << Bytes("x%40y");
}

// The dialog cannot edit the address: one with a blank is sent, as it is,
// only when the user says so, and they are asked once, not at every score.
void TestCommentForm::mailWithBlanksIsAskedOnce()
{
    QFETCH(Bytes, mail);
    QFETCH(QString, button);
    QFETCH(int, questions);
    QFETCH(Bytes, sent);
    MenuForm->Config.EMail = mail;
    server_->parts = {"<HTML><HEAD><TITLE>SUCCESS</TITLE></HEAD></HTML>"};
    QStringList asked;
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, CommentForm, [&asked, button] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            asked << box->text();
            for (QAbstractButton *b : box->buttons())
                if (b->text() == button)
                    b->click();
        }
    });
    answerer.start(10);
    if (sent.isNull()) {
        QTimer::singleShot(300, CommentForm, [this] {
            QCOMPARE(server_->connections, 0);
            QVERIFY(CommentForm->isVisible());
            QTest::mouseClick(CommentForm->NextBtn, Qt::LeftButton);
        });
        QCOMPARE(pressUpload(), int(mrCancel));
    } else {
        QCOMPARE(pressUpload(), int(mrOk));
        QVERIFY2(server_->requests.value(0).contains("&mail=" + sent + "&"), server_->requests.value(0).constData());
    }
    QCOMPARE(asked.size(), questions);
    if (questions)
        QVERIFY2(asked[0].contains(SjisToQString(mail)) && asked[0].contains(QStringLiteral("空白")),
                 qPrintable(asked[0]));
    if (sent.isNull())
        return;
    // The next score goes without asking again.
    QCOMPARE(pressUpload(), int(mrOk));
    QCOMPARE(asked.size(), questions);
    QCOMPARE(server_->connections, 2);
}

QTEST_MAIN(TestCommentForm)
#include "tst_comment_form.moc"
