#pragma once
// One client connection, from accept to close: its request read, the
// store's work done (again after a short wait while the database is
// locked), and the answer sent, the page a game at a time.
#include "tools/ranking_server/Page.h"
#include "tools/ranking_server/Peer.h"
#include "tools/ranking_server/Store.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class Server;

class Connection : public QObject {
public:
    enum class Phase { Receiving, Working, Answering, Closing };

    Connection(Server *server, int fd);
    // Reads what has arrived already; the server lists the connection first.
    void Start();
    Phase phase() const { return phase_; }
    // Closes at once; the object goes away on the event loop.
    void End();

private:
    void Read();
    void Sent();
    void ReadRequest(qsizetype at);
    void Discard();
    void Handle();
    void Refuse(int status, const QString &why);
    void Answer(int status, const QByteArray &page);
    void StartClosing();
    void Retry();
    Store::Result Register();
    Store::Result MorePage();

    Server *server_;
    Peer peer_;
    QTimer idle_, deadline_, retry_;
    QElapsedTimer busySince_;
    Phase phase_ = Phase::Receiving;
    bool ended_ = false;

    QByteArray data_;            // the request so far
    qsizetype recorded_ = 0;     // bytes of this connection written to the record
    qsizetype discarded_ = 0;    // bytes read and dropped after the answer
    qsizetype bodyAt_ = -1;      // where the body starts, once the head is complete
    qint64 length_ = 0;
    QByteArray method_, path_;
    PageLanguage language_ = PageLanguage::Japanese;

    // The page being sent: the last game listed and the last shown, and
    // whether the list and the page are done.
    bool paging_ = false, pageStarted_ = false, listed_ = false, pageDone_ = false;
    qint64 lastListed_ = 0, lastGame_ = 0;
};
