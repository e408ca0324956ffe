#include "comm/EventNotice.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QtGlobal>

#include <exception>

// Lives on the main thread; runs what the worker left in the state.
class TSyncReceiver : public QObject {
    Q_OBJECT
public:
    explicit TSyncReceiver(std::shared_ptr<TSyncHandOff::State> st) : st_(std::move(st)) {}

public slots:
    void Run()
    {
        // The work may end the hand-over (a handler that closes the port):
        // from then on only the local copy of the state is used.
        std::shared_ptr<TSyncHandOff::State> st = st_;
        std::function<void()> work;
        uint64_t ticket;
        {
            std::lock_guard<std::mutex> lk(st->m);
            if (st->abandoned || !st->work)
                return;
            work = std::move(st->work);
            st->work = nullptr;
            ticket = st->posted;
        }
        try {
            work();
        } catch (const std::exception &e) {
            // The worker must still be released, or it would wait for ever.
            qWarning("exception in a hand-over to the main thread: %s", e.what());
        } catch (...) {
            qWarning("exception in a hand-over to the main thread");
        }
        {
            std::lock_guard<std::mutex> lk(st->m);
            st->done = ticket;
        }
        st->cv.notify_all();
    }

private:
    std::shared_ptr<TSyncHandOff::State> st_;
};

TSyncHandOff::TSyncHandOff()
    : state_(std::make_shared<State>()), receiver_(std::make_unique<TSyncReceiver>(state_))
{
}

TSyncHandOff::~TSyncHandOff()
{
    Abandon();
    // The receiver may be the caller of this very destruction (a handler
    // that closes the port runs inside its Run): let the event loop free it.
    receiver_.release()->deleteLater();
}

bool TSyncHandOff::Synchronize(std::function<void()> fn)
{
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lk(state_->m);
        if (state_->abandoned)
            return false;
        state_->work = std::move(fn);
        ticket = ++state_->posted;
    }
    QMetaObject::invokeMethod(receiver_.get(), "Run", Qt::QueuedConnection);
    std::unique_lock<std::mutex> lk(state_->m);
    state_->cv.wait(lk, [&] { return state_->abandoned || state_->done >= ticket; });
    return state_->done >= ticket;
}

void TSyncHandOff::Abandon()
{
    {
        std::lock_guard<std::mutex> lk(state_->m);
        state_->abandoned = true;
        state_->work = nullptr;
    }
    state_->cv.notify_all();
}

// Lives on the main thread; runs the pending events of a notice.
class TNoticeReceiver : public QObject {
public:
    static constexpr QEvent::Type kNotice = QEvent::User;
    explicit TNoticeReceiver(std::shared_ptr<TEventNotice::State> st) : st_(std::move(st)) {}

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != kNotice)
            return QObject::event(e);
        Run();
        return true;
    }

private:
    void Run()
    {
        // The run may abandon the notice (a handler that closes the port):
        // the local copy keeps the state alive until it returns.
        std::shared_ptr<TEventNotice::State> st = st_;
        const uint32_t events = st->pending.exchange(0, std::memory_order_acq_rel);
        if (events == 0 || st->abandoned.load(std::memory_order_acquire))
            return;
        try {
            st->run(events);
        } catch (const std::exception &e) {
            qWarning("exception in a notice to the main thread: %s", e.what());
        } catch (...) {
            qWarning("exception in a notice to the main thread");
        }
    }

    std::shared_ptr<TEventNotice::State> st_;
};

TEventNotice::TEventNotice(std::function<void(uint32_t)> run)
    : state_(std::make_shared<State>()), receiver_(new TNoticeReceiver(state_))
{
    state_->run = std::move(run);
}

TEventNotice::~TEventNotice()
{
    Abandon();
    // The receiver may be running this very destruction: the event loop
    // frees it.
    receiver_->deleteLater();
}

void TEventNotice::Notify(uint32_t events)
{
    if (events == 0 || state_->abandoned.load(std::memory_order_acquire))
        return;
    // Only the notice that finds the set empty posts: the run it causes
    // takes everything added until then.
    if (state_->pending.fetch_or(events, std::memory_order_acq_rel) == 0)
        QCoreApplication::postEvent(receiver_, new QEvent(TNoticeReceiver::kNotice));
}

void TEventNotice::Abandon()
{
    state_->abandoned.store(true, std::memory_order_release);
    state_->pending.store(0, std::memory_order_release);
}

#include "EventNotice.moc"
