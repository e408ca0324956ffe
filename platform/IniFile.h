#pragma once
// A settings store in the Windows private-profile layout, read and written
// as bytes (Shift-JIS values stay byte for byte as the original wrote them).
//
// Rules: section and key names are looked up without regard to ASCII case;
// blanks around "=" are trimmed on reading; a write keeps every other
// section, key and comment in place, replaces the first matching key or
// appends a new one at the end of its section (new sections at the end of
// the file); each write replaces the file atomically (temporary file, then
// rename), so a crash never leaves half a file. CR and LF in a value are
// written as blanks: a value is one line and can never start another key.
//
// Each operation reads the file anew; nothing is kept open between calls.
#include "platform/AnsiString.h"

#include <QString>
#include <stdexcept>

// A store that could not be read or written.
class EIniFileError : public std::runtime_error {
public:
    explicit EIniFileError(const std::string &what) : std::runtime_error(what) {}
};

class TIniFile {
public:
    explicit TIniFile(QString path) : path_(std::move(path)) {}

    const QString &FileName() const { return path_; }

    // The stored value, or def when the file, section or key is missing.
    // Throws EIniFileError when the file exists but cannot be read.
    AnsiString ReadString(const AnsiString &section, const AnsiString &key,
                          const AnsiString &def) const;
    // A whole number other than 0 is true, 0 false; a missing value or one
    // that is not a number gives def. "0x" spells hexadecimal, as "$" does.
    bool ReadBool(const AnsiString &section, const AnsiString &key, bool def) const;

    // Throws EIniFileError when the file cannot be written.
    void WriteString(const AnsiString &section, const AnsiString &key, const AnsiString &value);
    // Writes "1" or "0".
    void WriteBool(const AnsiString &section, const AnsiString &key, bool value);

private:
    QString path_;
};

// The per-user store that stands in for a registry key under the current
// user: "Software\Orvik" is the file Orvik.ini in the user's configuration
// folder, and the key's subkeys are its sections.
TIniFile OpenUserStore(const AnsiString &keyPath);
