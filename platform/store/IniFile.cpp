// The private-profile file read and written as bytes: lookups and edits that
// keep the rest of the file. The file system's half (the replacement through
// a temporary file) is each system's own: posix/, windows/.
#include "platform/store/IniFile.h"
#include "platform/store/Paths.h"
#include "platform/store/StoreFiles.h"
#include "platform/text/SysUtils.h"
#include "platform/text/Translate.h"
#include "platform/store/SystemError.h"
#include "platform/store/TestHooks.h"

#include <QFile>

#include <cerrno>
#include <cstring>

namespace {

// Strips only spaces and tabs. For a blank line b reaches the end first, so the result is empty.
AnsiString Trimmed(const AnsiString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.mid(b, e - b);
}

// The section name of a header line "[name]", or nothing.
std::optional<AnsiString> SectionOf(const AnsiString &line)
{
    AnsiString t = Trimmed(line);
    if (!t.startsWith('['))
        return std::nullopt;
    // For "[Port]" close is 5 and mid(1, 4) gives "Port". Without a closing bracket the length -1
    // takes the rest of the line, so "[Port" names the same section.
    qsizetype close = t.indexOf(']');
    return Trimmed(t.mid(1, close < 0 ? -1 : close - 1));
}

bool IsComment(const AnsiString &line)
{
    AnsiString t = Trimmed(line);
    return t.startsWith(';');
}

// The file in two forms: lines without their endings for lookups and edits, and the bytes exactly
// as read, which Store later hands to ReplaceFileContent.
struct Loaded {
    QList<AnsiString> lines;
    AnsiString bytes;
};

// A missing file loads as an empty one, so reads fall back to their defaults and a write starts
// from nothing. A file that exists but cannot be read throws instead, or the next write would take
// it for empty.
Loaded Load(const QString &path)
{
    Loaded result;
    QFile f(path);
    if (!f.exists())
        return result;
    // Cleared so that a failure which sets no errno is not reported with an older, unrelated code.
    errno = 0;
    if (!f.open(QIODevice::ReadOnly))
        throw EIniFileError("cannot read " + path.toStdString() + ": " + f.errorString().toStdString(), errno, path);
    AnsiString data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw EIniFileError("cannot read " + path.toStdString() + ": " + f.errorString().toStdString(), errno, path);
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] == '\n') {
            // Drops the "\r" of a "\r\n" ending. The test i > start keeps data[i - 1] within the
            // data when the file begins with "\n".
            qsizetype end = (i > start && data[i - 1] == '\r') ? i - 1 : i;
            result.lines.append(data.mid(start, end - start));
            start = i + 1;
        }
    }
    // Keeps a last line that has no line ending; a file ending in "\n" gains no extra empty line.
    if (start < data.size())
        result.lines.append(data.mid(start));
    result.bytes = std::move(data);
    return result;
}

// Index range [begin, end) of the body of the first section named section,
// or begin = -1.
std::pair<qsizetype, qsizetype> FindSection(const QList<AnsiString> &lines, const AnsiString &section)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        std::optional<AnsiString> s = SectionOf(lines[i]);
        if (s && CompareText(*s, section) == 0) {
            qsizetype j = i + 1;
            // The body runs to the next header or the end of the file. With "[A]", "x=1", "[B]" a
            // search for A returns {1, 2}; a section without lines returns two equal indexes, not
            // -1.
            while (j < lines.size() && !SectionOf(lines[j]))
                ++j;
            return {i + 1, j};
        }
    }
    return {-1, -1};
}

// Index of the line holding key in [begin, end), or -1.
qsizetype FindKey(const QList<AnsiString> &lines, qsizetype begin, qsizetype end, const AnsiString &key)
{
    for (qsizetype i = begin; i < end; ++i) {
        const AnsiString &l = lines[i];
        // Without this, ";Port=1" would match a key named ";Port".
        if (IsComment(l))
            continue;
        qsizetype eq = l.indexOf('=');
        if (eq >= 0 && CompareText(Trimmed(l.left(eq)), key) == 0)
            return i;
    }
    return -1;
}

