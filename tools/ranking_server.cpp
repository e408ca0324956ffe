// ranking-server: a small ranking server for Pelnor's registrations, for
// users who run their own, for the demo and for the tests.
//
// It listens on 127.0.0.1 by default, takes the program's form post on
// /~orvik/witch/ranking.cgi (LF-only lines, Shift-JIS percent-encoding,
// Content-length), stores each good registration in SQLite and answers a
// page titled "SUCCESS"; a repeat of one stored already (the same game,
// name, e-mail, score and score code) is answered so as well and not stored
// again, the first row kept as it is. A bad one gets a page with another
// title and is not stored. GET / shows the rankings, one table per game,
// best first, without the e-mail addresses.
//
// It must hold when a client is hostile, so everything a connection can
// cost is bounded:
// - memory: a connection reads only while its request comes in and keeps
//   at most a head and a body (more waits in the kernel, which holds the
//   sender back), and the page goes out a game at a time as the client
//   takes it;
// - time: a request has a deadline from accept to the end of its body,
//   silence is limited in both directions (an answer is timed by its bytes
//   going out), and a locked database is waited for with short retries on
//   the event loop, never by blocking it;
// - connections: they are capped below the descriptor limit. At the cap (or
//   when accept runs out of descriptors) the oldest connection still
//   sending its request makes room; when none can, accepting pauses until
//   a connection ends.
// One request per connection, then close, as HTTP/1.0 does. The limits
// have command-line options so that tests can use small values.
#include "platform/ShiftJis.h"
#include "tools/RequestReader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <list>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// What a connection keeps at most: a head, a body, and the line end after it.
constexpr qsizetype kMaxKept = kMaxRequestHead + kMaxRequestBody + 16;
constexpr qsizetype kReadChunk = 16 * 1024;     // read from the socket at a time
constexpr qsizetype kPageLowWater = 32 * 1024;  // more of the page once less waits to go out
constexpr int kSendBuffer = 64 * 1024;          // the kernel's, for each connection
constexpr int kIdleMs = 10000;                  // silence allowed, either direction
constexpr int kRequestDeadlineMs = 15000;       // from accept to the end of the body
constexpr int kAnswerDeadlineMs = 60000;        // for the whole answer to go out
constexpr int kLingerMs = 2000;                 // reading the rest after an answer
constexpr int kMaxConnections = 512;
constexpr int kReservedFiles = 32;              // descriptors kept for the database, the record, Qt
constexpr int kAcceptRetryMs = 1000;            // out of descriptors with nothing to close
constexpr int kAcceptBatch = 64;                // accepts per wake-up, so that others get their turn
constexpr int kListenBacklog = 512;             // a burst of connections waits in the kernel
constexpr int kBusyWaitMs = 1000;               // how long a request waits for a locked database
constexpr int kBusyRetryMs = 20;
constexpr int kPageRows = 100;                  // the best of each game on the page
constexpr int kPageTextChars = 100;             // names and comments shortened to this
constexpr int kTrimDelayMs = 200;               // idle this long: give freed memory back
const QByteArray kPostPath = "/~orvik/witch/ranking.cgi";

struct Limits {
    int idleMs = kIdleMs;
    int requestDeadlineMs = kRequestDeadlineMs;
    int maxConnections = kMaxConnections;
    int busyWaitMs = kBusyWaitMs;
    int pageRows = kPageRows;
    int pageTextChars = kPageTextChars;
};

QString PageStart(const QString &title)
{
    return "<HTML><HEAD><META charset=\"utf-8\"><TITLE>" + title.toHtmlEscaped() + "</TITLE></HEAD><BODY>";
}
const QString kPageEnd = QStringLiteral("</BODY></HTML>\n");

QByteArray Page(const QString &title, const QString &body) { return (PageStart(title) + body + kPageEnd).toUtf8(); }

