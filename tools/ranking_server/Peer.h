#pragma once
// A connected client's socket, read and written directly. QTcpSocket takes
// the end of input for a closed connection and closes the descriptor, and
// some clients shut down their sending side once the request is out
// (shutdown(SHUT_WR), nc -N): here the end of input is only noted, and the
// answer still goes out on the open sending side.
#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <functional>

class Peer {
public:
    enum : qsizetype { kNothing = 0, kEnd = -1, kFailed = -2 };

    Peer(int fd, QObject *owner, std::function<void()> readable, std::function<void()> written,
         std::function<void()> failed);
    ~Peer() { Close(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool ended() const { return ended_; }
    // Reads up to n bytes: how many, kNothing when none are there now,
    // kEnd at the end of input, kFailed when the connection is broken.
    qsizetype Read(char *to, qsizetype n);
    // Whether the owner is woken when bytes (or the end) arrive; off, they
    // wait in the kernel, and a sender that goes on is held back there.
    void SetReading(bool on) { reader_.setEnabled(on && !ended_ && fd_ >= 0); }
    // Queued; sent as the socket takes it, and told through `written`.
    void Write(const QByteArray &bytes);
    qsizetype BytesToWrite() const { return out_.size() - sent_; }
    // No more of the answer: the client reads to its end.
    void EndSending();
    void Close();

private:
    void Flush();

    int fd_;
    bool ended_ = false;
    QSocketNotifier reader_, writer_;
    std::function<void()> written_, failed_;
    QByteArray out_; // what is still to go from sent_ on
    qsizetype sent_ = 0;
};
