// The listening socket: accepting up to the cap, making room by ending the
// oldest unfinished request, and pausing when none can go.
#include "tools/ranking_server/Server.h"

#include "tools/ranking_server/Connection.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

Server::Server(const Limits &limits, Store &store, QFile *record) : limits_(limits), store_(store), record_(record)
{
    acceptRetry_.setSingleShot(true);
    trim_.setSingleShot(true);
    connect(&acceptRetry_, &QTimer::timeout, this, [this] { accepting_->setEnabled(true); });
    connect(&trim_, &QTimer::timeout, this, [this] {
#ifdef __GLIBC__
        if (open_.empty())
            malloc_trim(0);
#endif
    });
}

bool Server::Listen(const QHostAddress &address, quint16 port)
{
    tcp_.setListenBacklogSize(kListenBacklog);
    if (!tcp_.listen(address, port))
        return false;
    tcp_.pauseAccepting();
    accepting_ = new QSocketNotifier(tcp_.socketDescriptor(), QSocketNotifier::Read, this);
    connect(accepting_, &QSocketNotifier::activated, this, &Server::Accept);
    return true;
}

void Server::Record(const char *bytes, qsizetype n, qsizetype &recorded)
{
    n = std::min(n, kMaxKept - recorded);
    if (!record_ || n <= 0)
        return;
    record_->write(bytes, n);
    record_->flush();
    recorded += n;
}

void Server::Forget(Connection *c)
{
    open_.remove(c);
    acceptRetry_.stop();
    accepting_->setEnabled(true);
    if (open_.empty() && !trim_.isActive())
        trim_.start(kTrimDelayMs);
}

void Server::Accept()
{
    for (int i = 0; i < kAcceptBatch; ++i) {
        if (static_cast<int>(open_.size()) >= limits_.maxConnections) {
            if (!Waiting())
                return;
            if (!MakeRoom()) {
                accepting_->setEnabled(false); // until a connection ends
                return;
            }
        }
        const int fd =
            ::accept4(static_cast<int>(tcp_.socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // accept tells of no descriptor before it looks for a connection.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ||
                ((errno == EMFILE || errno == ENFILE) && !Waiting()))
                return;
            // Out of descriptors (or memory): make room, or stop until a
            // connection ends, or for a while when there is none.
            if ((errno == EMFILE || errno == ENFILE) && MakeRoom())
                continue;
            accepting_->setEnabled(false);
            if (open_.empty())
                acceptRetry_.start(kAcceptRetryMs);
            return;
        }
        auto *c = new Connection(this, fd);
        open_.push_back(c);
        c->Start();
    }
}

// Whether a connection waits to be accepted: room is made only for one.
bool Server::Waiting() const
{
    pollfd listening{static_cast<int>(tcp_.socketDescriptor()), POLLIN, 0};
    return ::poll(&listening, 1, 0) == 1;
}

// Ends the oldest connection that is still sending its request or is done
// with its answer, else the oldest one being answered (slow readers must not
// hold every place); false when none is open.
bool Server::MakeRoom()
{
    for (Connection *c : open_) {
        if (c->phase() == Connection::Phase::Receiving || c->phase() == Connection::Phase::Closing) {
            c->End();
            return true;
        }
    }
    for (Connection *c : open_) {
        if (c->phase() == Connection::Phase::Answering) {
            c->End();
            return true;
        }
    }
    return false;
}
