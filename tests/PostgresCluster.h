#pragma once
// Debian's PostgreSQL for a test: a cluster made by initdb in a folder of
// its own, listening only on a Unix socket there, stopped and left to the
// folder's removal at the end. initdb refuses to run as root, so a test run
// as root runs the cluster as the user postgres (or nobody), who then owns
// the folder.
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <grp.h>
#include <pwd.h>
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
    explicit PostgresCluster(const QString &dir, bool durable = false) : dir_(dir), bin_(BinDir())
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
        // Only the socket in the folder.
        started_ = Run("pg_ctl", {"-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-t", "30", "-o",
                                  "-k " + dir_ + " -c listen_addresses='' -c max_connections=50" +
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
    QString uri() const { return "postgresql://postgres@/postgres?host=" + dir_; }

    // The test's own connection, beside the servers'.
    QSqlDatabase connection()
    {
        QSqlDatabase db = QSqlDatabase::contains("cluster") ? QSqlDatabase::database("cluster", false)
                                                            : QSqlDatabase::addDatabase("QPSQL", "cluster");
        if (!db.isOpen()) {
            db.setHostName(dir_);
            db.setUserName("postgres");
            db.setDatabaseName("postgres");
            db.setConnectOptions("options='-c client_min_messages=warning'");
            db.open();
        }
        return db;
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
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool started_ = false;
};
