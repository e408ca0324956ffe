// The POSIX half of the device knowledge: a serial port is a terminal that
// /proc/tty/drivers says a serial or pty-slave driver serves; the probe
// opens it as the driver does; owners, groups and holders come from the
// device node and /proc.
#include "comm/posix/SerialProbe.h"
#include "comm/SerialDevice.h"
#include "comm/SerialDriver.h"
#include "platform/text/ShiftJis.h"
#include "comm/TestHooks.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {
QString &ByIdOverride()
{
    static QString s;
    return s;
}

QString &TtyDriversOverride()
{
    static QString s;
    return s;
}

// Whether a serial driver or the pseudo-terminal slaves' driver serves the
// character device rdev, by /proc/tty/drivers: name, node, major number,
// minor numbers ("64" or "64-111"), type. The minors count: the consoles
// share major 4 with the built-in ports. Empty when the list is unreadable.
std::optional<bool> ServedByTtyDriver(dev_t rdev)
{
    QFile list(TtyDriversOverride().isEmpty() ? QStringLiteral("/proc/tty/drivers") : TtyDriversOverride());
    if (!list.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 5 || (f[4] != "serial" && f[4] != "pty:slave"))
            continue;
        const QList<QByteArray> minors = f[3].split('-');
        bool ok = true, okFrom = true, okTo = true;
        const unsigned majorNo = f[2].toUInt(&ok);
        const unsigned from = minors[0].toUInt(&okFrom);
        const unsigned to = minors.size() > 1 ? minors[1].toUInt(&okTo) : from;
        if (ok && okFrom && okTo && majorNo == major(rdev) && minor(rdev) >= from && minor(rdev) <= to)
            return true;
    }
    return false;
}

AnsiString UserName(uid_t uid)
{
    if (const passwd *pw = ::getpwuid(uid))
        return AnsiString(pw->pw_name);
    return AnsiString::number(uid);
}

AnsiString GroupName(gid_t gid)
{
    if (const group *gr = ::getgrgid(gid))
        return AnsiString(gr->gr_name);
    return AnsiString::number(gid);
}

bool ProcessHasGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
    if (n > 0 && ::getgroups(n, groups.data()) == n)
        return std::find(groups.begin(), groups.end(), gid) != groups.end();
    return false;
}

bool UserDatabaseHasGroup(gid_t gid)
{
    const passwd *pw = ::getpwuid(::getuid());
    if (!pw)
        return false;
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) {
        groups.resize(static_cast<size_t>(n));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0)
            return false;
    }
    groups.resize(static_cast<size_t>(n));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}
} // namespace

void SetTtyDriversFileForTesting(const QString &file) { TtyDriversOverride() = file; }

