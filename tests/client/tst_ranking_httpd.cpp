// Registrations through Debian's Apache httpd (apache2-bin, with mod_cgi)
// and lighttpd, each parsing requests as it comes, a small CGI script at the
// ranking path that keeps what it was given and answers SUCCESS: the
// confirmation dialog registers through both, and the script reads the
// form as the dialog built it. The head of bare LF that older copies sent
// is refused by both, which is why the head ends its lines in CR LF.
#include "NginxProcess.h" // FreePort
#include "app/Globals.h"
#include "app/Unit1.h"
#include "platform/store/Paths.h"
#include "ranking/Unit4.h"
#include "platform/store/TestHooks.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <unistd.h>

using Bytes = QByteArray;

namespace {
Bytes ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : Bytes();
}

bool WriteFile(const QString &path, const Bytes &text, QFileDevice::Permissions permissions)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.setPermissions(permissions);
}

constexpr auto kReadable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                           QFileDevice::ReadOther;
constexpr auto kRunnable = kReadable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// Keeps the request's method, headers as the server passed them and body in
// the folder `kept`, then answers SUCCESS.
Bytes Script(const QString &kept)
{
    return "#!/bin/sh\n"
           "kept='" + QFile::encodeName(kept) + "'\n"
           "printf '%s\\n' \"$REQUEST_METHOD\" \"$HTTP_HOST\" \"$HTTP_USER_AGENT\" \"$CONTENT_TYPE\" \"$CONTENT_LENGTH\""
           " > \"$kept/env\"\n"
           "head -c \"$CONTENT_LENGTH\" > \"$kept/body\"\n"
           "printf 'Content-Type: text/html\\r\\n\\r\\n<HTML><HEAD><TITLE>SUCCESS</TITLE></HEAD></HTML>\\n'\n";
}

// One of the two servers in the foreground, its files in `dir`, serving
// the script at the ranking path on `port`; stopped when the object goes.
// Running as root, it serves as nobody.
class HttpdProcess {
public:
    static QString Executable(const QString &kind)
    {
        return QStandardPaths::findExecutable(kind == "apache" ? "apache2" : "lighttpd", {"/usr/sbin", "/usr/local/sbin"});
    }

    HttpdProcess(const QString &kind, const QString &dir, quint16 port) : port_(port)
    {
        const Bytes d = QFile::encodeName(dir);
        const Bytes p = Bytes::number(port);
        const bool root = geteuid() == 0;
        // The script at the ranking path: Apache maps the path to it,
        // lighttpd finds it under its document root.
        const QString script = dir + "/root/~orvik/witch/ranking.cgi";
        if (!QDir(dir).mkpath("root/~orvik/witch") || !QDir(dir).mkpath("kept") ||
            !WriteFile(script, Script(dir + "/kept"), kRunnable))
            return;
        for (const QString &folder : {dir, dir + "/root", dir + "/root/~orvik", dir + "/root/~orvik/witch"})
            QFile::setPermissions(folder, kRunnable);
        // The script, and lighttpd once it is nobody, write here.
        QFile::setPermissions(dir + "/kept", kRunnable | QFileDevice::WriteGroup | QFileDevice::WriteOther);
        QStringList args;
        if (kind == "apache") {
            const Bytes modules = "/usr/lib/apache2/modules/";
            Bytes conf = "ServerRoot \"" + d + "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" + p + "\n"
                         "PidFile \"" + d + "/apache.pid\"\nErrorLog \"" + d + "/kept/error.log\"\n"
                         "DefaultRuntimeDir \"" + d + "\"\nMutex file:" + d + " default\n"
                         "LoadModule mpm_prefork_module " + modules + "mod_mpm_prefork.so\n"
                         "LoadModule authz_core_module " + modules + "mod_authz_core.so\n"
                         "LoadModule alias_module " + modules + "mod_alias.so\n"
                         "LoadModule cgi_module " + modules + "mod_cgi.so\n"
                         "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\n"
                         "DocumentRoot \"" + d + "/root\"\n"
                         "ScriptAlias /~orvik/witch/ranking.cgi \"" + QFile::encodeName(script) + "\"\n"
                         "<Directory \"" + d + "/root\">\n  Require all granted\n</Directory>\n";
            if (root)
                conf += "User nobody\nGroup nogroup\n";
            if (!WriteFile(dir + "/apache.conf", conf, kReadable))
                return;
            args = QStringList {"-f", dir + "/apache.conf", "-DFOREGROUND"};
        } else {
            Bytes conf = "server.document-root = \"" + d + "/root\"\nserver.bind = \"127.0.0.1\"\n"
                         "server.port = " + p + "\nserver.errorlog = \"" + d + "/kept/error.log\"\n"
                         "server.modules = (\"mod_cgi\")\ncgi.assign = (\".cgi\" => \"\")\n";
            if (root)
                conf += "server.username = \"nobody\"\nserver.groupname = \"nogroup\"\n";
            if (!WriteFile(dir + "/lighttpd.conf", conf, kReadable))
                return;
            args = QStringList {"-D", "-f", dir + "/lighttpd.conf"};
        }
        proc_.setProcessChannelMode(QProcess::ForwardedChannels);
        // Apache signals its whole process group as it stops: not the test's.
        proc_.setChildProcessModifier([] { ::setsid(); });
        proc_.start(Executable(kind), args);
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
    ~HttpdProcess()
    {
        proc_.terminate();
        if (!proc_.waitForFinished(5000))
            proc_.kill();
    }
    bool ready() const { return ready_; }

    // The raw answer to `request`, up to the server's close.
    Bytes exchange(const Bytes &request) const
    {
        QTcpSocket s;
        s.connectToHost("127.0.0.1", port_);
        if (!s.waitForConnected(3000))
            return "<no connection>";
        s.write(request);
        Bytes answer;
        while (s.waitForReadyRead(3000))
            answer += s.readAll();
        return answer;
    }

private:
    QProcess proc_;
    quint16 port_;
    bool ready_ = false;
};
} // namespace

