#pragma once
// Every text the program keeps, stores or sends is Shift-JIS (code page 932)
// bytes, handled byte for byte. QString appears only where a widget shows or
// takes text; ShiftJis.h converts at that boundary.
#include <QByteArray>

using AnsiString = QByteArray;
