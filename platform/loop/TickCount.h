#pragma once
// The millisecond clock that every wait measures against, and the one-shot
// timer armed on it. The clock is monotonic and 64 bits wide, so deadlines
// never wrap; tests install a fake one so a 100-second time-out runs in
// milliseconds, and a timer on it fires when that clock is moved past its
// deadline, with no real wait.
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

class TickSource {
public:
    virtual ~TickSource() = default;
    virtual uint64_t NowMs() = 0;

    // Has every armed TickTimer look at the clock again: a source whose
    // time moves only when told calls it after each move.
    static void TimeMoved();
};

// Milliseconds since an arbitrary start, never going back.
uint64_t GetTickCount();

// A one-shot timer on GetTickCount(): once the clock has reached the
// deadline it was started for, its function runs on the thread that
// started it, from that thread's event loop (never inside Start). On the
// steady clock a real timer waits for the deadline; on a test's clock the
// timer waits for the clock to be moved.
class TickTimer {
public:
    explicit TickTimer(std::function<void()> expired);
    ~TickTimer();
    TickTimer(const TickTimer &) = delete;
    TickTimer &operator=(const TickTimer &) = delete;

    // Arms the timer for deadline (a GetTickCount() value), or re-arms it.
    void Start(uint64_t deadline);
    void Stop();
    bool IsActive() const { return active_; }

private:
    friend class TickSource;
    void Check();
    void Arm(uint64_t now);
    // Called with the list of armed timers locked, from any thread.
    void Notice();

    std::function<void()> expired_;
    std::unique_ptr<QTimer> timer_; // the real wait; the context of notices
    uint64_t deadline_ = 0;
    bool active_ = false;
};