class TestRankingHttpd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void registersThroughTheServer_data();
    void registersThroughTheServer();

private:
    QTemporaryDir dir_;
};

void TestRankingHttpd::initTestCase()
{
    SetExecutablePathForTesting(dir_.filePath("pelnor"));
    SetUserConfigDirForTesting(dir_.path());
    MenuForm = new TMenuForm;
    CommentForm = new TCommentForm;
}

void TestRankingHttpd::cleanupTestCase()
{
    delete CommentForm;
    delete MenuForm;
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
}

void TestRankingHttpd::registersThroughTheServer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("Apache httpd") << "apache";
    QTest::newRow("lighttpd") << "lighttpd";
}

void TestRankingHttpd::registersThroughTheServer()
{
    QFETCH(QString, kind);
    if (HttpdProcess::Executable(kind).isEmpty())
        QSKIP(qPrintable(kind + " is not installed (scripts/setup installs it)"));
    QTemporaryDir dir;
    const quint16 port = FreePort();
    HttpdProcess httpd(kind, dir.path(), port);
    QVERIFY2(httpd.ready(), qPrintable(kind + " did not start: " + ReadFile(dir.filePath("kept/error.log"))));

    TConfig &c = MenuForm->Config;
    c.Name = "Hanako Yamada";
    c.EMail = "hana@example.org";
    c.Comment = "\x83\x65\x83\x58\x83\x67"; // テスト
    c.RankingServer = "127.0.0.1:" + Bytes::number(port);
    CommentForm->ScoreFile = TScoreFile {12, "Puzzle", 3000, "AB12"};
    QTimer::singleShot(0, CommentForm, [] { QTest::mouseClick(CommentForm->UploadBtn, Qt::LeftButton); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, CommentForm, [] { CommentForm->SetModalResult(99); });
    guard.start(10000);
    const int result = CommentForm->ShowModal();
    QVERIFY2(result == mrOk, CommentForm->ResultCause.constData());

    const Bytes body = "game=12&name=Hanako+Yamada&mail=hana%40example%2Eorg&score=3000&code=AB12&comment=%83e%83X%83g";
    QCOMPARE(ReadFile(dir.filePath("kept/body")), body);
    QCOMPARE(ReadFile(dir.filePath("kept/env")).split('\n'),
             QList<Bytes>({"POST", "127.0.0.1:" + Bytes::number(port), "Bramblecount/1.0 [ja] (Win32)",
                           "application/x-www-form-urlencoded", Bytes::number(body.size()), ""}));

    // What older copies sent: the same request with bare LF line ends.
    const Bytes bareLf = Bytes(CommentForm->Request).replace("\r\n", "\n");
    const Bytes refused = httpd.exchange(bareLf);
    QVERIFY2(refused.startsWith("HTTP/1.0 400 ") || refused.startsWith("HTTP/1.1 400 "), refused.left(200).constData());
}

QTEST_MAIN(TestRankingHttpd)
#include "tst_ranking_httpd.moc"