// A line break inside a name or value would start a new line in the file and could pass for
// another entry or header: "a\n[b]" becomes "a [b]".
AnsiString OneLine(AnsiString s)
{
    for (char &c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

void SetEntry(QList<AnsiString> &lines, const AnsiString &section, const AnsiString &key,
              const AnsiString &value)
{
    const AnsiString entry = OneLine(key) + "=" + OneLine(value);
    auto [begin, end] = FindSection(lines, section);
    if (begin < 0) {
        lines.append("[" + OneLine(section) + "]");
        lines.append(entry);
    } else if (qsizetype i = FindKey(lines, begin, end, key); i >= 0) {
        const AnsiString &old = lines[i];
        // Keeps the key as the file spells it and replaces everything after the first "=".
        lines[i] = Trimmed(old.left(old.indexOf('='))) + "=" + OneLine(value);
    } else {
        // After the section's last non-blank line, so a blank line that
        // separates it from the next section stays where it is.
        qsizetype at = end;
        // With "[A]", "x=1", "", "[B]" the body is [1, 3), and at steps back from 3 to 2. In a
        // body of blank lines alone it stops at begin, right below the header.
        while (at > begin && Trimmed(lines[at - 1]).isEmpty())
            --at;
        lines.insert(at, entry);
    }
}

std::string Cause(int err)
{
    switch (err) {
    case ENOSPC:
        return "the disk is full";
    case kDiskQuotaErrno:
        return "the disk quota is used up";
    default:
        return std::strerror(err);
    }
}

} // namespace

void ThrowWriteFailed(const QString &path, int err)
{
    throw EIniFileError("cannot write " + path.toStdString() + ": " + Cause(err), err, path);
}

// Between BeginUpdate and UpdateFile this is the staged copy, so reads see edits not yet written.
// Otherwise the file is loaded anew on each call, and changes made by others show up.
TIniFile::Document TIniFile::Current() const
{
    if (staged_)
        return *staged_;
    Loaded f = Load(path_);
    return {std::move(f.lines), std::move(f.bytes)};
}

void TIniFile::Store(const Document &doc) const
{
    AnsiString data;
    // Each line is written with "\r\n", whichever ending it was read with.
    for (const AnsiString &l : doc.lines)
        data += l + "\r\n";
    ReplaceFileContent(path_, data, doc.bytes, newFileMode_);
}

AnsiString TIniFile::ReadString(const AnsiString &section, const AnsiString &key,
                                const AnsiString &def) const
{
    const Document f = Current();
    auto [begin, end] = FindSection(f.lines, section);
    if (begin < 0)
        return def;
    qsizetype i = FindKey(f.lines, begin, end, key);
    if (i < 0)
        return def;
    const AnsiString &l = f.lines[i];
    // Only the first "=" separates: "k=a=b" reads as "a=b". A key that is present with nothing
    // after it gives an empty string, not def.
    return Trimmed(OneLine(l.mid(l.indexOf('=') + 1)));
}

bool TIniFile::ValueExists(const AnsiString &section, const AnsiString &key) const
{
    const Document f = Current();
    auto [begin, end] = FindSection(f.lines, section);
    return begin >= 0 && FindKey(f.lines, begin, end, key) >= 0;
}

bool TCustomIniFile::ReadBool(const AnsiString &section, const AnsiString &key, bool def) const
{
    AnsiString s = ReadString(section, key, AnsiString());
    // Turns "0x10" into "$10", the Pascal form of a hex number, for StrToIntDef. A bare "0x" has
    // no digits and stays as it is.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s = "$" + s.mid(2);
    return StrToIntDef(s, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const AnsiString &section, const AnsiString &key, const AnsiString &value)
{
    // During an update only the staged lines change. Outside one, each call loads, edits and
    // replaces the whole file, so a group of writes belongs between BeginUpdate and UpdateFile.
    if (staged_) {
        SetEntry(staged_->lines, section, key, value);
        return;
    }
    Document f = Current();
    SetEntry(f.lines, section, key, value);
    Store(f);
}

void TCustomIniFile::WriteBool(const AnsiString &section, const AnsiString &key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::BeginUpdate()
{
    // Current would otherwise return the old staged copy rather than the file. A second
    // BeginUpdate therefore drops edits that were not written.
    staged_.reset();
    staged_ = Current();
}

void TIniFile::UpdateFile()
{
    if (!staged_)
        return;
    const Document doc = std::move(*staged_);
    // Ends the update before writing: if Store throws, the staged edits are gone and later reads
    // come from the file again.
    staged_.reset();
    Store(doc);
}

int TIniFile::CreateError() const { return CreateErrorBeside(path_); }

IniFileFaultsForTesting &IniFileFaults()
{
    static IniFileFaultsForTesting faults;
    return faults;
}

void SetIniFileFaultsForTesting(IniFileFaultsForTesting faults) { IniFileFaults() = std::move(faults); }

QString EIniFileError::ShownText() const
{
    const QString cause = code_ != 0 ? SystemErrorText(code_) : TrText("SystemError", "原因はわかりません");
    // The two-argument arg fills both places in one pass, so a "%2" within the path is not taken
    // for a place marker.
    return path_.isEmpty() ? cause : QStringLiteral("%1\n%2").arg(path_, cause);
}
