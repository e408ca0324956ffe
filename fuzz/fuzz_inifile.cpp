// The INI reader over any file, and one write into it. The input: a byte
// choosing the key to write, a byte giving the value's length, the value,
// then the file.
//
// The property: every probed key reads back after the write as before it,
// except the one written, which reads as its value with CR and LF made
// blanks and the blanks around it trimmed: a value can neither add a key
// nor change another one.
#include "fuzz/FuzzInput.h"
#include "platform/store/IniFile.h"

#include <QDir>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Probe {
    const char *section, *key;
};
const Probe kProbes[] = {{"Pelnor", "Name"},      {"Pelnor", "EMail"},    {"Pelnor", "Comment"},
                         {"Pelnor", "COMPort"},   {"Pelnor", "AutoClose"}, {"Other", "Name"},
                         {"New", "Name"}};
constexpr size_t kProbeCount = sizeof kProbes / sizeof kProbes[0];

AnsiString Expected(AnsiString v)
{
    for (char &c : v)
        if (c == '\r' || c == '\n')
            c = ' ';
    qsizetype b = 0, e = v.size();
    while (b < e && (v[b] == ' ' || v[b] == '\t'))
        ++b;
    while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t'))
        --e;
    return v.mid(b, e - b);
}

QString FilePath()
{
    // Memory-backed where there is such a folder: every run writes the file.
    const QString base = QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString dir = base + "/pelnor-fuzz-ini-" + QString::number(::getpid());
    QDir().mkpath(dir);
    // The folder goes with the process, whichever way it ends normally.
    static const QString removeAtExit = dir;
    std::atexit([] { QDir(removeAtExit).removeRecursively(); });
    return dir + "/t.INI";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = FilePath();
    static const QByteArray file = QFile::encodeName(path);
    if (size < 2)
        return 0;
    const Probe &target = kProbes[data[0] % kProbeCount];
    const size_t valueSize = std::min<size_t>(data[1], size - 2);
    const AnsiString value(reinterpret_cast<const char *>(data + 2), qsizetype(valueSize));
    const size_t at = 2 + valueSize;

    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data + at, size - at) == ssize_t(size - at));
    ::close(fd);

    // The probes read one copy of the file each time (a batch that is
    // never written), so that a run costs three reads and one write.
    AnsiString before[kProbeCount];
    {
        TIniFile copy(path);
        copy.BeginUpdate();
        for (size_t i = 0; i < kProbeCount; ++i)
            before[i] = copy.ReadString(kProbes[i].section, kProbes[i].key, "<none>");
        (void)copy.ReadBool("Pelnor", "LowSpeed", false);
    }
    TIniFile ini(path);
    ini.WriteString(target.section, target.key, value);
    FUZZ_CHECK(ini.ReadString(target.section, target.key, "<none>") == Expected(value));
    TIniFile after(path);
    after.BeginUpdate();
    for (size_t i = 0; i < kProbeCount; ++i) {
        const AnsiString now = after.ReadString(kProbes[i].section, kProbes[i].key, "<none>");
        FUZZ_CHECK(now == (&kProbes[i] == &target ? Expected(value) : before[i]));
    }
    return 0;
}