namespace {
// The file system's name of a stored path. A path stored as the file
// system's own bytes (an adapter's name in UTF-8, as the list gave it
// before) names no file once converted; its bytes are taken as they are.
QByteArray DeviceFile(const AnsiString &path)
{
    const QByteArray converted = FileNameOfSjis(path);
    struct stat st {};
    if (converted != path && ::lstat(converted.constData(), &st) != 0 && ::lstat(path.constData(), &st) == 0)
        return path;
    return converted;
}

// The probe and the open on the file system's name of a device.
bool IsSerialNode(const QByteArray &file)
{
    struct stat st {};
    if (::stat(file.constData(), &st) != 0)
        return false;
    // A device that acts on open (a watchdog) must not even be opened to
    // find out: only what the tty drivers serve is.
    if (!S_ISCHR(st.st_mode) || !ServedByTtyDriver(st.st_rdev).value_or(true)) {
        errno = ENOTTY;
        return false;
    }
    return true;
}

int OpenLocked(const QByteArray &file)
{
    if (!IsSerialNode(file))
        return -1;
    const int fd = ::open(file.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t {};
    if (::tcgetattr(fd, &t) != 0 && errno == ENOTTY) {
        ::close(fd);
        errno = ENOTTY;
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e == EWOULDBLOCK ? EBUSY : e;
        return -1;
    }
    return fd;
}

SerialDeviceState Probe(const QByteArray &file)
{
    const int fd = OpenLocked(file);
    if (fd >= 0) {
        ::close(fd);
        return SerialDeviceState::Free;
    }
    return SerialDeviceStateOf(ErrorFromErrno(errno));
}
} // namespace

uint32_t ErrorFromErrno(int e)
{
    switch (e) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EBUSY:
    case EWOULDBLOCK:
        return ERROR_ACCESS_DENIED;
    case EACCES:
    case EPERM:
        return ERROR_PRIVILEGE_NOT_HELD;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOTTY: // at open: no serial port (a file, a folder, /dev/null)
        return ERROR_INVALID_FUNCTION;
    case EIO:
        return ERROR_IO_DEVICE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

int OpenSerialDeviceLocked(const AnsiString &path) { return OpenLocked(DeviceFile(path)); }

SerialDeviceState ProbeSerialDevice(const AnsiString &path) { return Probe(DeviceFile(path)); }

SerialDeviceState ProbeSerialDeviceFile(const QString &fileName) { return Probe(fileName.toUtf8()); }

QList<AnsiString> DefaultPortCandidates()
{
    QList<AnsiString> list;
    for (const char *stem : {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"})
        for (int n = 0; n <= 8; ++n)
            list.append(AnsiString(stem) + AnsiString::number(n));
    return list;
}

// The device's name is in the path already (/dev/serial/by-id).
QString SerialPortDescription(const AnsiString &) { return QString(); }

// Built-in UART nodes exist whether or not a UART answers behind them.
bool ExistsWithoutHardware(const AnsiString &path) { return path.startsWith("/dev/ttyS"); }

QStringList SerialByIdNames()
{
    const QString dir = ByIdOverride().isEmpty() ? QStringLiteral("/dev/serial/by-id") : ByIdOverride();
    QStringList names;
    const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &e : entries)
        names.append(dir + "/" + e);
    return names;
}

void SetSerialByIdDirForTesting(const QString &dir) { ByIdOverride() = dir; }

std::optional<SerialDeviceAccess> SerialDeviceAccessOf(const AnsiString &path)
{
    struct stat st {};
    if (::stat(DeviceFile(path).constData(), &st) != 0)
        return std::nullopt;
    SerialDeviceAccess a;
    a.owner = UserName(st.st_uid);
    a.group = GroupName(st.st_gid);
    a.groupIsRoot = st.st_gid == 0;
    a.groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    a.joinedNotActive = !ProcessHasGroup(st.st_gid) && UserDatabaseHasGroup(st.st_gid);
    return a;
}

QList<SerialDeviceHolder> SerialDeviceHoldersOf(const AnsiString &path)
{
    QList<SerialDeviceHolder> holders;
    struct stat dev {};
    if (::stat(DeviceFile(path).constData(), &dev) != 0 || !S_ISCHR(dev.st_mode))
        return holders;
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool number = false;
        const int id = pid.toInt(&number);
        if (!number)
            continue;
        const QString fdDir = "/proc/" + pid + "/fd";
        for (const QString &fd : QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            struct stat st {};
            // stat follows the descriptor's link to the file it has open.
            if (::stat(QFile::encodeName(fdDir + "/" + fd).constData(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == dev.st_rdev) {
                QFile comm("/proc/" + pid + "/comm");
                SerialDeviceHolder h;
                h.pid = id;
                if (comm.open(QIODevice::ReadOnly))
                    h.name = comm.readAll().trimmed();
                holders.append(h);
                break; // a process with two handles on it is one holder
            }
        }
    }
    std::sort(holders.begin(), holders.end(),
              [](const SerialDeviceHolder &a, const SerialDeviceHolder &b) { return a.pid < b.pid; });
    return holders;
}

AnsiString ShortDeviceName(const AnsiString &path)
{
    auto inDev = [](const AnsiString &p) -> AnsiString {
        if (!p.startsWith("/dev/"))
            return AnsiString();
        const AnsiString rest = p.mid(5);
        return !rest.contains('/') || (rest.startsWith("pts/") && rest.count('/') == 1) ? rest : AnsiString();
    };
    if (const AnsiString n = inDev(path); !n.isEmpty())
        return n;
    // An adapter's stable name is long and alike for two of one make: the
    // kernel's name it points to now is short, and the tooltip has the rest.
    if (path.startsWith("/dev/serial/")) {
        const AnsiString target = QStringToSjis(QFileInfo(SjisToQString(path)).canonicalFilePath());
        if (const AnsiString n = inDev(target); !n.isEmpty())
            return n;
    }
    const AnsiString name = path.mid(path.lastIndexOf('/') + 1);
    return name.isEmpty() ? path : name;
}
