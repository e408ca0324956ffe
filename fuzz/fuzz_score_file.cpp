// A received score file, both formats. The first input byte chooses what
// goes before the rest: nothing, or a header block and the signature of
// one format, so that both parsers are reached from the first run.
#include "fuzz/FuzzInput.h"
#include "link/ScoreFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    AnsiString received;
    switch (data[0] % 3) {
    case 1:
        received = AnsiString(kScoreHeaderSize, '\x1A') + "ScoreFile\r\n";
        break;
    case 2:
        received = AnsiString(kScoreHeaderSize, '\x1A') + "ScoreFile: ";
        break;
    default:
        break;
    }
    received.append(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    TScoreFile f;
    f.ID = 77;
    const TScoreFormat format = ReadScoreFile(received, f);
    FUZZ_CHECK(format == ScoreFormatOf(received));
    if (format == TScoreFormat::Unknown) {
        TScoreFile reset;
        ResetScoreFile(reset);
        FUZZ_CHECK(f.ID == reset.ID && f.Score == reset.Score && f.GameName == reset.GameName && f.Code.isEmpty());
    }
    // Lines never hold a line end or the zero byte that ends the text, and
    // no line comes from the header.
    const TStringList lines = ScoreLines(received);
    qsizetype bytes = 0;
    for (const AnsiString &l : lines) {
        FUZZ_CHECK(!l.contains('\r') && !l.contains('\n') && !l.contains('\0'));
        bytes += l.size();
    }
    FUZZ_CHECK(bytes <= std::max<qsizetype>(0, received.size() - kScoreHeaderSize));
    return 0;
}
