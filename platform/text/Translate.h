#pragma once
// The program's own texts through Qt's translation. The Japanese texts are
// the source texts, written here in UTF-8: with no translation loaded they
// come back as written, so the Japanese shown and logged is what the source
// says, byte for byte. lupdate reads TrText and TrSjis as translate().
#include "platform/text/ShiftJis.h"
#include "platform/text/SysUtils.h"

#include <QCoreApplication>

#include <initializer_list>

// The text in the chosen language, for a widget.
inline QString TrText(const char *context, const char *source)
{
    return QCoreApplication::translate(context, source);
}

// The text in the chosen language as the Shift-JIS bytes the log and the
// stored texts are kept in.
inline AnsiString TrSjis(const char *context, const char *source)
{
    return QStringToSjis(QCoreApplication::translate(context, source));
}

// Replaces "%1" to "%9" of text with the arguments of that number (a text as
// its bytes, a number in decimal), in one pass: a value that holds "%2" is
// not read again. A translation may thus put the values in its own order.
// "%" before anything else, or a number without an argument, is copied.
AnsiString Args(const AnsiString &text, std::initializer_list<FormatArg> args);
