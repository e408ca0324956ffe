/*
 * Serves milliseconds from the steady clock, or from an installed TickSource, which is not owned
 * here and must outlive its use.
 */
#include "platform/TickCount.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<TickSource *> g_source{nullptr};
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
}

// now_ is a plain integer, so these atomic built-ins let one thread move the clock while others
// read it.
uint64_t FakeTickSource::NowMs() { return __atomic_load_n(&now_, __ATOMIC_ACQUIRE); }
void FakeTickSource::Advance(uint64_t ms) { __atomic_add_fetch(&now_, ms, __ATOMIC_ACQ_REL); }
void FakeTickSource::Set(uint64_t ms) { __atomic_store_n(&now_, ms, __ATOMIC_RELEASE); }
