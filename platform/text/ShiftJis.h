#pragma once
// Shift-JIS (code page 932) <-> QString, through glibc iconv "CP932" on
// Linux (text/posix/), Windows' own code page 932 on Windows (text/windows/).
// CP932 rather than "SHIFT_JIS": the latter maps 0x5C to the yen sign and
// lacks the NEC and IBM extensions that Windows text uses.
#include "platform/text/AnsiString.h"
#include <QString>
#include <QStringList>

// Decodes bytes; a byte that starts no valid character shows as U+FFFD.
QString SjisToQString(const AnsiString &bytes);

// Encodes text; a character that code page 932 cannot hold becomes '?'.
AnsiString QStringToSjis(const QString &text);

// The characters of text that code page 932 cannot hold (an emoji, Hangul),
// each once, in the order they first appear.
QStringList SjisUnencodable(const QString &text);
// Such characters for a message: each with its code point, "😀 (U+1F600)",
// joined by "、".
QString DescribeCharacters(const QStringList &chars);

// A stored path (Shift-JIS) as the file system names it, and back. Linux
// names files in UTF-8 whatever the locale says, so the conversion is fixed:
// a path with Japanese letters reaches open() as the bytes of its name.
QByteArray FileNameOfSjis(const AnsiString &path);
// A character that Shift-JIS cannot hold becomes '?', as QStringToSjis.
AnsiString SjisOfFileName(const QByteArray &name);

// True when b can start a double-byte Shift-JIS character.
inline bool IsSjisLeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The bytes of a text field that was filled from stored: stored itself
// while the field still shows what stored decodes to, else shown encoded.
// Bytes that decode to no character (0x80, 0xA0, 0xFD-0xFF, which Windows
// accepts) thus survive a field the user did not edit.
AnsiString SjisOfShown(const QString &shown, const AnsiString &stored);
