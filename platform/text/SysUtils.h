#pragma once
// The string functions the program's logic is written with. They work on
// Shift-JIS bytes and follow the rules the logic was written against:
// ASCII-only case folding, no match inside a double-byte character.
#include "platform/text/AnsiString.h"

#include <cstdint>
#include <initializer_list>
#include <variant>

// One argument of Format: a number for %d and %x, or text for %s.
class FormatArg {
public:
    FormatArg(int v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(long v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(long long v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(unsigned v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(const char *s) : value_(AnsiString(s)) {}
    FormatArg(const AnsiString &s) : value_(s) {}
    const std::variant<int64_t, AnsiString> &value() const { return value_; }

private:
    std::variant<int64_t, AnsiString> value_;
};

// "%s" text, "%d" signed decimal, "%x" upper-case hexadecimal without prefix
// (a negative number as its 32-bit two's complement), "%%" a percent sign.
// A directive without a matching argument, or of another letter, is copied.
AnsiString Format(const AnsiString &fmt, std::initializer_list<FormatArg> args);

// The whole text as a signed 32-bit number: leading blanks, an optional sign,
// decimal digits or hexadecimal digits after "$". Anything else, an empty
// text, a trailing blank or a value outside 32 bits gives def.
int32_t StrToIntDef(const AnsiString &text, int32_t def);

// Compares with ASCII letters folded; 0 when equal, else the sign of the
// first difference (a shorter text that is a prefix sorts first).
int CompareText(const AnsiString &a, const AnsiString &b);

// 1-based position of the first sub in s, 0 when absent or sub is empty.
// A match never starts on the trail byte of a double-byte character.
int AnsiPos(const AnsiString &sub, const AnsiString &s);

// ASCII a-z upper-cased; double-byte characters are left untouched.
AnsiString AnsiUpperCase(const AnsiString &s);

// The extension of a file name: from its last full stop on, provided no
// backslash or colon follows it; empty when there is none. Trail bytes of
// double-byte characters are never taken for one of these three.
AnsiString ExtractFileExt(const AnsiString &name);

// Decimal text of a number, "-" first when negative.
AnsiString IntToStr(int64_t v);
