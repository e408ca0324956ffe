#pragma once
// Hands work from a worker thread to the main thread and waits until it has
// run, like a VCL thread's Synchronize, with one addition: the main thread
// can abandon the hand-over. Closing a port must never wait for a batch that
// needs the main thread, so Abandon drops a batch handed over but not yet
// run and wakes the worker at once.
//
// The work itself travels through a mutex of ours; the main thread's event
// queue only carries a wake-up, so everything the worker hands over is
// ordered by that mutex.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <atomic>

class TSyncReceiver;
class TNoticeReceiver;

class TSyncHandOff {
public:
    // Create and destroy on the main thread.
    TSyncHandOff();
    ~TSyncHandOff();
    TSyncHandOff(const TSyncHandOff &) = delete;
    TSyncHandOff &operator=(const TSyncHandOff &) = delete;

    // Worker thread: runs fn on the main thread and blocks until it has run
    // (true) or the hand-over was abandoned (false; fn then never runs).
    bool Synchronize(std::function<void()> fn);

    // Main thread: drops what was handed over and not run; every later
    // Synchronize returns false at once.
    void Abandon();

    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool abandoned = false;
        std::function<void()> work;
        uint64_t posted = 0;
        uint64_t done = 0;
    };

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<TSyncReceiver> receiver_;
};

// Tells the main thread of events without waiting for it: a worker adds
// its events to a pending set and posts one wake-up only when the set was
// empty, so a burst of notices costs the main thread one run, which takes
// the whole set. For a worker whose data is kept for the main thread
// already (nothing is lost by not waiting). Abandon drops what is pending,
// and no notice runs after it.
class TEventNotice {
public:
    // Create and destroy on the main thread; run gets the pending events.
    explicit TEventNotice(std::function<void(uint32_t events)> run);
    ~TEventNotice();
    TEventNotice(const TEventNotice &) = delete;
    TEventNotice &operator=(const TEventNotice &) = delete;

    // Any thread; never waits.
    void Notify(uint32_t events);
    // Main thread.
    void Abandon();

    struct State {
        std::atomic<uint32_t> pending {0};
        std::atomic<bool> abandoned {false};
        std::function<void(uint32_t)> run;
    };

private:
    std::shared_ptr<State> state_;
    TNoticeReceiver *receiver_;
};
