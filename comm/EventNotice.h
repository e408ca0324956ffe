#pragma once
// The watcher's one hand-over to the main thread: a notice that never
// waits. The driver keeps what it received (its ring) until the main
// thread reads it, so nothing is lost when notices coalesce, and Close
// never waits for the main thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class TNoticeReceiver;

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
