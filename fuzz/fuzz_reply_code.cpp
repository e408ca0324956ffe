// ReplyCode over any line: 0, or the three digits that open a line followed
// by a space.
#include "fuzz/FuzzInput.h"
#include "link/LineReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const AnsiString line(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const int32_t code = ReplyCode(line);
    auto digit = [&](size_t i) { return data[i] >= '0' && data[i] <= '9'; };
    const bool coded = size > 3 && digit(0) && digit(1) && digit(2) && data[3] == ' ';
    const int32_t expected = coded ? (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0') : 0;
    FUZZ_CHECK(code == expected);
    return 0;
}
