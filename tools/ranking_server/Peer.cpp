// A client's socket on its descriptor: reads, buffered writes, the end of
// sending, and the close.
#include "tools/ranking_server/Peer.h"

#include "tools/ranking_server/Limits.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

// Moves bytes between a non-blocking socket and its owner on the event loop, with one notifier for
// each direction. The owner calls Read when told of input, while Write only fills a buffer that
// Flush sends from as the socket takes it. The end of input, the end of sending and the close are
// separate steps, so an answer can still go out after the client has stopped sending.
Peer::Peer(int fd, QObject *owner, std::function<void()> readable, std::function<void()> written,
           std::function<void()> failed)
    : fd_(fd), reader_(fd, QSocketNotifier::Read), writer_(fd, QSocketNotifier::Write),
      written_(std::move(written)), failed_(std::move(failed))
{
    // A socket with room is writable at once, so with nothing queued this notifier would fire
    // without pause.
    writer_.setEnabled(false);
    QObject::connect(&reader_, &QSocketNotifier::activated, owner, std::move(readable));
    QObject::connect(&writer_, &QSocketNotifier::activated, owner, [this] { Flush(); });
}

qsizetype Peer::Read(char *to, qsizetype n)
{
    if (ended_ || fd_ < 0 || n <= 0)
        return ended_ ? kEnd : kNothing;
    for (;;) {
        const ssize_t got = ::recv(fd_, to, static_cast<size_t>(n), 0);
        if (got > 0)
            return got;
        if (got == 0) {
            ended_ = true;
            reader_.setEnabled(false); // the end stays readable: no more wake-ups for it
            return kEnd;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kNothing : kFailed;
    }
}

void Peer::Write(const QByteArray &bytes)
{
    out_ += bytes;
    // Even an empty write is harmless: Flush finds nothing to send, turns the notifier off and
    // does not call written_.
    writer_.setEnabled(fd_ >= 0);
}

void Peer::EndSending() { ::shutdown(fd_, SHUT_WR); }

void Peer::Close()
{
    if (fd_ < 0)
        return;
    reader_.setEnabled(false);
    writer_.setEnabled(false);
    ::close(fd_);
    // Makes a second Close, such as the destructor's, return early instead of closing a number the
    // system may have given out again.
    fd_ = -1;
}

void Peer::Flush()
{
    qsizetype wrote = 0;
    while (sent_ < out_.size()) {
        const ssize_t n =
            ::send(fd_, out_.constData() + sent_, static_cast<size_t>(out_.size() - sent_), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0) {
            writer_.setEnabled(false);
            failed_();
            return;
        }
        sent_ += n;
        wrote += n;
    }
    if (sent_ == out_.size()) {
        out_.clear();
        sent_ = 0;
        writer_.setEnabled(false);
    } else if (sent_ >= kSendBuffer) {
        // Drops the sent front of a long answer; sent_ restarts with it, so BytesToWrite is
        // unchanged.
        out_.remove(0, sent_);
        sent_ = 0;
    }
    if (wrote > 0)
        written_();
}
