#pragma once
// A settings store in the Windows private-profile layout, read and written
// as bytes (Shift-JIS values stay byte for byte as the original wrote them).
//
// Rules: section and key names are looked up without regard to ASCII case;
// blanks around "=" are trimmed on reading; a write keeps every other
// section, key and comment in place, replaces the first matching key or
// appends a new one at the end of its section (new sections at the end of
// the file). CR and LF never reach a value: they are written as blanks, and
// a CR inside a line reads as one, so a value is one line and can never
// start another key.
//
// Each replacement of the file is atomic (temporary file beside it, then
// rename), so a crash or a full disk leaves the old content or the new one.
// Only where the folder refuses the temporary file but the file itself is
// writable is the file written in place. Writes between BeginUpdate and
// UpdateFile replace the file once, together.
//
// Each operation reads the file anew; nothing is kept open between calls.
#include "platform/text/AnsiString.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// A store that could not be read or written.
class EIniFileError : public std::runtime_error {
public:
    explicit EIniFileError(const std::string &what, int code = 0, QString path = {})
        : std::runtime_error(what), code_(code), path_(std::move(path)) {}
    // The system's error number of the cause (ENOSPC for a full disk), or 0.
    int Code() const { return code_; }
    // For the user: the file and the cause in the program's own words.
    QString ShownText() const;

private:
    int code_;
    QString path_;
};

// A store of sections of named values, the file's or the registry's.
class TCustomIniFile {
public:
    virtual ~TCustomIniFile() = default;

    // Where the store is, for the user: a file's path or a registry key.
    virtual QString FileName() const = 0;

    // The stored value, or def when the file, section or key is missing.
    // Throws EIniFileError when the store exists but cannot be read.
    virtual AnsiString ReadString(const AnsiString &section, const AnsiString &key,
                                  const AnsiString &def) const = 0;
    // True when the section holds the key, whatever its value.
    virtual bool ValueExists(const AnsiString &section, const AnsiString &key) const = 0;
    // A whole number other than 0 is true, 0 false; a missing value or one
    // that is not a number gives def. "0x" spells hexadecimal, as "$" does.
    bool ReadBool(const AnsiString &section, const AnsiString &key, bool def) const;

    // Throws EIniFileError when the store cannot be written; the message
    // names the cause ("the disk is full").
    virtual void WriteString(const AnsiString &section, const AnsiString &key, const AnsiString &value) = 0;
    // Writes "1" or "0".
    void WriteBool(const AnsiString &section, const AnsiString &key, bool value);

    // Reads the store now; the writes that follow change only that copy in
    // memory (reads see them) until UpdateFile. Throws as ReadString does.
    virtual void BeginUpdate() = 0;
    // Writes the copy back once, giving exactly what the same writes made
    // one by one would give. The copy is dropped, also when this throws.
    virtual void UpdateFile() = 0;
};

class TIniFile : public TCustomIniFile {
public:
    // newFileMode: permission bits of a file this store creates, before the
    // umask; a file that exists keeps its own.
    explicit TIniFile(QString path, int newFileMode = 0666)
        : path_(std::move(path)), newFileMode_(newFileMode) {}

    QString FileName() const override { return path_; }

    AnsiString ReadString(const AnsiString &section, const AnsiString &key,
                          const AnsiString &def) const override;
    bool ValueExists(const AnsiString &section, const AnsiString &key) const override;
    void WriteString(const AnsiString &section, const AnsiString &key, const AnsiString &value) override;
    // Replaces the file once with the copy; if this throws the file keeps
    // its old content.
    void BeginUpdate() override;
    void UpdateFile() override;

    // Whether the file could be created where it is to be: tries a new
    // file in its folder and removes it. Returns 0, or the errno of the
    // refusal (EACCES for a folder this user may not write, EROFS).
    int CreateError() const;

private:
    struct Document {
        QList<AnsiString> lines;
        AnsiString bytes; // as read, to put back if writing in place fails
    };
    Document Current() const;
    void Store(const Document &doc) const;

    QString path_;
    int newFileMode_;
    std::optional<Document> staged_;
};

// The per-user store of a registry key under the current user, keyPath
// such as "Software\Orvik", whose subkeys are the sections. On Windows the
// registry itself (platform/store/windows/); elsewhere the file Orvik.ini
// in the user's configuration folder, created readable by its owner only:
// it holds an e-mail address.
std::unique_ptr<TCustomIniFile> OpenUserStore(const AnsiString &keyPath);
