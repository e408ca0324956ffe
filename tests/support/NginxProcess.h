#pragma once
// Debian's nginx for a test: a site given as text, inside an http block of
// its own, with its prefix, logs and temporary files in a folder, in the
// foreground; stopped when the object goes.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

inline quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A file of tools/nginx/ with the shared rules it includes from snippets/
// beside it taken in, so that the test's nginx needs no copy of them;
// empty when a file cannot be read.
inline QByteArray NginxConfInlined(const QString &conf)
{
    QFile f(conf);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray site = f.readAll();
    const QByteArray include = "include snippets/pelnor-ranking.conf;";
    if (site.contains(include)) {
        QFile snippet(QFileInfo(conf).absolutePath() + "/snippets/pelnor-ranking.conf");
        if (!snippet.open(QIODevice::ReadOnly))
            return {};
        site.replace(include, snippet.readAll());
    }
    return site;
}

// A site of tools/nginx/ on loopback: nginx on `port`, its upstream the
// servers on `servers`.
inline QByteArray NginxSite(const QString &conf, quint16 port, const QList<quint16> &servers)
{
    QByteArray site = NginxConfInlined(conf);
    if (site.isEmpty())
        return {};
    const QByteArray listen = "listen 127.0.0.1:" + QByteArray::number(port);
    site.replace("listen 127.0.0.1:8080 ", listen + " ");
    site.replace("listen 80;", listen + ";");
    QByteArray upstream;
    for (quint16 s : servers)
        upstream += "    server 127.0.0.1:" + QByteArray::number(s) + ";\n";
    const qsizetype from = site.indexOf("    server 127.0.0.1:");
    const qsizetype to = site.indexOf("}", from);
    return from < 0 || to < 0 ? QByteArray() : site.left(from) + upstream + site.mid(to);
}

class NginxProcess {
public:
    static QString Executable() { return QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/local/sbin"}); }

    // Ready once every one of `ports` takes connections.
    NginxProcess(const QString &dir, const QByteArray &site, const QList<quint16> &ports, int connections = 64)
    {
        const QByteArray d = QFile::encodeName(dir);
        QByteArray conf = "daemon off;\npid " + d + "/nginx.pid;\nerror_log " + d + "/error.log;\n";
        if (geteuid() == 0)
            conf += "user root;\n"; // the workers read and write in the temporary folder
        conf += "worker_processes 1;\nworker_rlimit_nofile " + QByteArray::number(4 * connections + 64) +
                ";\nevents { worker_connections " + QByteArray::number(2 * connections + 32) + "; }\nhttp {\n" +
                "  access_log " + d + "/access.log;\n";
        for (const char *temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += "  " + QByteArray(temp) + "_temp_path " + d + "/" + temp + ";\n";
        conf += site + "}\n";
        QFile out(dir + "/nginx.conf");
        if (!out.open(QIODevice::WriteOnly) || out.write(conf) != conf.size())
            return;
        out.close();
        proc_.setProcessChannelMode(QProcess::ForwardedChannels);
        proc_.start(Executable(), {"-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"});
        for (int i = 0; i < 100 && proc_.state() != QProcess::NotRunning; ++i) { // up to 5 s
            bool all = true;
            for (const quint16 port : ports) {
                QTcpSocket s;
                s.connectToHost("127.0.0.1", port);
                all = all && s.waitForConnected(50);
            }
            if (all) {
                ready_ = true;
                return;
            }
            QTest::qWait(50);
        }
    }
    NginxProcess(const QString &dir, const QByteArray &site, quint16 port, int connections = 64)
        : NginxProcess(dir, site, QList<quint16> {port}, connections)
    {
    }
    ~NginxProcess()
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
