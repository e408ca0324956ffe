#pragma once
// The string-list rules the score-file parsers are written against: how a
// text is split into lines, how a comma text is split into items, and how a
// name=value line is looked up.
#include "platform/text/AnsiString.h"

#include <QList>

using TStringList = QList<AnsiString>;

// Splits a text into lines. The text stops at its first zero byte; a line
// ends at CR, LF or CR LF; a last line without an end still counts, and a
// text that ends with a line end gets no empty line after it.
TStringList LoadLinesFromBytes(const AnsiString &data);

// Splits a comma text into items. Commas and blanks (bytes 0x01 to 0x20)
// separate items and blanks next to a comma belong to it; leading blanks are
// skipped. An item that opens with a double quote runs to the closing quote,
// a doubled quote inside stands for one, and the quotes are removed (an
// unclosed quote runs to the end of the text). Two commas with only blanks
// between them give an empty item; a comma at the very end gives none.
TStringList SplitCommaText(const AnsiString &text);

// The text after the first "=" of the first line whose part before its first
// "=" equals name, ASCII letters compared without case; empty when no line
// matches. Nothing is trimmed.
AnsiString GetValue(const TStringList &lines, const AnsiString &name);
