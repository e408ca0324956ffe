// Formatting, numbers, ASCII-only comparison and case, and searches that
// never match inside a double-byte character.
#include "platform/text/SysUtils.h"
#include "platform/text/ShiftJis.h"

#include <limits>

// Builds, parses, compares and searches texts held as Shift-JIS bytes. Format walks its template
// once and takes the arguments in order; inserted text goes straight to the output, so a percent
// sign inside an argument is not read as a directive. AnsiPos, AnsiUpperCase and ExtractFileExt
// advance by CharLen, because a trail byte can have the value of an ASCII letter or a backslash.
// The functions share no state, and failure is reported through the return value: a default, 0 or
// an empty text.
AnsiString Format(const AnsiString &fmt, std::initializer_list<FormatArg> args)
{
    AnsiString out;
    out.reserve(fmt.size() + 16);
    auto next = args.begin();
    for (qsizetype i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%' || i + 1 >= fmt.size()) {
            out += c;
            continue;
        }
        char d = fmt[i + 1];
        if (d == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Only the percent sign is copied here and no argument is used up; the next turn copies
        // the letter as ordinary text.
        if ((d != 's' && d != 'd' && d != 'x') || next == args.end()) {
            out += c;
            continue;
        }
        const auto &v = (next++)->value();
        ++i;
        if (d == 's') {
            if (auto s = std::get_if<AnsiString>(&v))
                out += *s;
            else
                out += IntToStr(std::get<int64_t>(v));
        } else if (auto n = std::get_if<int64_t>(&v)) {
            if (d == 'd')
                out += IntToStr(*n);
            else
                out += AnsiString::number(static_cast<uint32_t>(*n), 16).toUpper();
        }
    }
    return out;
}

AnsiString IntToStr(int64_t v)
{
    return AnsiString::number(static_cast<qlonglong>(v));
}

int32_t StrToIntDef(const AnsiString &text, int32_t def)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == '$') {
        hex = true;
        ++i;
    }
    if (i >= n)
        return def;
    uint64_t value = 0;
    for (; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return def;
        value = value * (hex ? 16 : 10) + digit;
        // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication
        // and the 64-bit arithmetic cannot wrap, however long the text is.
        if (value > 0xFFFFFFFFull)
            return def;
    }
    if (hex) {
        // Hexadecimal spells the 32 bits themselves: $FFFFFFFF is -1.
        int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(value));
        // Negated as unsigned, since negating the lowest int32_t would overflow: "-$80000000"
        // gives -2147483648, and "-$1" gives -1.
        return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
    }
    if (negative) {
        // The negative range reaches one further than the positive: "-2147483648" is accepted,
        // "2147483648" gives def.
        if (value > 0x80000000ull)
            return def;
        return static_cast<int32_t>(-static_cast<int64_t>(value));
    }
    // The limit in the loop is 32 bits unsigned, so decimal "4294967295" gets this far and is
    // turned down here, while "$FFFFFFFF" has already returned -1.
    if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return def;
    return static_cast<int32_t>(value);
}

static unsigned char FoldAscii(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

int CompareText(const AnsiString &a, const AnsiString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Compared as unsigned bytes, so double-byte text sorts after ASCII whether or not char is
        // signed.
        int d = FoldAscii(static_cast<unsigned char>(a[i])) -
                FoldAscii(static_cast<unsigned char>(b[i]));
        if (d != 0)
            return d;
    }
    return static_cast<int>(a.size() - b.size());
}

// Length of the character that starts at i: 2 for a lead byte with a byte
// after it, else 1.
static qsizetype CharLen(const AnsiString &s, qsizetype i)
{
    return (IsSjisLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
}

int AnsiPos(const AnsiString &sub, const AnsiString &s)
{
    if (sub.isEmpty())
        return 0;
    // Steps by whole characters: in the bytes 0x83 0x5C a search for a backslash (0x5C) goes from
    // 0 to 2 and finds nothing. The result counts bytes, not characters.
    for (qsizetype i = 0; i + sub.size() <= s.size(); i += CharLen(s, i)) {
        if (s.mid(i, sub.size()) == sub)
            return static_cast<int>(i + 1);
    }
    return 0;
}

AnsiString AnsiUpperCase(const AnsiString &s)
{
    AnsiString out = s;
    for (qsizetype i = 0; i < out.size();) {
        qsizetype len = CharLen(out, i);
        if (len == 1)
            out[i] = static_cast<char>(FoldAscii(static_cast<unsigned char>(out[i])));
        i += len;
    }
    return out;
}

AnsiString ExtractFileExt(const AnsiString &name)
{
    qsizetype last = -1;
    for (qsizetype i = 0; i < name.size();) {
        qsizetype len = CharLen(name, i);
        // A later separator replaces an earlier full stop, so "a.b\c" ends with last on the
        // backslash and has no extension; "a.tar.gz" gives ".gz".
        if (len == 1 && (name[i] == '.' || name[i] == '\\' || name[i] == ':'))
            last = i;
        i += len;
    }
    if (last < 0 || name[last] != '.')
        return AnsiString();
    return name.mid(last);
}
