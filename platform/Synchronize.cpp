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
        std::function<void()> work;
        uint64_t ticket;
        {
            std::lock_guard<std::mutex> lk(st_->m);
            if (st_->abandoned || !st_->work)
                return;
            work = std::move(st_->work);
            st_->work = nullptr;
            ticket = st_->posted;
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
            std::lock_guard<std::mutex> lk(st_->m);
            st_->done = ticket;
        }
        st_->cv.notify_all();
    }

private:
    std::shared_ptr<TSyncHandOff::State> st_;
};

TSyncHandOff::TSyncHandOff()
    : state_(std::make_shared<State>()), receiver_(std::make_unique<TSyncReceiver>(state_))
{
}

TSyncHandOff::~TSyncHandOff() { Abandon(); }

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
