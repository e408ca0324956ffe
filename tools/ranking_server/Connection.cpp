// One client connection: the request read piece by piece, the store's
// answer, and the page sent a game at a time.
#include "tools/ranking_server/Connection.h"

#include "platform/text/ShiftJis.h"
#include "tools/ranking_server/Page.h"
#include "tools/ranking_server/Server.h"

#include <QDateTime>

#include <cstdio>
#include <exception>

#include <sys/socket.h>

namespace {
// Text as it is stored: an empty field is '', never NULL.
QString Stored(const QByteArray &sjis)
{
    const QString text = SjisToQString(sjis);
    return text.isNull() ? QStringLiteral("") : text;
}
} // namespace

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
        language_ = PageLanguageOf(head.acceptLanguage);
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
    Store::Result result = Store::Result::Done;
    try {
        result = paging_ ? MorePage() : Register();
    } catch (const std::exception &e) {
        // One request's failure is answered; the others go on.
        std::fprintf(stderr, "ranking-server: a request failed: %s\n", e.what());
        if (pageStarted_)
            End();
        else
            Refuse(500, QStringLiteral("the ranking failed on this request; please try again later"));
        return;
    }
    if (result != Store::Result::Busy) {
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

// Done, or Busy for a retry; any other outcome is answered here.
Store::Result Connection::Register()
{
    const RegistrationForm form = ReadRegistration(data_.mid(bodyAt_, length_));
    if (!form.error.isEmpty()) {
        Refuse(400, form.error);
        return Store::Result::Done;
    }
    Store &store = server_->store();
    const Store::Result result =
        store.Add({form.game, form.score, Stored(form.name), Stored(form.mail), Stored(form.code),
                   Stored(form.comment), QDateTime::currentDateTime().toString(Qt::ISODate),
                   Identity(form.game, form.score, form.name, form.mail, form.code)});
    switch (result) {
    case Store::Result::Busy:
        return result;
    case Store::Result::Done:
        Answer(200, Page(QStringLiteral("SUCCESS"), QStringLiteral("登録しました。")));
        break;
    case Store::Result::Lost:
        Refuse(503, "the ranking cannot reach its database; please try again later");
        break;
    case Store::Result::Failed:
        Refuse(500, "cannot store: " + store.error());
        break;
    }
    return Store::Result::Done;
}

// Queues more of the ranking page, a game at a time, while little of it
// waits to go out; the first part only once the database has answered, so
// that a busy database can still be refused.
Store::Result Connection::MorePage()
{
    Store &store = server_->store();
    while (!pageDone_ && peer_.BytesToWrite() < kPageLowWater) {
        QList<qint64> games;
        QList<RankedRow> best;
        qint64 all = 0;
        Store::Result result = store.Games(listed_ ? lastGame_ : lastListed_, listed_ ? 1 : kListedAtOnce, games);
        if (result == Store::Result::Done && listed_ && !games.isEmpty()) {
            // A game's rows that cannot be read now are waited for.
            result = store.Best(games[0], server_->limits().pageRows, best, all);
            if (result == Store::Result::Failed)
                result = Store::Result::Busy;
        }
        if (result == Store::Result::Busy)
            return result;
        if (result != Store::Result::Done) {
            if (pageStarted_)
                End();
            else if (result == Store::Result::Lost)
                Refuse(503, "the ranking cannot reach its database; please try again later");
            else
                Refuse(500, "cannot read: " + store.error());
            return Store::Result::Done;
        }
        QString part;
        if (!listed_) {
            listed_ = games.size() < kListedAtOnce;
            part = GameLinks(games, lastListed_ == 0, listed_, language_);
            if (!games.isEmpty())
                lastListed_ = games.last();
        } else if (games.isEmpty()) {
            part = RankingEnd(lastGame_ == 0, language_);
            pageDone_ = true;
        } else {
            part = GameTable(games[0], best, all, server_->limits().pageTextChars, language_);
            lastGame_ = games[0];
        }
        if (!pageStarted_) {
            part = RankingStart(language_) + part;
            peer_.Write(Head(200, std::nullopt, true));
            phase_ = Phase::Answering;
            pageStarted_ = true;
            idle_.start(server_->limits().idleMs);
            deadline_.start(kAnswerDeadlineMs);
        }
        peer_.Write(part.toUtf8());
    }
    return Store::Result::Done;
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
