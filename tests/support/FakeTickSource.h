#pragma once
// A clock that moves only when told, installed with SetTickSourceForTesting
// (platform/loop/TestHooks.h): a wait of seconds on it runs at once, and a
// timer on it fires when the test moves it past the timer's deadline.
#include "platform/loop/TickCount.h"

#include <cstdint>

class FakeTickSource : public TickSource {
public:
    uint64_t NowMs() override { return __atomic_load_n(&now_, __ATOMIC_ACQUIRE); }
    void Advance(uint64_t ms)
    {
        __atomic_add_fetch(&now_, ms, __ATOMIC_ACQ_REL);
        TimeMoved();
    }
    void Set(uint64_t ms)
    {
        __atomic_store_n(&now_, ms, __ATOMIC_RELEASE);
        TimeMoved();
    }

private:
    uint64_t now_ = 1000;
};
