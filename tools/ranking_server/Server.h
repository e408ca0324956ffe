#pragma once
// The listening side: it accepts connections up to a cap below the
// descriptor limit, makes room by ending the oldest one still sending its
// request, and pauses accepting when none can go.
#include "tools/ranking_server/Limits.h"
#include "tools/ranking_server/Store.h"

#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <list>

class Connection;

class Server : public QObject {
public:
    Server(const Limits &limits, Store &store, QFile *record);

    // QTcpServer only listens: when accept fails for want of descriptors
    // it tries again at once, as the listening socket stays readable, a busy
    // loop. So the server accepts by itself and can stop.
    bool Listen(const QHostAddress &address, quint16 port);
    quint16 Port() const { return tcp_.serverPort(); }
    QString Error() const { return tcp_.errorString(); }
    const Limits &limits() const { return limits_; }
    Store &store() { return store_; }

    // Appends a connection's bytes to the record, up to what it keeps.
    void Record(const char *bytes, qsizetype n, qsizetype &recorded);
    void Forget(Connection *c);

private:
    void Accept();
    bool Waiting() const;
    bool MakeRoom();

    QTcpServer tcp_;
    QSocketNotifier *accepting_ = nullptr;
    Limits limits_;
    Store &store_;
    QFile *record_;
    std::list<Connection *> open_; // oldest first
    QTimer acceptRetry_, trim_;
};
