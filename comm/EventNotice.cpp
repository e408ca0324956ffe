// The notice that tells the main thread of the watcher's events: a posted
// wake-up that runs the pending set once.
#include "comm/EventNotice.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QtGlobal>

#include <exception>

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
