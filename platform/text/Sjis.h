#pragma once
// Sjis: the program's own texts, written in UTF-8 source, as the Shift-JIS
// bytes that every text is kept, logged and sent in.
#include "platform/text/ShiftJis.h"

inline AnsiString Sjis(const char *utf8) { return QStringToSjis(QString::fromUtf8(utf8)); }
