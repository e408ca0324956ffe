#pragma once
// The device link's own texts are written here in UTF-8 source and used as
// Shift-JIS bytes, as every text the window logs or sends.
#include "platform/ShiftJis.h"

inline AnsiString Sjis(const char *utf8) { return QStringToSjis(QString::fromUtf8(utf8)); }