QByteArray Head(int status, std::optional<qsizetype> length)
{
    static const QMap<int, QByteArray> reasons{{200, "OK"},
                                               {400, "Bad Request"},
                                               {404, "Not Found"},
                                               {413, "Payload Too Large"},
                                               {431, "Request Header Fields Too Large"},
                                               {500, "Server Error"},
                                               {503, "Service Unavailable"}};
    QByteArray head = "HTTP/1.0 " + QByteArray::number(status) + " " + reasons.value(status, "Error") +
                      "\r\nContent-Type: text/html; charset=utf-8\r\n";
    if (length)
        head += "Content-Length: " + QByteArray::number(*length) + "\r\n";
    return head + "Connection: close\r\n\r\n";
}

// User text as the page shows it: at most `chars` characters, escaped.
QString Shown(const QString &text, int chars)
{
    if (text.size() <= chars)
        return text.toHtmlEscaped();
    qsizetype cut = chars;
    if (cut > 0 && text[cut - 1].isHighSurrogate())
        --cut;
    return (text.left(cut) + QChar(0x2026)).toHtmlEscaped();
}

bool IsBusy(const QSqlError &e)
{
    const int code = e.nativeErrorCode().toInt() & 0xff;
    return code == 5 /* SQLITE_BUSY */ || code == 6 /* SQLITE_LOCKED */;
}

