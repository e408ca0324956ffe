#pragma once
// Starts the local ranking server for a test on a free loopback port, with
// its database and its record of raw requests in files the test names.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

class RankingServerProcess {
public:
    RankingServerProcess(const QString &db, const QString &record) : record_(record)
    {
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(QStringLiteral(PELNOR_RANKING_SERVER), {"--port", "0", "--db", db, "--record", record});
        if (proc_.waitForReadyRead(5000))
            port_ = static_cast<quint16>(proc_.readLine().trimmed().toUInt());
    }
    ~RankingServerProcess()
    {
        proc_.terminate();
        if (!proc_.waitForFinished(5000))
            proc_.kill();
    }
    RankingServerProcess(const RankingServerProcess &) = delete;
    RankingServerProcess &operator=(const RankingServerProcess &) = delete;

    quint16 port() const { return port_; }
    bool running() const { return proc_.state() == QProcess::Running; }

    // Every byte of every request received so far.
    QByteArray record() const
    {
        QFile f(record_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no record>");
    }

    // Sends bytes (in pieces when asked) and returns the whole answer.
    QByteArray exchange(const QByteArray &request, int pieces = 1)
    {
        QTcpSocket s;
        s.connectToHost("127.0.0.1", port_);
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

private:
    QProcess proc_;
    QString record_;
    quint16 port_ = 0;
};
