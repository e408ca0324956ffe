#pragma once
// Many HTTP/1.0 requests at once from one thread, each on a connection of
// its own: every answer as it came (empty when the connection broke before
// one), with the time from connecting to the close.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

struct LoadAnswer {
    QByteArray bytes;
    qint64 nanoseconds = 0;
    bool done = false; // closed by the server, or broken
};

// Sends every request to 127.0.0.1:`port` at once and waits for all the
// answers, at most `timeoutMs`. `progress` is told each answer's index as
// it comes in.
inline std::vector<LoadAnswer> RunLoad(quint16 port, const QList<QByteArray> &requests, int timeoutMs,
                                       const std::function<void(qsizetype)> &progress = {})
{
    std::vector<LoadAnswer> answers(requests.size());
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<QElapsedTimer> clocks(requests.size());
    QEventLoop loop;
    qsizetype left = requests.size();
    const auto finish = [&](qsizetype i) {
        if (answers[i].done)
            return;
        answers[i].bytes += sockets[i]->readAll();
        answers[i].nanoseconds = clocks[i].nsecsElapsed();
        answers[i].done = true;
        if (progress)
            progress(i);
        if (--left == 0)
            loop.quit();
    };
    for (qsizetype i = 0; i < requests.size(); ++i) {
        auto s = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = s.get();
        QObject::connect(raw, &QTcpSocket::connected, raw, [raw, &requests, i] { raw->write(requests[i]); });
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [raw, &answers, i] { answers[i].bytes += raw->readAll(); });
        QObject::connect(raw, &QTcpSocket::disconnected, raw, [&finish, i] { finish(i); });
        QObject::connect(raw, &QTcpSocket::errorOccurred, raw, [&finish, i](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError)
                finish(i);
        });
        sockets.push_back(std::move(s));
    }
    for (qsizetype i = 0; i < requests.size(); ++i) {
        clocks[i].start();
        sockets[i]->connectToHost(QHostAddress::LocalHost, port);
    }
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (left > 0)
        loop.exec();
    for (const auto &s : sockets) {
        s->disconnect();
        s->abort();
    }
    return answers;
}
