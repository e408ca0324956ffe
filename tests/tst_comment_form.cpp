// The confirmation dialog against a server on loopback: the answers that
// register, those that fail, a silent or closing server, cancelling, and a
// request that ends with its dialog.
#include "app/Globals.h"
#include "app/Unit1.h"
#include "platform/Paths.h"
#include "ranking/Unit4.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Bytes = QByteArray;

namespace {
// Answers each request as told: `parts` are written one by one, 100 ms
// apart; then the connection is closed unless keepOpen.
class StubServer : public QObject {
public:
    QList<Bytes> parts;
    bool keepOpen = false;
    QList<Bytes> requests; // bytes received, one entry per connection
    // Counted on accept, before a byte arrives, so a test that expects 0 also catches a bare
    // connect.
    int connections = 0;

    StubServer() { server_.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server_.serverPort(); }

    // Takes whatever connections wait at one signal. Each gets its own entry in `requests`, held
    // by index and not by reference, since a later append may move the list's elements.
    void start()
    {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection()) {
                ++connections;
                requests.append(Bytes());
                const int index = requests.size() - 1;
                connect(s, &QTcpSocket::readyRead, this, [this, s, index] {
                    requests[index] += s->readAll();
                    // A request may arrive in several reads. The mark on the socket lets only the
                    // first complete one start the answer; bytes that come later are still
                    // recorded.
                    if (requestComplete(requests[index]) && !s->property("answering").toBool()) {
                        s->setProperty("answering", true);
                        answer(s, 0);
                    }
                });
            }
        });
    }

private:
    // Expects bare line feeds: the head ends at "\n\n", and 16 is the length of "Content-length:
    // ". With a length of 69 the request is complete 69 bytes past the blank line; the line feed
    // after the body is not in that count.
    static bool requestComplete(const Bytes &r)
    {
        const qsizetype head = r.indexOf("\n\n");
        if (head < 0)
            return false;
        const qsizetype at = r.indexOf("Content-length: ");
        const int length = r.mid(at + 16, r.indexOf('\n', at) - at - 16).toInt();
        return r.size() >= head + 2 + length;
    }
    // Writes part i and leaves the next to a timer instead of sleeping, because client and server
    // share one thread and the client must read in between. Two parts go out at about 0 and 100
    // ms, and the close follows at 200. The socket is the timer's context, so once it is destroyed
    // nothing more is written.
    void answer(QTcpSocket *s, int i)
    {
        if (i >= parts.size()) {
            if (!keepOpen)
                s->disconnectFromHost();
            return;
        }
        s->write(parts[i]);
        // Hands the part to the system now, so it is not buffered together with the next.
        s->flush();
        QTimer::singleShot(100, s, [this, s, i] { answer(s, i + 1); });
    }
    QTcpServer server_;
};
} // namespace

// Qt Test runs init before each test and each data row. The two forms live through the whole run,
// so what a test changes in them has to be set again in init.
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
    void unencodableCommentIsNamedNotSent();

private:
    int pressUpload(int timeoutMs = 5000);
    QTemporaryDir dir_;
    std::unique_ptr<StubServer> server_;
};

// The paths come first: the menu form loads its settings when it is made, and they must come from
// the temporary directory, not from the user's own.
void TestCommentForm::initTestCase()
{
    SetExecutablePathForTesting(dir_.filePath("pelnor"));
    SetUserConfigDirForTesting(dir_.path());
    MenuForm = new TMenuForm;
    CommentForm = new TCommentForm;
}

void TestCommentForm::cleanupTestCase()
{
    delete CommentForm;
    delete MenuForm;
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
}

// Replacing the server gives zero counts but also a new port, so the RankingServer setting has to
// be rebuilt after it.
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
    // Longer than the guard in pressUpload, so a dialog that waits in vain ends with 99 and is not
    // mistaken for an ordinary failure.
    CommentForm->AnswerTimeoutMs = 30000;
}

// Returns the modal result: 1 registered, 3 failed. ShowModal blocks, so the click is queued
// beforehand and runs in the dialog's event loop. The guard ends a stuck dialog with 99, which no
// test expects; being local, it cannot fire into a later showing.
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
    QTest::addColumn<QList<Bytes>>("parts");
    QTest::addColumn<bool>("keepOpen");
    QTest::addColumn<int>("result");
    const Bytes head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    QTest::newRow("title in one segment") << QList<Bytes>{head + "<HTML><TITLE>SUCCESS</TITLE></HTML>"} << false << 1;
    QTest::newRow("title split over two segments")
        << QList<Bytes>{head + "<HTML><TITLE>SUCC", "ESS</TITLE></HTML>"} << false << 1;
    QTest::newRow("headers first, page later") << QList<Bytes>{head, "<TITLE>SUCCESS</TITLE>"} << false << 1;
    // Only the title can give 1 here: a form that waited for the close would run into the guard
    // and return 99.
    QTest::newRow("decided at the title, connection still open")
        << QList<Bytes>{head + "<TITLE>SUCCESS</TITLE>"} << true << 1;
    QTest::newRow("another title") << QList<Bytes>{head + "<TITLE>ERROR</TITLE>"} << false << 3;
    QTest::newRow("blank in the title") << QList<Bytes>{head + "<TITLE>SUCCESS </TITLE>"} << false << 3;
    QTest::newRow("lower-case tags") << QList<Bytes>{head + "<title>SUCCESS</title>"} << false << 3;
    QTest::newRow("no title") << QList<Bytes>{head + "<HTML>registered</HTML>"} << false << 3;
    QTest::newRow("close without data") << QList<Bytes>{} << false << 3;
    // E3 81 reads as one Shift-JIS pair, which leaves 82, a lead byte, right before '<'. A search
    // that steps by such pairs would swallow the '<' and miss the title.
    QTest::newRow("UTF-8 text right before the title")
        << QList<Bytes>{head + "<HTML>\xE3\x81\x82<TITLE>SUCCESS</TITLE></HTML>"} << true << 1;
}

