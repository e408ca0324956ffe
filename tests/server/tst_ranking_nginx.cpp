// The ranking server behind Debian's nginx, with the shipped sites
// (tools/nginx: the plain one, the one over TLS, and the snippet both
// include) on loopback ports: the confirmation dialog's request
// registers through the proxy over plain HTTP and over TLS, nginx passes
// both on alike, and the page read through it shows the entries; a
// certificate the program refuses lets nothing of the request through.
#include "NginxProcess.h"
#include "RankingServerProcess.h"
#include "TestCa.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "platform/store/Paths.h"
#include "platform/text/Sjis.h"
#include "ranking/Unit4.h"
#include "platform/store/TestHooks.h"
#include "ranking/TestHooks.h"

#include <QDir>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <map>

#include <unistd.h>

using Bytes = QByteArray;

namespace {
Bytes ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : Bytes();
}

// The shipped sites on loopback: the plain one on `port`, the one over TLS
// once for each certificate, on a port of its own; their upstream the
// ranking server on `upstream`.
struct TlsSite {
    quint16 port;
    TestCa::Issued certificate;
};

Bytes Sites(quint16 port, quint16 upstream, const QList<TlsSite> &tls)
{
    const QString shipped = QStringLiteral(PELNOR_NGINX_DIR);
    Bytes sites = NginxSite(shipped + "/ranking.conf", port, {upstream});
    // The TLS site is a server block that uses the plain site's zones and
    // upstream.
    const Bytes tlsSite = NginxConfInlined(shipped + "/ranking-tls.conf");
    const qsizetype server = tlsSite.indexOf("\nserver {");
    if (sites.isEmpty() || server < 0)
        return {};
    for (const TlsSite &t : tls) {
        Bytes site = tlsSite.mid(server);
        site.replace("listen 443 ssl;", "listen 127.0.0.1:" + Bytes::number(t.port) + " ssl;");
        site.replace("/etc/letsencrypt/live/ranking.example.org/fullchain.pem",
                     QFile::encodeName(t.certificate.certificatePath));
        site.replace("/etc/letsencrypt/live/ranking.example.org/privkey.pem", QFile::encodeName(t.certificate.keyPath));
        sites += site;
    }
    return sites;
}
} // namespace

class TestRankingNginx : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void registersThroughNginx();
    void tlsThroughNginxCarriesThePlainRequest();
    void refusedCertificateThroughNginx_data();
    void refusedCertificateThroughNginx();

private:
    // Registers CommentForm->ScoreFile as Hanako with `comment` at the
    // server `setting` names, through the dialog; its result.
    int registerWith(const Bytes &setting, const Bytes &comment);
    Bytes page();

    QTemporaryDir dir_;
    std::unique_ptr<TestCa> ca_, rogue_;
    std::unique_ptr<RankingServerProcess> server_;
    std::unique_ptr<NginxProcess> nginx_;
    quint16 plainPort_ = 0;
    // The TLS site's port for each certificate: for 127.0.0.1, for another
    // name, from an authority nobody trusts, expired.
    std::map<QString, quint16> tlsPorts_;
};

void TestRankingNginx::initTestCase()
{
    SetExecutablePathForTesting(dir_.filePath("pelnor"));
    SetUserConfigDirForTesting(dir_.path());
    MenuForm = new TMenuForm;
    CommentForm = new TCommentForm;
    if (NginxProcess::Executable().isEmpty())
        QSKIP("nginx is not installed (scripts/setup installs it)");
    ca_ = std::make_unique<TestCa>(dir_.filePath("ca"), "Pelnor Test CA");
    rogue_ = std::make_unique<TestCa>(dir_.filePath("rogue"), "Pelnor Test CA");
    QVERIFY2(ca_->ok() && rogue_->ok(), "openssl could not make the test authorities (scripts/setup installs it)");
    const std::map<QString, TestCa::Issued> certificates {
        {"good", ca_->issue("good", "IP:127.0.0.1")},
        {"other", ca_->issue("other", "DNS:ranking.other.example")},
        {"untrusted", rogue_->issue("untrusted", "IP:127.0.0.1")},
        {"expired", ca_->issue("expired", "IP:127.0.0.1", "20200101120000Z", "20200201120000Z")},
    };
    QList<TlsSite> sites;
    for (const auto &[name, certificate] : certificates) {
        QVERIFY2(certificate.ok(), qPrintable(name));
        tlsPorts_[name] = FreePort();
        sites.append({tlsPorts_[name], certificate});
    }
    SetExtraRankingAuthoritiesForTesting(ca_->certificates());

    QVERIFY(QDir(dir_.path()).mkpath("nginx"));
    server_ = std::make_unique<RankingServerProcess>(dir_.filePath("ranking.db"), dir_.filePath("requests.raw"));
    QVERIFY(server_->port() != 0);
    plainPort_ = FreePort();
    QList<quint16> ports {plainPort_};
    for (const auto &[name, port] : tlsPorts_)
        ports.append(port);
    const Bytes conf = Sites(plainPort_, server_->port(), sites);
    QVERIFY(!conf.isEmpty());
    nginx_ = std::make_unique<NginxProcess>(dir_.filePath("nginx"), conf, ports);
    QVERIFY2(nginx_->ready(), "nginx did not start");
}

