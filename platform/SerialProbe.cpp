/*
 * Opens serial devices under an exclusive lock and reports their state, access rights, holder and
 * short name. ProbeSerialDevice goes through OpenSerialDeviceLocked and tells the outcomes apart
 * by errno, so that function must leave a meaningful errno on failure. The access and holder
 * lookups rely on stat, the user database and /proc instead, and so never open the device.
 */
#include "platform/SerialProbe.h"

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
#include <unistd.h>
#include <vector>

namespace {
QString &ByIdOverride()
{
    static QString s;
    return s;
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
    // Checked apart from the list below, because getgroups need not include the effective group.
    if (::getegid() == gid)
        return true;
    // A size of 0 only asks how many groups there are; the second call fills the list.
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
    if (n > 0 && ::getgroups(n, groups.data()) == n)
        return std::find(groups.begin(), groups.end(), gid) != groups.end();
    return false;
}

// Looks at what the user database grants now, whereas ProcessHasGroup sees the groups this process
// was started with.
bool UserDatabaseHasGroup(gid_t gid)
{
    const passwd *pw = ::getpwuid(::getuid());
    if (!pw)
        return false;
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    // When the room is too small, getgrouplist fails and puts the needed count in n: with 70
    // groups the first call leaves n at 70, and the second one fits.
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) {
        groups.resize(static_cast<size_t>(n));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0)
            return false;
    }
    groups.resize(static_cast<size_t>(n));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}
} // namespace

int OpenSerialDeviceLocked(const AnsiString &path)
{
    // O_CLOEXEC matters for the lock too: a flock belongs to the open file, so a descriptor
    // inherited by a child program would keep the device locked after this one is closed.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close may change errno.
        const int e = errno;
        ::close(fd);
        errno = e == EWOULDBLOCK ? EBUSY : e;
        return -1;
    }
    return fd;
}

SerialDeviceState ProbeSerialDevice(const AnsiString &path)
{
    const int fd = OpenSerialDeviceLocked(path);
    if (fd >= 0) {
        ::close(fd);
        return SerialDeviceState::Free;
    }
    // Still the errno of the failed open; a call placed before this switch could overwrite it.
    switch (errno) {
    case EBUSY:
        return SerialDeviceState::Busy;
    case EACCES:
    case EPERM:
        return SerialDeviceState::Refused;
    default:
        return SerialDeviceState::Missing;
    }
}

bool CanOpenSerialDevice(const AnsiString &path) { return ProbeSerialDevice(path) == SerialDeviceState::Free; }

QList<AnsiString> SerialByIdNames()
{
    const QString dir = ByIdOverride().isEmpty() ? QStringLiteral("/dev/serial/by-id") : ByIdOverride();
    QList<AnsiString> names;
    // The entries are links to character devices, which QDir lists only with the System filter.
    const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &e : entries)
        names.append(QFile::encodeName(dir + "/" + e));
    return names;
}

void SetSerialByIdDirForTesting(const QString &dir) { ByIdOverride() = dir; }

std::optional<SerialDeviceAccess> SerialDeviceAccessOf(const AnsiString &path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return std::nullopt;
    SerialDeviceAccess a;
    a.owner = UserName(st.st_uid);
    a.group = GroupName(st.st_gid);
    a.groupIsRoot = st.st_gid == 0;
    // Both bits must be set: mode 0660 passes, while 0640 lets the group only read and fails.
    a.groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    a.joinedNotActive = !ProcessHasGroup(st.st_gid) && UserDatabaseHasGroup(st.st_gid);
    return a;
}

std::optional<SerialDeviceHolder> SerialDeviceHolderOf(const AnsiString &path)
{
    struct stat dev {};
    // st_rdev, compared below, identifies a device only for a device node. Comparing it rather
    // than the path also finds a holder that opened the device under another name.
    if (::stat(path.constData(), &dev) != 0 || !S_ISCHR(dev.st_mode))
        return std::nullopt;
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool number = false;
        const int id = pid.toInt(&number);
        // /proc also has folders that are no processes, such as "sys".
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
                // The process may have ended by now; its number is then returned with an empty
                // name.
                if (comm.open(QIODevice::ReadOnly))
                    h.name = comm.readAll().trimmed();
                return h;
            }
        }
    }
    return std::nullopt;
}

AnsiString ShortDeviceName(const AnsiString &path)
{
    // Gives "ttyUSB0" for "/dev/ttyUSB0" and "pts/3" for "/dev/pts/3", but nothing for
    // "/dev/serial/by-id/x", whose further slashes send it on to the link lookup.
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
        // canonicalFilePath is empty when the link's target is gone; inDev then yields nothing and
        // the last part of the path is used.
        const AnsiString target = QFile::encodeName(QFileInfo(QFile::decodeName(path)).canonicalFilePath());
        if (const AnsiString n = inDev(target); !n.isEmpty())
            return n;
    }
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole path.
    const AnsiString name = path.mid(path.lastIndexOf('/') + 1);
    return name.isEmpty() ? path : name;
}
