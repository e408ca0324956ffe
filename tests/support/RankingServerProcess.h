#pragma once
// ranking-server as a child process on loopback, for the tests: started
// with a database, a record file and any further options, optionally with
// a lowered descriptor limit, and its error output kept rather than passed
// on; stopped when the object goes.
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <sys/resource.h>

class RankingServerProcess {
public:
    enum class Errors { Passed, Kept };

    // The descriptor limit, when given, is soft and hard alike unless a
    // higher hard one is given too.
    RankingServerProcess(const QString &db, const QString &record, const QStringList &options = {},
                         rlim_t openFiles = 0, Errors errors = Errors::Passed, rlim_t hardFiles = 0)
        : record_(record)
    {
        proc_.setProcessChannelMode(errors == Errors::Kept ? QProcess::SeparateChannels
                                                           : QProcess::ForwardedErrorChannel);
        if (openFiles) {
            proc_.setChildProcessModifier([openFiles, hardFiles] {
                const rlimit files{openFiles, std::max(openFiles, hardFiles)};
                setrlimit(RLIMIT_NOFILE, &files);
            });
        }
        proc_.start(QStringLiteral(PELNOR_RANKING_SERVER),
                    QStringList{"--port", "0", "--db", db, "--record", record} + options);
        if (proc_.waitForReadyRead(5000))
            port_ = static_cast<quint16>(proc_.readLine().trimmed().toUInt());
    }
    ~RankingServerProcess()
    {
        proc_.terminate();
        if (!proc_.waitForFinished(5000))
            proc_.kill();
    }
    quint16 port() const { return port_; }
    // Every request received so far, byte for byte.
    QByteArray record() const
    {
        QFile f(record_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no record>");
    }
    bool running() const { return proc_.state() == QProcess::Running; }
    // What it wrote to its error output so far, when kept.
    QByteArray errors()
    {
        errors_ += proc_.readAllStandardError();
        return errors_;
    }
    qint64 pid() const { return proc_.processId(); }

    // Sends bytes (in pieces when asked) and returns the whole answer.
    QByteArray exchange(const QByteArray &request, int pieces = 1, const QString &host = "127.0.0.1")
    {
        QTcpSocket s;
        s.connectToHost(host, port_);
        if (!s.waitForConnected(3000))
            return "<no connection>";
        const qsizetype step = (request.size() + pieces - 1) / std::max(1, pieces);
        for (qsizetype at = 0; at < request.size(); at += step) {
            s.write(request.mid(at, step));
            s.waitForBytesWritten(3000);
            if (pieces > 1)
                QTest::qWait(20);
        }
        QByteArray answer;
        while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(3000))
            answer += s.readAll();
        answer += s.readAll();
        return answer;
    }
    QByteArray page() { return exchange("GET / HTTP/1.0\n\n"); }

    // CPU seconds the server has used, and its resident memory in KiB (now,
    // or the most it has held).
    double cpuSeconds() const
    {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> fields = f.readAll().split(')').last().trimmed().split(' ');
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
    }
    qint64 residentKiB(bool peak = false) const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith(peak ? "VmHWM:" : "VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }

private:
    QString record_;
    QProcess proc_;
    QByteArray errors_;
    quint16 port_ = 0;
};
