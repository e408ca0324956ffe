// The line reader's ReadLine on a line the input scripts (see TimedLine; a
// wait step is 10 ms): bytes arrive in the pump, as they do from the port,
// and a fake clock runs the time-outs. Once the input is used up, each pump
// lets a second pass.
//
// The property, checked against a plain model of the bytes taken from the
// link: a call that ends at a CR gives exactly the bytes since the last CR
// with every byte below 0x20 dropped; any other call gives an empty line
// and keeps those bytes pending. Calls alternate between time-outs of
// 100 ms, 0 and 1 s.
#include "fuzz/FuzzInput.h"
#include "link/LineReader.h"
#include "platform/loop/TickCount.h"
#include "platform/loop/TestHooks.h"
#include "tests/support/FakeTickSource.h"

#include <deque>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FakeTickSource clock;
    SetTickSourceForTesting(&clock);
    clock.Set(1000);

    TimedLine line(data, size);
    std::vector<uint8_t> arrived;
    std::deque<uint8_t> waiting;
    TLineReader reader(TLineLink {
        [&](uint8_t *b, int32_t n) {
            int32_t got = 0;
            for (; got < n && !waiting.empty(); ++got) {
                b[got] = waiting.front();
                waiting.pop_front();
            }
            return got;
        },
        [&] { return int32_t(waiting.size()); },
        [&](uint64_t) {
            if (line.AtEnd()) {
                clock.Advance(1000);
                return;
            }
            const TimedLine::Event e = line.Next();
            waiting.insert(waiting.end(), e.bytes, e.bytes + e.count);
            arrived.insert(arrived.end(), e.bytes, e.bytes + e.count);
            clock.Advance(e.waitSteps * 10);
        },
        [] { return true; },
        [] { return false; },
        [](const AnsiString &) {},
    });

    static const uint32_t kTimeouts[] = {100, 0, 1000};
    size_t taken = 0;       // bytes ReadLine has taken from the link
    size_t lineStart = 0;   // the first of them after the last CR
    for (int call = 0; !(line.AtEnd() && waiting.empty()) || call == 0; ++call) {
        FUZZ_CHECK(call <= int(size) * 2 + 2);
        AnsiString got = "x";
        reader.ReadLine(kTimeouts[call % 3], got);
        const size_t before = taken;
        taken = arrived.size() - waiting.size();
        AnsiString expected;
        for (size_t i = lineStart; i < taken; ++i)
            if (arrived[i] >= 0x20 && arrived[i] != '\r')
                expected.append(char(arrived[i]));
        if (taken > before && arrived[taken - 1] == '\r') {
            FUZZ_CHECK(got == expected);
            FUZZ_CHECK(reader.PendingLine.isEmpty());
            lineStart = taken;
        } else {
            FUZZ_CHECK(got.isEmpty());
            FUZZ_CHECK(reader.PendingLine == expected);
        }
    }
    SetTickSourceForTesting(nullptr);
    return 0;
}
