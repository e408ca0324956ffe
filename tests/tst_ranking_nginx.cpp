// The ranking server behind Debian's nginx, with the shipped configuration
// (tools/nginx/ranking.conf) on loopback ports: the confirmation dialog's
// LF-only request registers through the proxy, and the page read through
// it shows the entry.
#include "NginxProcess.h"
#include "RankingServerProcess.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "platform/Paths.h"
#include "ranking/Unit4.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>


using Bytes = QByteArray;

// Sends one registration from the real dialog through nginx to the ranking server, then reads the
// page back by the same way. dir_ holds the settings, the nginx folder, the database and the raw
// record, so the run stays in one temporary place. The forms are globals, created before the case
// and deleted after it.
class TestRankingNginx : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void registersThroughNginx();

private:
    QTemporaryDir dir_;
};

void TestRankingNginx::initTestCase()
{
    // Both overrides are set before the forms are built and lifted after they are deleted, so form
    // code asking for either path gets the temporary one.
    SetExecutablePathForTesting(dir_.filePath("pelnor"));
    SetUserConfigDirForTesting(dir_.path());
    MenuForm = new TMenuForm;
    CommentForm = new TCommentForm;
}

void TestRankingNginx::cleanupTestCase()
{
    delete CommentForm;
    delete MenuForm;
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
}

void TestRankingNginx::registersThroughNginx()
{
    if (NginxProcess::Executable().isEmpty())
        QSKIP("nginx is not installed (scripts/setup installs it)");
    QVERIFY(QDir(dir_.path()).mkpath("nginx"));
    RankingServerProcess server(dir_.filePath("ranking.db"), dir_.filePath("requests.raw"));
    QVERIFY(server.port() != 0);
    // The backend has to run first, because its port is written into the nginx site; this second
    // port is the one clients use.
    const quint16 port = FreePort();
    NginxProcess nginx(dir_.filePath("nginx"), NginxSite(PELNOR_NGINX_CONF, port, {server.port()}), port);
    QVERIFY2(nginx.ready(), "nginx did not start");

    TConfig &c = MenuForm->Config;
    c.Name = "Hanako";
    c.EMail = "hana@example.org";
    c.Comment = "via nginx";
    // Host and port together point the dialog at nginx in place of the default ranking host.
    c.RankingServer = "127.0.0.1:" + Bytes::number(port);
    CommentForm->ScoreFile = TScoreFile{12, "Puzzle", 3000, "AB12"};
    // ShowModal() blocks, so the click is queued beforehand and is delivered once the dialog's
    // event loop runs.
    QTimer::singleShot(0, CommentForm, [] { QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton); });
    QTimer guard;
    guard.setSingleShot(true);
    // If no answer closes the dialog within ten seconds, the result 99 ends it, and the comparison
    // with 1 fails instead of hanging.
    connect(&guard, &QTimer::timeout, CommentForm, [] { CommentForm->SetModalResult(99); });
    guard.start(10000);
    QCOMPARE(CommentForm->ShowModal(), 1); // the page titled SUCCESS came back

    // nginx passed the body on as it was sent (and its own head, in CR LF).
    QFile raw(dir_.filePath("requests.raw"));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const Bytes received = raw.readAll();
    // The match ends with the body itself: the LF that RankingRequest adds after it lies outside
    // Content-length.
    QVERIFY2(received.endsWith("\r\n\r\n" + Bytes(RankingBody(CommentForm->ScoreFile, "Hanako", "hana@example.org",
                                                              "via nginx"))), received.constData());

    QTcpSocket s;
    s.connectToHost("127.0.0.1", port);
    QVERIFY(s.waitForConnected(3000));
    s.write("GET / HTTP/1.0\nHost: ranking\n\n");
    Bytes page;
    // Data may come in pieces, so reading goes on until the connection closes or three seconds
    // pass without any.
    while (s.waitForReadyRead(3000))
        page += s.readAll();
    // The version shows who answered: nginx replies with HTTP/1.1 even to a 1.0 request, while the
    // server behind it says HTTP/1.0.
    QVERIFY2(page.startsWith("HTTP/1.1 200"), page.left(200).constData());
    QVERIFY(page.contains("<TD>1</TD><TD>Hanako</TD><TD>3000</TD><TD>via nginx</TD>"));
    QVERIFY(!page.contains("hana@example.org"));
}

QTEST_MAIN(TestRankingNginx)
#include "tst_ranking_nginx.moc"
