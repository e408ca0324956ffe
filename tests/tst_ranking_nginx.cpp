// The ranking server behind Debian's nginx, with the shipped configuration
// (tools/nginx/ranking.conf) on loopback ports: the confirmation dialog's
// LF-only request registers through the proxy, and the page read through
// it shows the entry.
#include "RankingServerProcess.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "platform/Paths.h"
#include "ranking/Unit4.h"

#include <QDir>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

using Bytes = QByteArray;

namespace {
quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Debian's nginx with its own prefix, configuration, logs and temporary
// files in `dir`, in the foreground; stopped when the object goes.
class Nginx {
public:
    Nginx(const QString &exe, const QString &dir, quint16 port, quint16 upstream)
    {
        QFile shipped(QStringLiteral(PELNOR_NGINX_CONF));
        if (!shipped.open(QIODevice::ReadOnly))
            return;
        Bytes site = shipped.readAll();
        site.replace("listen 80;", "listen 127.0.0.1:" + Bytes::number(port) + ";");
        site.replace("server 127.0.0.1:8080;", "server 127.0.0.1:" + Bytes::number(upstream) + ";");
        const Bytes d = QFile::encodeName(dir);
        Bytes conf = "daemon off;\npid " + d + "/nginx.pid;\nerror_log " + d + "/error.log;\n";
        if (geteuid() == 0)
            conf += "user root;\n"; // the workers read and write in the temporary folder
        conf += "worker_processes 1;\nevents { worker_connections 64; }\nhttp {\n  access_log " + d +
                "/access.log;\n";
        for (const char *temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += "  " + Bytes(temp) + "_temp_path " + d + "/" + temp + ";\n";
        conf += site + "}\n";
        QFile out(dir + "/nginx.conf");
        if (!out.open(QIODevice::WriteOnly) || out.write(conf) != conf.size())
            return;
        out.close();
        proc_.setProcessChannelMode(QProcess::ForwardedChannels);
        proc_.start(exe, {"-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"});
        for (int i = 0; i < 100 && proc_.state() != QProcess::NotRunning; ++i) { // up to 5 s
            QTcpSocket s;
            s.connectToHost("127.0.0.1", port);
            if (s.waitForConnected(50)) {
                ready_ = true;
                return;
            }
            QTest::qWait(50);
        }
    }
    ~Nginx()
    {
        proc_.terminate();
        if (!proc_.waitForFinished(5000))
            proc_.kill();
    }
    bool ready() const { return ready_; }

private:
    QProcess proc_;
    bool ready_ = false;
};
} // namespace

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
    const QString exe = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/local/sbin"});
    if (exe.isEmpty())
        QSKIP("nginx is not installed (scripts/setup installs it)");
    QVERIFY(QDir(dir_.path()).mkpath("nginx"));
    RankingServerProcess server(dir_.filePath("ranking.db"), dir_.filePath("requests.raw"));
    QVERIFY(server.port() != 0);
    const quint16 port = FreePort();
    Nginx nginx(exe, dir_.filePath("nginx"), port, server.port());
    QVERIFY2(nginx.ready(), "nginx did not start");

    TConfig &c = MenuForm->Config;
    c.Name = "Hanako";
    c.EMail = "hana@example.org";
    c.Comment = "via nginx";
    c.RankingServer = "127.0.0.1:" + Bytes::number(port);
    CommentForm->ScoreFile = TScoreFile{12, "Puzzle", 3000, "AB12"};
    QTimer::singleShot(0, CommentForm, [] { QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, CommentForm, [] { CommentForm->SetModalResult(99); });
    guard.start(10000);
    QCOMPARE(CommentForm->ShowModal(), 1); // the page titled SUCCESS came back

    // nginx passed the body on as it was sent (and its own head, in CR LF).
    QFile raw(dir_.filePath("requests.raw"));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const Bytes received = raw.readAll();
    QVERIFY2(received.endsWith("\r\n\r\n" + Bytes(RankingBody(CommentForm->ScoreFile, "Hanako", "hana@example.org",
                                                              "via nginx"))), received.constData());

    QTcpSocket s;
    s.connectToHost("127.0.0.1", port);
    QVERIFY(s.waitForConnected(3000));
    s.write("GET / HTTP/1.0\nHost: ranking\n\n");
    Bytes page;
    while (s.waitForReadyRead(3000))
        page += s.readAll();
    QVERIFY2(page.startsWith("HTTP/1.1 200"), page.left(200).constData());
    QVERIFY(page.contains("<TD>1</TD><TD>Hanako</TD><TD>3000</TD><TD>via nginx</TD>"));
    QVERIFY(!page.contains("hana@example.org"));
}

QTEST_MAIN(TestRankingNginx)
#include "tst_ranking_nginx.moc"
