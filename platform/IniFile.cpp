/*
 * Reads and changes settings in a text file held as a list of lines. Every operation loads the
 * whole file, finds the section's range of lines, then looks for the key inside it. A write alters
 * or adds lines in that list and saves all of it again. The objects share no cached content, only
 * the path each one holds.
 */
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/SysUtils.h"

#include <QFile>
#include <QSaveFile>

#include <optional>

namespace {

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
    // "[name]" has its bracket at 5, so four characters are taken; without a closing bracket the
    // rest of the line is the name.
    qsizetype close = t.indexOf(']');
    return Trimmed(t.mid(1, close < 0 ? -1 : close - 1));
}

bool IsComment(const AnsiString &line)
{
    AnsiString t = Trimmed(line);
    return t.startsWith(';');
}

struct Lines {
    QList<AnsiString> lines;
    bool existed = false;
};

// A missing file gives an empty list, so reads fall back to their default and a write creates the
// file. Lines may end in LF or CRLF, and a last line without an ending is kept.
Lines Load(const QString &path)
{
    Lines result;
    QFile f(path);
    if (!f.exists())
        return result;
    if (!f.open(QIODevice::ReadOnly))
        throw EIniFileError("cannot read " + path.toStdString() + ": " + f.errorString().toStdString());
    AnsiString data = f.readAll();
    // readAll returns what it got even after an error. Without this check a later write would save
    // a shortened file over the full one.
    if (f.error() != QFileDevice::NoError)
        throw EIniFileError("cannot read " + path.toStdString() + ": " + f.errorString().toStdString());
    result.existed = true;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] == '\n') {
            qsizetype end = (i > start && data[i - 1] == '\r') ? i - 1 : i;
            result.lines.append(data.mid(start, end - start));
            start = i + 1;
        }
    }
    if (start < data.size())
        result.lines.append(data.mid(start));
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
            // The body stops before the next header or at the end of the list, so an empty section
            // gives begin equal to end.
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
        if (IsComment(l))
            continue;
        // The first "=" ends the key, so a value may itself contain "=".
        qsizetype eq = l.indexOf('=');
        if (eq >= 0 && CompareText(Trimmed(l.left(eq)), key) == 0)
            return i;
    }
    return -1;
}

AnsiString OneLine(AnsiString s)
{
    // Each character is replaced singly, so CRLF becomes two blanks and the length stays the same.
    for (char &c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

} // namespace

AnsiString TIniFile::ReadString(const AnsiString &section, const AnsiString &key,
                                const AnsiString &def) const
{
    Lines f = Load(path_);
    auto [begin, end] = FindSection(f.lines, section);
    if (begin < 0)
        return def;
    qsizetype i = FindKey(f.lines, begin, end, key);
    if (i < 0)
        return def;
    const AnsiString &l = f.lines[i];
    // A key with nothing after its "=" gives an empty string, not def.
    return Trimmed(l.mid(l.indexOf('=') + 1));
}

bool TIniFile::ReadBool(const AnsiString &section, const AnsiString &key, bool def) const
{
    AnsiString s = ReadString(section, key, AnsiString());
    // "0x1F" becomes "$1F", the spelling StrToIntDef takes for hexadecimal.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s = "$" + s.mid(2);
    return StrToIntDef(s, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const AnsiString &section, const AnsiString &key, const AnsiString &value)
{
    // An unreadable file throws here, before anything is written, so its content survives.
    Lines f = Load(path_);
    const AnsiString entry = OneLine(key) + "=" + OneLine(value);
    auto [begin, end] = FindSection(f.lines, section);
    if (begin < 0) {
        f.lines.append("[" + OneLine(section) + "]");
        f.lines.append(entry);
    } else if (qsizetype i = FindKey(f.lines, begin, end, key); i >= 0) {
        const AnsiString &old = f.lines[i];
        // The file's own spelling of the key is kept: writing 7 to "Width = 5" under the key
        // "width" gives "Width=7".
        f.lines[i] = Trimmed(old.left(old.indexOf('='))) + "=" + OneLine(value);
    } else {
        // After the section's last non-blank line, so a blank line that
        // separates it from the next section stays where it is.
        qsizetype at = end;
        // With "[A]", "x=1", a blank line and "[B]", at goes from 3 to 2 and the entry lands
        // before the blank. Stopping at begin keeps it below the header.
        while (at > begin && Trimmed(f.lines[at - 1]).isEmpty())
            --at;
        f.lines.insert(at, entry);
    }

    AnsiString data;
    // Every line gets CRLF, including those loaded with a bare LF.
    for (const AnsiString &l : f.lines)
        data += l + "\r\n";
    QSaveFile out(path_);
    // Only commit replaces the old file; if an earlier step fails, the temporary file is dropped
    // and the old one stays.
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
        throw EIniFileError("cannot write " + path_.toStdString() + ": " + out.errorString().toStdString());
}

void TIniFile::WriteBool(const AnsiString &section, const AnsiString &key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

TIniFile OpenUserStore(const AnsiString &keyPath)
{
    // Without a backslash this is -1, and the whole path becomes the leaf.
    qsizetype slash = keyPath.lastIndexOf('\\');
    QString leaf = QString::fromLatin1(keyPath.mid(slash + 1));
    return TIniFile(UserConfigDir() + "/" + leaf + ".ini");
}