void TestCommentForm::answers()
{
    QFETCH(QList<Bytes>, parts);
    QFETCH(bool, keepOpen);
    QFETCH(int, result);
    server_->parts = parts;
    server_->keepOpen = keepOpen;
    QCOMPARE(pressUpload(), result);
    QCOMPARE(server_->connections, 1);
    // A blank becomes '+' and '.' becomes %2E. The comment's second bytes are 65, 58 and 67, the
    // letters e, X and g, and go out bare: %83e%83X%83g. The body is 69 bytes long without its
    // final line feed.
    const Bytes expected = "POST /~orvik/witch/ranking.cgi HTTP/1.0\n"
                           "User-Agent: Bramblecount/1.0 [ja] (Win32)\n"
                           "Host: 127.0.0.1:" + Bytes::number(server_->port()) + "\n"
                           "Content-type: application/x-www-form-urlencoded\n"
                           "Content-length: 69\n"
                           "\n"
                           "game=12&name=A+b&mail=x%2Ey&score=3000&code=AB12&comment=%83e%83X%83g\n";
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
    // The length is needed because the text starts with a NUL: without it the constructor would
    // stop there and give nothing.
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
    QTest::ignoreMessage(QtWarningMsg, "the RankingServer setting holds a control byte: nothing sent");
    QCOMPARE(pressUpload(), 3);
    // Runs the event loop, so that a connection already under way would be accepted and counted.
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
    // Queued ahead of the click in pressUpload, so the text is changed before it is sent.
    if (!typed.isNull())
        QTimer::singleShot(0, CommentForm, [typed] { CommentForm->CommentEdit->setText(typed); });
    QCOMPARE(pressUpload(), 1);
    QVERIFY(server_->requests.value(0).endsWith("\n\n" + body + "\n"));
}

// No parts and an open connection mean that nothing comes back. 200 ms is far below the guard's
// 5000, so the 3 comes from the form's own timeout.
void TestCommentForm::silentServer()
{
    server_->parts = {};
    server_->keepOpen = true;
    CommentForm->AnswerTimeoutMs = 200; // the real bound is 30 s
    QCOMPARE(pressUpload(), 3);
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

// The same form is shown twice. Each showing has to fill its fields from Config and ScoreFile as
// they are then, and drop what was typed before.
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
        // The next click meets a disabled button and does nothing. The direct call gets past the
        // button, so the form itself has to notice the running request.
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
    // The first showing ends while its request waits for an answer; the
    // answer that comes later must not end the second showing.
    server_->parts = {"<TITLE>SUCC", "ESS</TITLE>"};
    QTimer::singleShot(0, CommentForm, [] {
        QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton);
        // Cancels between the halves of the title: the second is written about 100 ms after the
        // first.
        QTimer::singleShot(30, CommentForm, [] { QTest::mouseClick(CommentForm->NextBtn, Qt::LeftButton); });
    });
    QCOMPARE(CommentForm->ShowModal(), 2);
    QVERIFY(CommentForm->ClientSocket == nullptr);
    // Well after the second half was due, so a late answer would have ended this showing with 1
    // instead of 2.
    QTimer::singleShot(400, CommentForm, [] { CommentForm->close(); });
    QCOMPARE(CommentForm->ShowModal(), 2);
}

QTEST_MAIN(TestCommentForm)
#include "tst_comment_form.moc"

// A comment with characters Shift-JIS cannot hold is not sent as "?": the
// warning names them, the dialog stays, and once they are gone it is sent.
void TestCommentForm::unencodableCommentIsNamedNotSent()
{
    server_->parts = {"<HTML><HEAD><TITLE>SUCCESS</TITLE></HEAD></HTML>"};
    QStringList warnings;
    // The warning box runs its own modal loop inside the click, so the click does not return until
    // the box is closed. This timer fires within that loop and accepts it; while the dialog is the
    // active modal widget, the cast gives null.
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
        // A '?' that the user typed is valid Shift-JIS (3F) and has to pass, so the form cannot
        // judge by question marks in the encoded text.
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
