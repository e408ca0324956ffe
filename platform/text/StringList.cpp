// Lines, comma texts and name=value lookups over Shift-JIS bytes.
#include "platform/text/StringList.h"
#include "platform/text/SysUtils.h"

// A text ends at its first zero byte.
static qsizetype TextEnd(const AnsiString &s)
{
    const qsizetype end = s.indexOf('\0');
    return end < 0 ? s.size() : end;
}

TStringList LoadLinesFromBytes(const AnsiString &data)
{
    TStringList lines;
    const qsizetype end = TextEnd(data);
    qsizetype start = 0;
    qsizetype i = 0;
    // Scanning single bytes is enough: the trail byte of a double-byte character is 0x40 or
    // higher, so it never equals CR or LF.
    while (i < end) {
        char c = data[i];
        if (c == '\r' || c == '\n') {
            lines.append(data.mid(start, i - start));
            ++i;
            // CR LF counts as one line end, but LF CR as two: "a\n\rb" gives "a", "" and "b".
            if (c == '\r' && i < end && data[i] == '\n')
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < end)
        lines.append(data.mid(start, end - start));
    return lines;
}

static bool IsBlank(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x01 && u <= 0x20;
}

TStringList SplitCommaText(const AnsiString &text)
{
    TStringList items;
    const qsizetype end = TextEnd(text);
    qsizetype p = 0;
    while (p < end && IsBlank(text[p]))
        ++p;
    // Each turn takes one item, then at most one comma. An item may be empty, which is how "a,,b"
    // yields "a", "" and "b"; with "a," the text is used up after the comma, so no further item is
    // made.
    while (p < end) {
        AnsiString item;
        if (text[p] == '"') {
            ++p;
            while (p < end) {
                if (text[p] == '"') {
                    if (p + 1 < end && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            qsizetype start = p;
            // A quote inside an unquoted item is plain text: a"b stays as it is.
            while (p < end && !IsBlank(text[p]) && text[p] != ',')
                ++p;
            item = text.mid(start, p - start);
        }
        items.append(item);
        while (p < end && IsBlank(text[p]))
            ++p;
        if (p < end && text[p] == ',') {
            do
                ++p;
            while (p < end && IsBlank(text[p]));
        }
    }
    return items;
}

// A name that is missing and a name with nothing after its "=" both give an empty text, so the
// result alone does not tell them apart.
AnsiString GetValue(const TStringList &lines, const AnsiString &name)
{
    for (const AnsiString &line : lines) {
        qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        if (CompareText(line.left(eq), name) == 0)
            return line.mid(eq + 1);
    }
    return AnsiString();
}
