// The ranking answer's title over any page: the bytes between the first
// "<TITLE>" and the first "</TITLE>", or from the seventh byte when only the
// closing tag is there; empty otherwise.
#include "fuzz/FuzzInput.h"
#include "ranking/RankingRequest.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const AnsiString page(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const AnsiString title = PageTitle(page);
    const std::string_view p(reinterpret_cast<const char *>(data), size);
    const size_t open = p.find("<TITLE>");
    const size_t close = p.find("</TITLE>");
    std::string_view expected;
    if (close != std::string_view::npos) {
        const size_t from = open == std::string_view::npos ? 6 : open + 7;
        if (from < close)
            expected = p.substr(from, close - from);
    }
    FUZZ_CHECK(std::string_view(title.constData(), size_t(title.size())) == expected);
    return 0;
}
