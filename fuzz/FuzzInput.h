#pragma once
// What the fuzz targets share: the entry point every target defines, the
// check that stops a run on a broken property, and the reading of an input
// as a timed line (which bytes arrive, and when time passes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// A property that must hold for every input; abort() makes the fuzzer keep
// the input as a crash, and the replay fail.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// An input read as a sequence of events on a line. A control byte below
// 0x80 brings the next (byte + 1) input bytes at once; 0x80 and above lets
// ((byte & 0x7F) + 1) * stepMs pass without any byte.
class TimedLine {
public:
    TimedLine(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    struct Event {
        const uint8_t *bytes = nullptr;
        size_t count = 0;      // bytes that arrive
        uint64_t waitSteps = 0; // steps of time that pass instead
    };

    bool AtEnd() const { return at_ >= size_; }

    Event Next()
    {
        Event e;
        if (AtEnd())
            return e;
        const uint8_t c = data_[at_++];
        if (c < 0x80) {
            e.bytes = data_ + at_;
            e.count = c + 1u < size_ - at_ ? c + 1u : size_ - at_;
            at_ += e.count;
        } else {
            e.waitSteps = (c & 0x7Fu) + 1u;
        }
        return e;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};
