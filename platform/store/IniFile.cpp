// The private-profile file read and written as bytes: lookups, edits that
// keep the rest of the file, and the replacement through a temporary file.
#include "platform/store/IniFile.h"
#include "platform/store/Paths.h"
#include "platform/text/SysUtils.h"
#include "platform/text/Translate.h"
#include "platform/store/SystemError.h"
#include "platform/store/TestHooks.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

IniFileFaultsForTesting &Faults()
{
    static IniFileFaultsForTesting faults;
    return faults;
}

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
    qsizetype close = t.indexOf(']');
    return Trimmed(t.mid(1, close < 0 ? -1 : close - 1));
}

bool IsComment(const AnsiString &line)
{
    AnsiString t = Trimmed(line);
    return t.startsWith(';');
}

struct Loaded {
    QList<AnsiString> lines;
    AnsiString bytes;
};

Loaded Load(const QString &path)
{
    Loaded result;
    QFile f(path);
    if (!f.exists())
        return result;
    errno = 0;
    if (!f.open(QIODevice::ReadOnly))
        throw EIniFileError("cannot read " + path.toStdString() + ": " + f.errorString().toStdString(), errno, path);
    AnsiString data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw EIniFileError("cannot read " + path.toStdString() + ": " + f.errorString().toStdString(), errno, path);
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
        qsizetype eq = l.indexOf('=');
        if (eq >= 0 && CompareText(Trimmed(l.left(eq)), key) == 0)
            return i;
    }
    return -1;
}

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
        lines[i] = Trimmed(old.left(old.indexOf('='))) + "=" + OneLine(value);
    } else {
        // After the section's last non-blank line, so a blank line that
        // separates it from the next section stays where it is.
        qsizetype at = end;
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
    case EDQUOT:
        return "the disk quota is used up";
    default:
        return std::strerror(err);
    }
}

[[noreturn]] void WriteFailed(const QString &path, int err)
{
    throw EIniFileError("cannot write " + path.toStdString() + ": " + Cause(err), err, path);
}

// Writes all of data at offset 0; false with errno set on failure.
bool WriteAll(int fd, const AnsiString &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.constData() + done, static_cast<size_t>(data.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += n;
    }
    return true;
}

bool WriteAndSync(int fd, const AnsiString &data)
{
    return WriteAll(fd, data) && ::ftruncate(fd, data.size()) == 0 && (::fsync(fd) == 0 || errno == EINVAL);
}

// The file a path names, symbolic links followed, so that a link stays a link.
QString LinkTarget(const QString &path)
{
    QString p = path;
    for (int hops = 0; hops < 40 && QFileInfo(p).isSymLink(); ++hops)
        p = QFileInfo(p).symLinkTarget();
    return p;
}

// For a folder that takes no new file: the file itself is overwritten. If
// that fails the old content, which fitted before, is put back.
void WriteInPlace(const QString &shownPath, const QByteArray &file, const AnsiString &data, const AnsiString &old)
{
    const int fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        WriteFailed(shownPath, errno);
    int err = WriteAndSync(fd, data) ? 0 : errno;
    if (err != 0)
        WriteAndSync(fd, old);
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        WriteFailed(shownPath, err);
}

// A new temporary file in the folder of target, opened for writing; -1
// with err set when the folder refuses it.
int OpenTempBeside(const QString &target, int mode, QByteArray &temp, int &err)
{
    const QFileInfo info(target);
    int fd = -1;
    err = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0 && err == EEXIST; ++attempt) {
        temp = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + "." +
                                 QString::number(QRandomGenerator::global()->generate(), 36));
        if (Faults().tempFileErrno != 0) {
            err = Faults().tempFileErrno;
            break;
        }
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        err = fd < 0 ? errno : 0;
    }
    return fd;
}

// Replaces the file at path by data: a temporary file beside it, written
// and synced, then renamed over it.
void ReplaceFile(const QString &path, const AnsiString &data, const AnsiString &old, int newFileMode)
{
    const QString target = LinkTarget(path);
    const QByteArray file = QFile::encodeName(target);
    struct stat st {};
    const bool exists = ::stat(file.constData(), &st) == 0;
    if (exists && ::access(file.constData(), W_OK) != 0)
        WriteFailed(path, errno);

    QByteArray temp;
    int err = 0;
    // An existing file's mode is copied below; until then nobody else may
    // open the new one.
    int fd = OpenTempBeside(target, exists ? 0600 : newFileMode, temp, err);
    if (fd < 0) {
        if (exists && (err == EACCES || err == EPERM)) {
            WriteInPlace(path, file, data, old);
            return;
        }
        WriteFailed(path, err);
    }
    if (exists)
        ::fchmod(fd, st.st_mode & 07777);
    err = WriteAndSync(fd, data) ? 0 : errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0) {
        try {
            if (Faults().beforeReplace)
                Faults().beforeReplace(target);
        } catch (...) {
            ::unlink(temp.constData());
            throw;
        }
        if (::rename(temp.constData(), file.constData()) != 0)
            err = errno;
    }
    if (err != 0) {
        ::unlink(temp.constData());
        WriteFailed(path, err);
    }
}

} // namespace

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
    for (const AnsiString &l : doc.lines)
        data += l + "\r\n";
    ReplaceFile(path_, data, doc.bytes, newFileMode_);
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
    return Trimmed(OneLine(l.mid(l.indexOf('=') + 1)));
}

bool TIniFile::ValueExists(const AnsiString &section, const AnsiString &key) const
{
    const Document f = Current();
    auto [begin, end] = FindSection(f.lines, section);
    return begin >= 0 && FindKey(f.lines, begin, end, key) >= 0;
}

bool TIniFile::ReadBool(const AnsiString &section, const AnsiString &key, bool def) const
{
    AnsiString s = ReadString(section, key, AnsiString());
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s = "$" + s.mid(2);
    return StrToIntDef(s, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const AnsiString &section, const AnsiString &key, const AnsiString &value)
{
    if (staged_) {
        SetEntry(staged_->lines, section, key, value);
        return;
    }
    Document f = Current();
    SetEntry(f.lines, section, key, value);
    Store(f);
}

void TIniFile::WriteBool(const AnsiString &section, const AnsiString &key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::BeginUpdate()
{
    staged_.reset();
    staged_ = Current();
}

void TIniFile::UpdateFile()
{
    if (!staged_)
        return;
    const Document doc = std::move(*staged_);
    staged_.reset();
    Store(doc);
}

int TIniFile::CreateError() const
{
    QByteArray temp;
    int err = 0;
    const int fd = OpenTempBeside(LinkTarget(path_), 0600, temp, err);
    if (fd < 0)
        return err;
    ::close(fd);
    ::unlink(temp.constData());
    return 0;
}

TIniFile OpenUserStore(const AnsiString &keyPath)
{
    qsizetype slash = keyPath.lastIndexOf('\\');
    QString leaf = QString::fromLatin1(keyPath.mid(slash + 1));
    return TIniFile(UserConfigDir() + "/" + leaf + ".ini", 0600);
}

void SetIniFileFaultsForTesting(IniFileFaultsForTesting faults) { Faults() = std::move(faults); }

QString EIniFileError::ShownText() const
{
    const QString cause = code_ != 0 ? SystemErrorText(code_) : TrText("SystemError", "原因はわかりません");
    return path_.isEmpty() ? cause : QStringLiteral("%1\n%2").arg(path_, cause);
}
