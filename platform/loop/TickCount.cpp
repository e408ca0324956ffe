// The steady millisecond clock, a test's clock in its place, and the
// timers armed on whichever clock is installed.
#include "platform/loop/TickCount.h"
#include "platform/loop/TestHooks.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <vector>

namespace {
std::atomic<TickSource *> g_source{nullptr};

// The timers started and neither fired nor stopped: those a move of a
// test's clock concerns.
std::mutex g_armedLock;
std::vector<TickTimer *> g_armed;
} // namespace

uint64_t GetTickCount()
{
    if (TickSource *s = g_source.load(std::memory_order_acquire))
        return s->NowMs();
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetTickSourceForTesting(TickSource *source)
{
    g_source.store(source, std::memory_order_release);
    // Another clock: each armed timer waits on it in its way.
    TickSource::TimeMoved();
}

void TickSource::TimeMoved()
{
    const std::lock_guard<std::mutex> lock(g_armedLock);
    for (TickTimer *t : g_armed)
        t->Notice();
}

TickTimer::TickTimer(std::function<void()> expired) : expired_(std::move(expired)), timer_(std::make_unique<QTimer>())
{
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Check(); });
}

TickTimer::~TickTimer() { Stop(); }

void TickTimer::Start(uint64_t deadline)
{
    deadline_ = deadline;
    if (!active_) {
        const std::lock_guard<std::mutex> lock(g_armedLock);
        g_armed.push_back(this);
        active_ = true;
    }
    const uint64_t now = GetTickCount();
    if (now >= deadline_)
        timer_->start(0);
    else
        Arm(now);
}

void TickTimer::Stop()
{
    timer_->stop();
    if (!active_)
        return;
    active_ = false;
    const std::lock_guard<std::mutex> lock(g_armedLock);
    g_armed.erase(std::find(g_armed.begin(), g_armed.end(), this));
}

void TickTimer::Check()
{
    if (!active_)
        return;
    const uint64_t now = GetTickCount();
    if (now < deadline_) {
        Arm(now);
        return;
    }
    Stop();
    expired_();
}

void TickTimer::Arm(uint64_t now)
{
    // A test's clock stands still in real time: its moves bring the look.
    if (g_source.load(std::memory_order_acquire)) {
        timer_->stop();
        return;
    }
    timer_->start(static_cast<int>(std::min<uint64_t>(deadline_ - now, std::numeric_limits<int>::max())));
}

void TickTimer::Notice()
{
    // The timer's object lives as long as the timer, and takes a posted
    // call that has not run yet with it.
    QMetaObject::invokeMethod(timer_.get(), [this] { Check(); }, Qt::QueuedConnection);
}
