// The upload window's ReadLine on a line the input scripts (see TimedLine;
// a wait step is 10 ms): bytes reach its receive FIFO in the message pump,
// as they do from the port, and a fake clock runs the time-outs. Once the
// input is used up, each pump lets a second pass.
//
// The property, checked against a plain model of the bytes taken from the
// FIFO: a call that ends at a CR gives exactly the bytes since the last CR
// with every byte below 0x20 dropped; any other call gives an empty line
// and keeps those bytes pending. Calls alternate between time-outs of
// 100 ms, 0 and 1 s.
#include "fuzz/FuzzInput.h"
#include "link/Unit2.h"
#include "platform/loop/MessagePump.h"
#include "platform/loop/TickCount.h"
#include "platform/loop/TestHooks.h"
#include "tests/support/FakeTickSource.h"

#include <QApplication>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TUploadForm *form = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_read_line";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
        return new TUploadForm;
    }();
    static FakeTickSource clock;
    SetTickSourceForTesting(&clock);
    clock.Set(1000);
    form->RxFifo->Seek(0x7FFFFFFF, 1);
    form->PendingLine.clear();

    TimedLine line(data, size);
    std::vector<uint8_t> arrived;
    SetMessagePumpForTesting([&] {
        if (line.AtEnd()) {
            clock.Advance(1000);
            return;
        }
        const TimedLine::Event e = line.Next();
        if (e.count > 0) {
            form->RxFifo->Write(e.bytes, int32_t(e.count));
            arrived.insert(arrived.end(), e.bytes, e.bytes + e.count);
        }
        clock.Advance(e.waitSteps * 10);
    });

    static const uint32_t kTimeouts[] = {100, 0, 1000};
    size_t taken = 0;       // bytes ReadLine has taken from the FIFO
    size_t lineStart = 0;   // the first of them after the last CR
    for (int call = 0; !(line.AtEnd() && form->RxFifo->Available() == 0) || call == 0; ++call) {
        FUZZ_CHECK(call <= int(size) * 2 + 2);
        AnsiString got = "x";
        form->ReadLine(kTimeouts[call % 3], got);
        const size_t before = taken;
        taken = arrived.size() - size_t(form->RxFifo->Available());
        AnsiString expected;
        for (size_t i = lineStart; i < taken; ++i)
            if (arrived[i] >= 0x20 && arrived[i] != '\r')
                expected.append(char(arrived[i]));
        if (taken > before && arrived[taken - 1] == '\r') {
            FUZZ_CHECK(got == expected);
            FUZZ_CHECK(form->PendingLine.isEmpty());
            lineStart = taken;
        } else {
            FUZZ_CHECK(got.isEmpty());
            FUZZ_CHECK(form->PendingLine == expected);
        }
    }
    SetMessagePumpForTesting({});
    SetTickSourceForTesting(nullptr);
    return 0;
}
