// The XMODEM receiver on a line the input scripts (see TimedLine; a wait
// step is 100 ms, so every time-out can be reached). When the input is used
// up, time runs on to each deadline the receiver waits for, so every
// transfer ends. A control byte of 0xFF takes the line down.
//
// The property: a transfer that succeeds holds whole 128-byte blocks, and
// block k of it (from 0) is the data of a block that arrived whole, with a
// good complement and checksum, numbered k + 1 (modulo 256). What the
// receiver gives back to the reader of lines is one reply line that
// arrived, and only a failed transfer gives anything back.
#include "fuzz/FuzzInput.h"
#include "link/Xmodem.h"
#include "platform/loop/TickCount.h"
#include "platform/loop/TestHooks.h"
#include "tests/support/FakeTickSource.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

// Is there a good block numbered `number` carrying `data` in what arrived?
bool CarriedBy(const std::vector<uint8_t> &arrived, uint8_t number, const uint8_t *data)
{
    const size_t frame = 3 + kXmBlockBytes + 1;
    for (size_t p = 0; p + frame <= arrived.size(); ++p) {
        const uint8_t *b = arrived.data() + p;
        if (b[0] != XM_SOH || b[1] != number || uint8_t(b[1] ^ b[2]) != 0xFF)
            continue;
        if (std::memcmp(b + 3, data, kXmBlockBytes) != 0)
            continue;
        uint8_t sum = 0;
        for (int i = 0; i < kXmBlockBytes; ++i)
            sum = uint8_t(sum + b[3 + i]);
        if (sum == b[3 + kXmBlockBytes])
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FakeTickSource clock;
    SetTickSourceForTesting(&clock);
    clock.Set(1000);

    TimedLine line(data, size);
    std::vector<uint8_t> arrived;
    size_t read = 0;
    bool up = true;
    uint64_t pumps = 0;
    std::vector<uint8_t> given;
    // The owner's word on the device's deliveries, by the input's length so
    // that the corpus keeps its meaning: not known, a plain line's 16 bytes
    // at 38400, a 16 ms timer.
    const uint64_t deliveryUs = size % 3 == 0 ? 0 : size % 3 == 1 ? 4167 : 16000;
    TXmodemLink link{
        [&](uint8_t *b, int32_t n) {
            int32_t i = 0;
            for (; i < n && read < arrived.size(); ++i)
                b[i] = arrived[read++];
            return i;
        },
        [](uint8_t) {},
        [&](uint64_t untilMs, int32_t, uint64_t) {
            ++pumps;
            if (line.AtEnd()) {
                clock.Set(std::max(clock.NowMs(), untilMs));
                return;
            }
            const TimedLine::Event e = line.Next();
            if (e.waitSteps == 0x80) {
                up = false;
                return;
            }
            arrived.insert(arrived.end(), e.bytes, e.bytes + e.count);
            clock.Advance(e.waitSteps * 100);
        },
        [&] { return up; },
        [&](uint8_t *b, int32_t n) {
            int32_t i = 0;
            for (; i < n && read + size_t(i) < arrived.size(); ++i)
                b[i] = arrived[read + size_t(i)];
            return i;
        },
        [] { return false; },
        [] { return uint64_t(0); },
        [&](const uint8_t *b, int32_t n) {
            FUZZ_CHECK(given.empty());
            given.assign(b, b + n);
        },
        [deliveryUs] { return deliveryUs; },
        [] { return false; },
    };
    TXmodemReceiver receiver(link);
    TMemoryStream stream;
    const bool ok = receiver.ReceiveXmodem(stream);
    // A transfer ends soon after its input: at most ten retries of a wait.
    FUZZ_CHECK(pumps <= size + 100);
    if (!given.empty()) {
        FUZZ_CHECK(!ok);
        const size_t n = given.size();
        FUZZ_CHECK(n >= 5 && std::isdigit(given[0]) && std::isdigit(given[1]) && std::isdigit(given[2]) &&
                   given[3] == ' ');
        FUZZ_CHECK(given[n - 1] == '\r' || (given[n - 1] == '\n' && given[n - 2] == '\r'));
        FUZZ_CHECK(std::search(arrived.begin(), arrived.begin() + std::ptrdiff_t(read), given.begin(), given.end()) !=
                   arrived.begin() + std::ptrdiff_t(read));
    }
    if (ok) {
        const AnsiString &got = stream.Memory();
        FUZZ_CHECK(got.size() % kXmBlockBytes == 0);
        arrived.resize(read); // only what the receiver took
        for (qsizetype k = 0; k * kXmBlockBytes < got.size(); ++k)
            FUZZ_CHECK(CarriedBy(arrived, uint8_t(k + 1),
                                 reinterpret_cast<const uint8_t *>(got.constData()) + k * kXmBlockBytes));
    }
    SetTickSourceForTesting(nullptr);
    return 0;
}
