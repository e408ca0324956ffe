#pragma once
// The millisecond clock that every wait measures against. It is monotonic
// and 64 bits wide, so deadlines never wrap; tests install a fake one so a
// 100-second time-out runs in milliseconds.
#include <cstdint>

class TickSource {
public:
    virtual ~TickSource() = default;
    virtual uint64_t NowMs() = 0;
};

// Milliseconds since an arbitrary start, never going back.
uint64_t GetTickCount();

// Installs source for every thread; nullptr restores the steady clock.
void SetTickSourceForTesting(TickSource *source);

// A clock that moves only when told to.
class FakeTickSource : public TickSource {
public:
    uint64_t NowMs() override;
    void Advance(uint64_t ms);
    void Set(uint64_t ms);

private:
    uint64_t now_ = 1000;
};
