// Values put into a translated sentence by number.
#include "platform/text/Translate.h"

// Copies the template and puts in arguments by their digit, so with A and B "%2-%1" gives "B-A";
// an argument may be used repeatedly or not at all, and since one digit is read, "%10" is "%1"
// followed by "0".
AnsiString Args(const AnsiString &text, std::initializer_list<FormatArg> args)
{
    AnsiString out;
    out.reserve(text.size() + 32);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char d = i + 1 < text.size() ? text[i + 1] : '\0';
        const qsizetype n = d - '0';
        if (c != '%' || n < 1 || n > 9 || n > qsizetype(args.size())) {
            out += c;
            continue;
        }
        const auto &v = (args.begin() + (n - 1))->value();
        if (auto s = std::get_if<AnsiString>(&v))
            out += *s;
        else
            out += IntToStr(std::get<int64_t>(v));
        ++i;
    }
    return out;
}