// A file that only its owner can read: the database and the record hold
// the players' e-mail addresses. An existing file is left as it is.
bool CreatePrivate(const QString &path)
{
    if (path.isEmpty() || path == ":memory:" || QFile::exists(path))
        return true;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A connected client's socket, read and written directly. QTcpSocket takes
// the end of input for a closed connection and closes the descriptor, and
// some clients shut down their sending side once the request is out
// (shutdown(SHUT_WR), nc -N): here the end of input is only noted, and the
// answer still goes out on the open sending side.
class Peer {
public:
    enum : qsizetype { kNothing = 0, kEnd = -1, kFailed = -2 };

    Peer(int fd, QObject *owner, std::function<void()> readable, std::function<void()> written,
         std::function<void()> failed)
        : fd_(fd), reader_(fd, QSocketNotifier::Read), writer_(fd, QSocketNotifier::Write),
          written_(std::move(written)), failed_(std::move(failed))
    {
        writer_.setEnabled(false);
        QObject::connect(&reader_, &QSocketNotifier::activated, owner, std::move(readable));
        QObject::connect(&writer_, &QSocketNotifier::activated, owner, [this] { Flush(); });
    }
    ~Peer() { Close(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool ended() const { return ended_; }
    // Reads up to n bytes: how many, kNothing when none are there now,
    // kEnd at the end of input, kFailed when the connection is broken.
    qsizetype Read(char *to, qsizetype n)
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
    // Whether the owner is woken when bytes (or the end) arrive; off, they
    // wait in the kernel, and a sender that goes on is held back there.
    void SetReading(bool on) { reader_.setEnabled(on && !ended_ && fd_ >= 0); }
    // Queued; sent as the socket takes it, and told through `written`.
    void Write(const QByteArray &bytes)
    {
        out_ += bytes;
        writer_.setEnabled(fd_ >= 0);
    }
    qsizetype BytesToWrite() const { return out_.size() - sent_; }
    // No more of the answer: the client reads to its end.
    void EndSending() { ::shutdown(fd_, SHUT_WR); }
    void Close()
    {
        if (fd_ < 0)
            return;
        reader_.setEnabled(false);
        writer_.setEnabled(false);
        ::close(fd_);
        fd_ = -1;
    }

private:
    void Flush()
    {
        qsizetype wrote = 0;
        while (sent_ < out_.size()) {
            const ssize_t n = ::send(fd_, out_.constData() + sent_, static_cast<size_t>(out_.size() - sent_),
                                     MSG_NOSIGNAL);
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
            out_.remove(0, sent_);
            sent_ = 0;
        }
        if (wrote > 0)
            written_();
    }

    int fd_;
    bool ended_ = false;
    QSocketNotifier reader_, writer_;
    std::function<void()> written_, failed_;
    QByteArray out_; // what is still to go from sent_ on
    qsizetype sent_ = 0;
};

// The table of registrations. A registration's identity (game, name,
// e-mail, score and score code) is unique, so that a repeat is stored
// once; its text is never NULL, as NULLs never collide.
QString CreateTable(const QString &table)
{
    return "CREATE TABLE IF NOT EXISTS " + table +
           " (id INTEGER PRIMARY KEY, game INTEGER NOT NULL, name TEXT NOT NULL DEFAULT '', "
           "mail TEXT NOT NULL DEFAULT '', score INTEGER NOT NULL, code TEXT NOT NULL DEFAULT '', "
           "comment TEXT NOT NULL DEFAULT '', time TEXT NOT NULL DEFAULT '')";
}
QString CreateIdentity(const QString &table)
{
    return "CREATE UNIQUE INDEX IF NOT EXISTS registration_identity ON " + table +
           " (game, name, mail, score, code)";
}

// Text as it is stored: an empty field is '', never NULL.
QString Stored(const QByteArray &sjis)
{
    const QString text = SjisToQString(sjis);
    return text.isNull() ? QStringLiteral("") : text;
}

// Makes the table ready; one that earlier servers wrote, with NULLs and
// repeats, is rebuilt first, keeping the first (lowest id) of each
// identity, and the number merged is told. The error text, empty when
// ready.
QString PrepareStore(QSqlDatabase &db)
{
    QSqlQuery q(db);
    QString why;
    const auto run = [&](const QString &sql) {
        if (why.isEmpty() && !q.exec(sql))
            why = q.lastError().text();
        return why.isEmpty();
    };
    const auto number = [&](const QString &sql) { return run(sql) && q.next() ? q.value(0).toLongLong() : -1; };
    // Only SQLite files were written before the identity.
    const QString written = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'registrations'";
    const QString current =
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'registration_identity'";
    if (number(written) == 1 && number(current) == 0) {
        // Under the write lock, looked at again: two servers started at
        // once rebuild it once.
        qint64 before = -1, kept = -1;
        if (run("BEGIN IMMEDIATE") && number(current) == 0) {
            before = number("SELECT COUNT(*) FROM registrations");
            // In id order, the first of each identity goes in and its
            // repeats find it there.
            run(CreateTable("registrations_merged"));
            run(CreateIdentity("registrations_merged"));
            run("INSERT INTO registrations_merged (id, game, name, mail, score, code, comment, time) "
                "SELECT id, game, COALESCE(name, ''), COALESCE(mail, ''), score, COALESCE(code, ''), "
                "COALESCE(comment, ''), COALESCE(time, '') FROM registrations WHERE true ORDER BY id "
                "ON CONFLICT DO NOTHING");
            kept = number("SELECT COUNT(*) FROM registrations_merged");
            run("DROP TABLE registrations");
            run("ALTER TABLE registrations_merged RENAME TO registrations");
        }
        if (!run("COMMIT")) {
            q.exec("ROLLBACK");
            return why;
        }
        if (before >= 0)
            std::fprintf(stderr, "ranking-server: %lld repeated registrations merged into the first of each, "
                                 "%lld kept\n", before - kept, kept);
    }
    run(CreateTable("registrations"));
    run(CreateIdentity("registrations"));
    run("CREATE INDEX IF NOT EXISTS ranking ON registrations (game, score DESC, time, id)");
    return why;
}

class Server;

// One client connection, from accept to close.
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
    enum class Step { Done, Busy };

    void Read();
    void Sent();
    void ReadRequest(qsizetype at);
    void Discard();
    void Handle();
    void Refuse(int status, const QString &why);
    void Answer(int status, const QByteArray &page);
    void Finish();
    void StartClosing();
    void Retry();
    Step Register();
    Step MorePage();
    QString GamePart(qint64 game, bool &failed);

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

    // The page being sent: the last game shown, and whether it is done.
    bool paging_ = false, pageStarted_ = false, pageDone_ = false;
    qint64 lastGame_ = 0;
};

class Server : public QObject {
public:
    Server(const Limits &limits, QFile *record) : limits_(limits), record_(record)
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

    // QTcpServer only listens: when accept fails for want of descriptors
    // it tries again at once, as the listening socket stays readable, a busy
    // loop. So the server accepts by itself and can stop.
    bool Listen(const QHostAddress &address, quint16 port)
    {
        tcp_.setListenBacklogSize(kListenBacklog);
        if (!tcp_.listen(address, port))
            return false;
        tcp_.pauseAccepting();
        accepting_ = new QSocketNotifier(tcp_.socketDescriptor(), QSocketNotifier::Read, this);
        connect(accepting_, &QSocketNotifier::activated, this, &Server::Accept);
        return true;
    }
    quint16 Port() const { return tcp_.serverPort(); }
    QString Error() const { return tcp_.errorString(); }
    const Limits &limits() const { return limits_; }

    void Record(const char *bytes, qsizetype n, qsizetype &recorded)
    {
        n = std::min(n, kMaxKept - recorded);
        if (!record_ || n <= 0)
            return;
        record_->write(bytes, n);
        record_->flush();
        recorded += n;
    }

    void Forget(Connection *c)
    {
        open_.remove(c);
        acceptRetry_.stop();
        accepting_->setEnabled(true);
        if (open_.empty() && !trim_.isActive())
            trim_.start(kTrimDelayMs);
    }

private:
    void Accept()
    {
        for (int i = 0; i < kAcceptBatch; ++i) {
            if (static_cast<int>(open_.size()) >= limits_.maxConnections && !MakeRoom()) {
                accepting_->setEnabled(false); // until a connection ends
                return;
            }
            const int fd = ::accept4(static_cast<int>(tcp_.socketDescriptor()), nullptr, nullptr,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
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

    // Ends the oldest connection that is still sending its request or is
    // done with its answer, else the oldest one being answered (slow readers
    // must not hold every place); false when none is open.
    bool MakeRoom()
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

    QTcpServer tcp_;
    QSocketNotifier *accepting_ = nullptr;
    Limits limits_;
    QFile *record_;
    std::list<Connection *> open_; // oldest first
    QTimer acceptRetry_, trim_;
};

Connection::Connection(Server *server, int fd)
    : server_(server), peer_(fd, this, [this] { Read(); }, [this] { Sent(); }, [this] { End(); })
{
    // A slow reader then holds little in the kernel too, and the silence
    // timer sees the answer's progress as it goes.
    const int sendBuffer = kSendBuffer;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    for (QTimer *t : {&idle_, &deadline_, &retry_})
        t->setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, &Connection::End);
    connect(&deadline_, &QTimer::timeout, this, &Connection::End);
    connect(&retry_, &QTimer::timeout, this, &Connection::Retry);
}

// Some of the answer went out.
void Connection::Sent()
{
    if (phase_ != Phase::Answering)
        return;
    idle_.start(server_->limits().idleMs); // progress going out
    if (paging_ && !pageDone_ && peer_.BytesToWrite() < kPageLowWater)
        Retry();
    else if (peer_.BytesToWrite() == 0 && (!paging_ || pageDone_))
        StartClosing();
}

void Connection::Start()
{
    idle_.start(server_->limits().idleMs);
    deadline_.start(server_->limits().requestDeadlineMs);
    Read();
}

void Connection::End()
{
    if (ended_)
        return;
    ended_ = true;
    idle_.stop();
    deadline_.stop();
    retry_.stop();
    peer_.Close();
    server_->Forget(this);
    deleteLater();
}

void Connection::Read()
{
    if (ended_)
        return;
    if (phase_ == Phase::Closing) {
        Discard();
        return;
    }
    if (phase_ != Phase::Receiving) {
        peer_.SetReading(false); // left in the kernel until the answer is out
        return;
    }
    const qsizetype before = data_.size();
    qsizetype n = 0;
    while (data_.size() < kMaxKept) {
        char buf[kReadChunk];
        n = peer_.Read(buf, std::min<qsizetype>(sizeof buf, kMaxKept - data_.size()));
        if (n <= 0)
            break;
        server_->Record(buf, n, recorded_);
        data_.append(buf, n);
    }
    if (n == Peer::kFailed) {
        End();
        return;
    }
    if (data_.size() > before) {
        idle_.start(server_->limits().idleMs);
        ReadRequest(before);
    }
    // Input that ends before the request is complete cannot be answered;
    // once it is complete, the client that shut down its sending side is
    // answered still.
    if (phase_ == Phase::Receiving && peer_.ended())
        End();
}

// Looks at what has arrived; `at` is where the newest bytes begin.
void Connection::ReadRequest(qsizetype at)
{
    if (bodyAt_ < 0) {
        const RequestHead head = ReadRequestHead(data_, at);
        if (head.state == RequestHead::State::Refused) {
            Refuse(head.status, head.why);
            return;
        }
        if (head.state == RequestHead::State::Incomplete)
            return;
        bodyAt_ = head.bodyAt;
        method_ = head.method;
        path_ = head.path;
        length_ = head.length;
    }
    if (data_.size() - bodyAt_ < length_)
        return; // more to come
    deadline_.stop();
    phase_ = Phase::Working;
    peer_.SetReading(false);
    Handle();
}

void Connection::Handle()
{
    if (method_ == "GET" && (path_ == "/" || path_ == "/index.html")) {
        paging_ = true;
        Retry();
        return;
    }
    if (method_ != "POST" || path_ != kPostPath) {
        Answer(404, Page(QStringLiteral("NOT FOUND"), QStringLiteral("no such page")));
        return;
    }
    Retry();
}

// Runs the request's database work; again after a short wait while the
// database is locked, until the wait is over.
void Connection::Retry()
{
    if (ended_)
        return;
    const Step step = paging_ ? MorePage() : Register();
    if (step == Step::Done) {
        busySince_.invalidate();
        return;
    }
    if (!busySince_.isValid())
        busySince_.start();
    if (busySince_.elapsed() < server_->limits().busyWaitMs) {
        retry_.start(kBusyRetryMs);
    } else if (pageStarted_) {
        End(); // the page is half out: it cannot turn into a refusal
    } else {
        Refuse(503, "the ranking is busy; please try again later");
    }
}

Connection::Step Connection::Register()
{
    const RegistrationForm form = ReadRegistration(data_.mid(bodyAt_, length_));
    if (!form.error.isEmpty()) {
        Refuse(400, form.error);
        return Step::Done;
    }
    QSqlQuery q;
    // A repeat (the same identity) is a success too, and leaves the first
    // row as it is, comment included.
    q.prepare("INSERT INTO registrations (game, name, mail, score, code, comment, time) "
              "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
    q.addBindValue(form.game);
    q.addBindValue(Stored(form.name));
    q.addBindValue(Stored(form.mail));
    q.addBindValue(form.score);
    q.addBindValue(Stored(form.code));
    q.addBindValue(Stored(form.comment));
    q.addBindValue(QDateTime::currentDateTime().toString(Qt::ISODate));
    if (!q.exec()) {
        if (IsBusy(q.lastError()))
            return Step::Busy;
        Refuse(500, "cannot store: " + q.lastError().text());
        return Step::Done;
    }
    Answer(200, Page(QStringLiteral("SUCCESS"), QStringLiteral("登録しました。")));
    return Step::Done;
}

// Queues more of the ranking page, a game at a time, while little of it
// waits to go out; the first part only once the database has answered, so
// that a busy database can still be refused.
Connection::Step Connection::MorePage()
{
    while (!pageDone_ && peer_.BytesToWrite() < kPageLowWater) {
        QSqlQuery next;
        next.prepare("SELECT MIN(game) FROM registrations WHERE game > ?");
        next.addBindValue(lastGame_);
        if (!next.exec() || !next.next()) {
            if (IsBusy(next.lastError()))
                return Step::Busy;
            if (pageStarted_)
                End();
            else
                Refuse(500, "cannot read: " + next.lastError().text());
            return Step::Done;
        }
        QString part;
        if (next.value(0).isNull()) {
            if (lastGame_ == 0)
                part += QStringLiteral("<P>まだ登録はありません。</P>");
            part += kPageEnd;
            pageDone_ = true;
        } else {
            const qint64 game = next.value(0).toLongLong();
            bool failed = false;
            part = GamePart(game, failed);
            if (failed)
                return Step::Busy;
            lastGame_ = game;
        }
        if (!pageStarted_) {
            part = PageStart(QStringLiteral("RANKING")) + QStringLiteral("<H1>ランキング</H1>") + part;
            peer_.Write(Head(200, std::nullopt));
            phase_ = Phase::Answering;
            pageStarted_ = true;
            idle_.start(server_->limits().idleMs);
            deadline_.start(kAnswerDeadlineMs);
        }
        peer_.Write(part.toUtf8());
    }
    return Step::Done;
}

// One game's table: its best entries, user text only ever as data.
QString Connection::GamePart(qint64 game, bool &failed)
{
    const Limits &limits = server_->limits();
    QSqlQuery rows;
    rows.prepare("SELECT name, score, comment, time FROM registrations WHERE game = ? "
                 "ORDER BY score DESC, time ASC, id ASC LIMIT ?");
    rows.addBindValue(game);
    rows.addBindValue(limits.pageRows);
    QSqlQuery count;
    count.prepare("SELECT COUNT(*) FROM registrations WHERE game = ?");
    count.addBindValue(game);
    if (!rows.exec() || !count.exec() || !count.next()) {
        failed = true;
        return {};
    }
    QString html = QStringLiteral("<H2>ゲーム ") + QString::number(game) +
                   QStringLiteral("</H2><TABLE border=\"1\" cellpadding=\"4\">"
                                  "<TR><TH>順位</TH><TH>お名前</TH><TH>スコア</TH><TH>コメント</TH><TH>日時</TH></TR>");
    int rank = 0;
    while (rows.next()) {
        const QString time = rows.value(3).toString().replace(QLatin1Char('T'), QLatin1Char(' '));
        html += QStringLiteral("<TR><TD>") + QString::number(++rank) + QStringLiteral("</TD><TD>") +
                Shown(rows.value(0).toString(), limits.pageTextChars) + QStringLiteral("</TD><TD>") +
                QString::number(rows.value(1).toLongLong()) + QStringLiteral("</TD><TD>") +
                Shown(rows.value(2).toString(), limits.pageTextChars) + QStringLiteral("</TD><TD>") +
                time.toHtmlEscaped() + QStringLiteral("</TD></TR>");
    }
    html += QStringLiteral("</TABLE>");
    const qint64 all = count.value(0).toLongLong();
    if (all > rank)
        html += QStringLiteral("<P>上位 ") + QString::number(rank) + QStringLiteral(" 件を表示（全 ") +
                QString::number(all) + QStringLiteral(" 件）</P>");
    return html;
}

void Connection::Refuse(int status, const QString &why)
{
    Answer(status, Page(QStringLiteral("ERROR"), why.toHtmlEscaped()));
}

// A whole answer at once: head and page in one write.
void Connection::Answer(int status, const QByteArray &page)
{
    retry_.stop();
    phase_ = Phase::Answering;
    paging_ = false;
    idle_.start(server_->limits().idleMs);
    deadline_.start(kAnswerDeadlineMs);
    peer_.SetReading(false);
    peer_.Write(Head(status, page.size()) + page);
}

// After the answer: close our side and read what the client still sends
// until it closes, for a little while, so that a close with unread data (a
// reset) does not destroy the answer on its way.
void Connection::StartClosing()
{
    phase_ = Phase::Closing;
    peer_.EndSending();
    idle_.start(std::min(kLingerMs, server_->limits().idleMs));
    peer_.SetReading(true);
    Discard();
}

void Connection::Discard()
{
    qsizetype n = 0;
    while (discarded_ <= kMaxKept) {
        char buf[kReadChunk];
        n = peer_.Read(buf, sizeof buf);
        if (n <= 0)
            break;
        server_->Record(buf, n, recorded_);
        discarded_ += n;
    }
    if (n < 0 || discarded_ > kMaxKept)
        End();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription("A ranking server for Pelnor.");
    args.addHelpOption();
    const auto number = [](const char *name, const char *what, int value) {
        return QCommandLineOption(name, QString::fromUtf8(what) + " (default " + QString::number(value) + ").",
                                  "n", QString::number(value));
    };
    const Limits defaults;
    args.addOption({"listen", "Address to listen on (default 127.0.0.1).", "address", "127.0.0.1"});
    args.addOption({"port", "TCP port (0 picks a free one).", "port", "0"});
    args.addOption({"db", "SQLite database file (default: in memory).", "file", ":memory:"});
    args.addOption({"record", "Append the raw bytes of every request to this file.", "file"});
    args.addOption(number("max-connections", "Connections open at once; at most the descriptor limit less a reserve "
                                             "unless given",
                          defaults.maxConnections));
    args.addOption(number("request-deadline-ms", "Time from accept to the end of a request's body",
                          defaults.requestDeadlineMs));
    args.addOption(number("idle-ms", "Silence allowed on a connection, either direction", defaults.idleMs));
    args.addOption(number("busy-wait-ms", "How long a request waits for a locked database", defaults.busyWaitMs));
    args.addOption(number("page-rows", "Entries of each game on the ranking page", defaults.pageRows));
    args.addOption(number("page-text-chars", "Names and comments on the page shortened to this",
                          defaults.pageTextChars));
    args.process(app);

    bool ok = false;
    const uint port = args.value("port").toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "ranking-server: bad --port\n");
        return 2;
    }
    QHostAddress address;
    if (!address.setAddress(args.value("listen"))) {
        std::fprintf(stderr, "ranking-server: bad --listen address\n");
        return 2;
    }
    Limits limits;
    const std::pair<const char *, int *> numbers[] = {{"max-connections", &limits.maxConnections},
                                                      {"request-deadline-ms", &limits.requestDeadlineMs},
                                                      {"idle-ms", &limits.idleMs},
                                                      {"busy-wait-ms", &limits.busyWaitMs},
                                                      {"page-rows", &limits.pageRows},
                                                      {"page-text-chars", &limits.pageTextChars}};
    for (auto [name, value] : numbers) {
        *value = args.value(name).toInt(&ok);
        if (!ok || *value < (value == &limits.busyWaitMs ? 0 : 1)) {
            std::fprintf(stderr, "ranking-server: bad --%s\n", name);
            return 2;
        }
    }
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const int room = std::max<int>(1, static_cast<int>(files.rlim_cur) - kReservedFiles);
        if (!args.isSet("max-connections"))
            limits.maxConnections = std::min(limits.maxConnections, room);
        else if (limits.maxConnections > room)
            std::fprintf(stderr, "ranking-server: --max-connections %d is more than %d open files allow\n",
                         limits.maxConnections, static_cast<int>(files.rlim_cur));
    }

    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE");
    db.setDatabaseName(args.value("db"));
    // Never block the one thread on a lock: a busy database is retried on
    // the event loop.
    db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=0");
    if (!CreatePrivate(args.value("db")) || !db.open()) {
        std::fprintf(stderr, "ranking-server: cannot open %s %s\n", qPrintable(args.value("db")),
                     qPrintable(db.lastError().text()));
        return 2;
    }
    if (const QString why = PrepareStore(db); !why.isEmpty()) {
        std::fprintf(stderr, "ranking-server: %s\n", qPrintable(why));
        return 2;
    }
    std::unique_ptr<QFile> record;
    if (args.isSet("record")) {
        record = std::make_unique<QFile>(args.value("record"));
        if (!CreatePrivate(record->fileName()) || !record->open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "ranking-server: cannot open %s\n", qPrintable(args.value("record")));
            return 2;
        }
    }
    Server server(limits, record.get());
    if (!server.Listen(address, static_cast<quint16>(port))) {
        std::fprintf(stderr, "ranking-server: %s\n", qPrintable(server.Error()));
        return 2;
    }
    std::printf("%u\n", server.Port());
    std::fflush(stdout);
    return app.exec();
}
