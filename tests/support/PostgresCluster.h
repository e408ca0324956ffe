#pragma once
// Debian's PostgreSQL for a test: a cluster made by initdb in a folder of
// its own, listening on a Unix socket there (and on a loopback port when
// given one), stopped and left to the folder's removal at the end. initdb refuses to run as root, so a test run
// as root runs the cluster as the user postgres (or nobody), who then owns
// the folder.
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

class PostgresCluster {
public:
    // The newest installed server's programs; empty when none is.
    static QString BinDir()
    {
        const QDir versions("/usr/lib/postgresql");
        QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
        for (const QString &v : found)
            if (QFile::exists(versions.filePath(v + "/bin/initdb")))
                return versions.filePath(v + "/bin");
        return {};
    }
    // Whether Qt can talk to PostgreSQL too.
    static bool DriverInstalled() { return QSqlDatabase::isDriverAvailable("QPSQL"); }

    // Durable: each commit on disk, as a real server keeps it (for the
    // benchmark); the tests do without.
    explicit PostgresCluster(const QString &dir, bool durable = false, quint16 tcpPort = 0)
        : dir_(dir), bin_(BinDir()), tcpPort_(tcpPort)
    {
        if (geteuid() == 0) {
            const passwd *pw = getpwnam("postgres");
            if (!pw)
                pw = getpwnam("nobody");
            if (!pw) {
                error_ = "no unprivileged user to run PostgreSQL as";
                return;
            }
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            if (::chown(QFile::encodeName(dir_).constData(), uid_, gid_) != 0) {
                error_ = "cannot give the folder to the database's user";
                return;
            }
        }
        QFile::setPermissions(dir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        if (!Run("initdb", {"-D", dir_ + "/data", "-U", "postgres", "-A", "trust", "-E", "UTF8", "--no-sync"}))
            return;
        // The socket in the folder, and the port only when asked.
        const QString tcp = tcpPort ? "-p " + QString::number(tcpPort) + " -c listen_addresses='127.0.0.1'"
                                    : QString("-c listen_addresses=''");
        started_ = Run("pg_ctl", {"-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-t", "30", "-o",
                                  "-k " + dir_ + " " + tcp + " -c max_connections=50" +
                                      (durable ? "" : " -c fsync=off"),
                                  "start"});
    }
    ~PostgresCluster()
    {
        QSqlDatabase::removeDatabase("cluster");
        if (started_)
            Run("pg_ctl", {"-D", dir_ + "/data", "-m", "fast", "-w", "stop"});
    }
    bool ready() const { return started_; }
    QString error() const { return error_; }
    QString socketFolder() const { return dir_; }
    // Over the socket; the port names the socket too.
    QString uri() const
    {
        return tcpPort_ ? QString("postgresql://postgres@localhost:%1/postgres?host=%2").arg(tcpPort_).arg(dir_)
                        : "postgresql://postgres@/postgres?host=" + dir_;
    }
    QString tcpUri() const { return QString("postgresql://postgres@127.0.0.1:%1/postgres").arg(tcpPort_); }

    // The test's own connection, beside the servers'.
    QSqlDatabase connection()
    {
        QSqlDatabase db = QSqlDatabase::contains("cluster") ? QSqlDatabase::database("cluster", false)
                                                            : QSqlDatabase::addDatabase("QPSQL", "cluster");
        if (!db.isOpen()) {
            db.setHostName(dir_);
            if (tcpPort_)
                db.setPort(tcpPort_);
            db.setUserName("postgres");
            db.setDatabaseName("postgres");
            db.setConnectOptions("options='-c client_min_messages=warning'");
            db.open();
        }
        return db;
    }
    // Sends a signal to the server and each of its processes (SIGSTOP: a
    // database that stops answering, with its connections still open).
    bool signalAll(int signal)
    {
        QFile pidFile(dir_ + "/data/postmaster.pid");
        if (!pidFile.open(QIODevice::ReadOnly))
            return false;
        const pid_t server = pidFile.readLine().trimmed().toInt();
        if (server <= 0 || ::kill(server, signal) != 0)
            return false;
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
            QFile stat("/proc/" + pid + "/stat");
            // pid (name) state ppid ...
            if (pid.toInt() > 0 && stat.open(QIODevice::ReadOnly) &&
                stat.readAll().split(')').last().trimmed().split(' ').value(1).toInt() == server)
                ::kill(pid.toInt(), signal);
        }
        return true;
    }
    // Ends every other connection to the database, as a failover or an
    // administrator does; how many were ended.
    int terminateOthers()
    {
        QSqlQuery q(connection());
        if (!q.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                    "WHERE pid <> pg_backend_pid() AND datname = current_database()"))
            return -1;
        int n = 0;
        while (q.next())
            n += q.value(0).toBool();
        return n;
    }

private:
    bool Run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.setWorkingDirectory(dir_);
        p.setProcessChannelMode(QProcess::MergedChannels);
        const uid_t uid = uid_;
        const gid_t gid = gid_;
        if (uid) {
            p.setChildProcessModifier([uid, gid] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                    ::_exit(127);
            });
        }
        p.start(bin_ + "/" + program, args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error_ = program + " failed: " + QString::fromLocal8Bit(p.readAll());
            return false;
        }
        return true;
    }

    QString dir_, bin_, error_;
    quint16 tcpPort_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool started_ = false;
};