void TestRankingNginx::cleanupTestCase()
{
    nginx_.reset();
    server_.reset();
    SetExtraRankingAuthoritiesForTesting({});
    delete CommentForm;
    delete MenuForm;
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
}

int TestRankingNginx::registerWith(const Bytes &setting, const Bytes &comment)
{
    TConfig &c = MenuForm->Config;
    c.Name = "Hanako";
    c.EMail = "hana@example.org";
    c.Comment = comment;
    c.RankingServer = setting;
    QTimer::singleShot(0, CommentForm, [] { QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, CommentForm, [] { CommentForm->SetModalResult(99); });
    guard.start(10000);
    return CommentForm->ShowModal();
}

Bytes TestRankingNginx::page()
{
    QTcpSocket s;
    s.connectToHost("127.0.0.1", plainPort_);
    if (!s.waitForConnected(3000))
        return "<no connection>";
    s.write("GET / HTTP/1.0\nHost: ranking\n\n");
    Bytes page;
    while (s.waitForReadyRead(3000))
        page += s.readAll();
    return page;
}

void TestRankingNginx::registersThroughNginx()
{
    CommentForm->ScoreFile = TScoreFile{12, "Puzzle", 3000, "AB12"};
    QCOMPARE(registerWith("127.0.0.1:" + Bytes::number(plainPort_), "via nginx"), 1); // the page titled SUCCESS came back

    // nginx passed the body on as it was sent (and its own head, in CR LF).
    const Bytes received = server_->record();
    QVERIFY2(received.endsWith("\r\n\r\n" + Bytes(RankingBody(CommentForm->ScoreFile, "Hanako", "hana@example.org",
                                                              "via nginx"))), received.constData());

    const Bytes shown = page();
    QVERIFY2(shown.startsWith("HTTP/1.1 200"), shown.left(200).constData());
    QVERIFY(shown.contains("<TD>1</TD><TD>Hanako</TD><TD>3000</TD><TD>via nginx</TD>"));
    QVERIFY(!shown.contains("hana@example.org"));
}

// nginx turns each request into one of its own: over TLS it is the one it
// makes over plain HTTP, byte for byte but for the score and comment that
// tell them apart (the same score twice would be a repeat, stored once).
void TestRankingNginx::tlsThroughNginxCarriesThePlainRequest()
{
    CommentForm->ScoreFile = TScoreFile{13, "Racer", 4200, "CD34"};
    const qsizetype start = server_->record().size();
    QCOMPARE(registerWith("127.0.0.1:" + Bytes::number(plainPort_), "plain"), 1);
    const Bytes plain = server_->record().mid(start);
    CommentForm->ScoreFile.Score = 4201;
    QCOMPARE(registerWith("https://127.0.0.1:" + Bytes::number(tlsPorts_.at("good")), "https"), 1);
    const Bytes tls = server_->record().mid(start + plain.size());
    QVERIFY2(plain.endsWith("&score=4200&code=CD34&comment=plain"), plain.constData());
    QCOMPARE(tls, Bytes(plain).replace("&score=4200&code=CD34&comment=plain", "&score=4201&code=CD34&comment=https"));
    const Bytes shown = page();
    QVERIFY2(shown.contains("<TD>Hanako</TD><TD>4201</TD><TD>https</TD>"), shown.constData());
    QVERIFY(shown.contains("<TD>Hanako</TD><TD>4200</TD><TD>plain</TD>"));
}

void TestRankingNginx::refusedCertificateThroughNginx_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<Bytes>("reason");
    QTest::newRow("made out to another name")
        << "other" << Sjis("「127.0.0.1」のものではありません（証明書の名前: ranking.other.example）");
    QTest::newRow("from an authority nobody trusts") << "untrusted" << Sjis("信頼できる認証局が発行したものではありません");
    QTest::newRow("expired") << "expired" << Sjis("有効期限 (2020-02-01) が切れています");
}

// A failure with its reason; nginx took no request, and the ranking server
// got nothing.
void TestRankingNginx::refusedCertificateThroughNginx()
{
    QFETCH(QString, certificate);
    QFETCH(Bytes, reason);
    CommentForm->ScoreFile = TScoreFile{14, "Maze", 100, "EF56"};
    const Bytes record = server_->record();
    const Bytes access = ReadFile(dir_.filePath("nginx/access.log"));
    const Bytes server = "https://127.0.0.1:" + Bytes::number(tlsPorts_.at(certificate));
    QCOMPARE(registerWith(server, "never"), 3);
    QCOMPARE(CommentForm->ResultCause,
             Sjis("サーバー「") + server + Sjis("」の証明書を受け入れられません: ") + reason + Sjis("。"));
    QCOMPARE(server_->record(), record);
    QCOMPARE(ReadFile(dir_.filePath("nginx/access.log")), access);
    QVERIFY(!page().contains("<TD>never</TD>"));
}

QTEST_MAIN(TestRankingNginx)
#include "tst_ranking_nginx.moc"
