#include "platform/Synchronize.h"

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

#include "Synchronize.moc"
