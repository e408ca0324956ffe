// The conversions between Shift-JIS bytes and QString through Windows' own
// code page 932, one character at a time, so that a byte or a character the
// page cannot take is replaced exactly as on the iconv side: the system's
// own replacements (U+30FB, best-fit letters) would silently change text.
#include "platform/text/ShiftJis.h"

#include <algorithm>
#include <iterator>

#include <windows.h>

namespace {

constexpr UINT kCodePage = 932;

// Bytes that Windows maps to private-use or control characters although no
// Shift-JIS text contains them: iconv refuses them, so they are bad here too.
bool IsUnassignedSingle(unsigned char b) { return b == 0x80 || b == 0xA0 || b >= 0xFD; }

// The characters that iconv's CP932 writes as the code page's look-alike
// although the code page reads that back as another character: the JIS
// forms of the wave dash, minus, dashes and the cent, pound, not and yen
// signs. Text typed on Linux has them, and the program wrote them so.
struct OneWay {
    char16_t from;
    const char *to;
};
constexpr OneWay kOneWay[] = {
    {u'\u00A2', "\x81\x91"}, {u'\u00A3', "\x81\x92"}, {u'\u00A5', "\x5C"},     {u'\u00AC', "\x81\xCA"},
    {u'\u2014', "\x81\x5C"}, {u'\u2016', "\x81\x61"}, {u'\u203E', "\x7E"},     {u'\u2212', "\x81\x7C"},
    {u'\u301C', "\x81\x60"},
};

// The one character that the len bytes at in spell, or 0 when they spell none.
wchar_t Decode(const char *in, int len)
{
    wchar_t out[2];
    const int n = MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, in, len, out, 2);
    return n == 1 ? out[0] : 0;
}

} // namespace

QString SjisToQString(const AnsiString &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += QChar(b);
            ++i;
            continue;
        }
        if (IsSjisLeadByte(b) && i + 1 < size) {
            if (const wchar_t c = Decode(bytes.constData() + i, 2)) {
                out += QChar(c);
                i += 2;
                continue;
            }
        } else if (!IsSjisLeadByte(b) && !IsUnassignedSingle(b)) {
            if (const wchar_t c = Decode(bytes.constData() + i, 1)) {
                out += QChar(c);
                ++i;
                continue;
            }
        }
        // A byte that starts no character: the next one may start one.
        out += QChar(0xFFFD);
        ++i;
    }
    return out;
}

AnsiString QStringToSjis(const QString &text)
{
    AnsiString out;
    out.reserve(text.size() * 2);
    const qsizetype count = text.size();
    for (qsizetype i = 0; i < count;) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            out += static_cast<char>(c.unicode());
            ++i;
            continue;
        }
        // A surrogate pair is one character: both halves become one '?'. A
        // lone half is a character of its own, whatever follows it.
        const auto oneWay = std::find_if(std::begin(kOneWay), std::end(kOneWay),
                                         [c](const OneWay &m) { return m.from == c.unicode(); });
        if (oneWay != std::end(kOneWay)) {
            out += oneWay->to;
            ++i;
            continue;
        }
        const bool pair = c.isHighSurrogate() && i + 1 < count && text[i + 1].isLowSurrogate();
        const int units = pair ? 2 : 1;
        char buf[4];
        BOOL usedDefault = FALSE;
        const int n = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS,
                                          reinterpret_cast<const wchar_t *>(text.utf16() + i), units, buf,
                                          sizeof buf, nullptr, &usedDefault);
        // U+0080 and U+F8F0-U+F8F3 would become the bytes that are read
        // as no character.
        if (n <= 0 || usedDefault || (n == 1 && IsUnassignedSingle(static_cast<unsigned char>(buf[0]))))
            out += '?';
        else
            out.append(buf, n);
        i += units;
    }
    return out;
}
