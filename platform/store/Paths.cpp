// The executable's path, the per-user folder, the user, the own-folder
// rule and the renaming aside, each with a test's stand-in.
#include "platform/store/Paths.h"
#include "platform/store/TestHooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString &ExeOverride()
{
    static QString s;
    return s;
}
QString &ConfigOverride()
{
    static QString s;
    return s;
}
std::optional<uid_t> &UidOverride()
{
    static std::optional<uid_t> uid;
    return uid;
}
constexpr int kAsideNames = 100; // wanted, then wanted.1 to wanted.99
QString AsideName(const QString &wanted, int n) { return n == 0 ? wanted : wanted + "." + QString::number(n); }
} // namespace

QString ExecutablePath()
{
    if (!ExeOverride().isEmpty())
        return ExeOverride();
    return QCoreApplication::applicationFilePath();
}

void SetExecutablePathForTesting(const QString &path) { ExeOverride() = path; }

QString UserConfigDir()
{
    if (!ConfigOverride().isEmpty())
        return ConfigOverride();
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + "/.config";
    QDir().mkpath(dir);
    return dir;
}

void SetUserConfigDirForTesting(const QString &dir) { ConfigOverride() = dir; }

uid_t EffectiveUid() { return UidOverride() ? *UidOverride() : ::geteuid(); }

void SetEffectiveUidForTesting(std::optional<uid_t> uid) { UidOverride() = uid; }

bool IsOwnFolder(const QString &folder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const uid_t me = EffectiveUid();
    // A folder of root's holds programs that every user runs.
    return st.st_uid == me && me != 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString ChangeFileExt(const QString &path, const QString &ext)
{
    qsizetype slash = path.lastIndexOf('/');
    qsizetype dot = path.lastIndexOf('.');
    if (dot > slash + 1)
        return path.left(dot) + ext;
    return path + ext;
}

QString FreeNameAside(const QString &wanted)
{
    for (int n = 0; n < kAsideNames; ++n) {
        const QString name = AsideName(wanted, n);
        struct stat st {};
        if (::lstat(QFile::encodeName(name).constData(), &st) != 0 && errno == ENOENT)
            return name;
    }
    return QString();
}

QString RenameAside(const QString &path, const QString &wanted, int &err)
{
    const QByteArray from = QFile::encodeName(path);
    for (int n = 0; n < kAsideNames; ++n) {
        const QString to = AsideName(wanted, n);
        // The kernel refuses atomically when the name is taken: nothing that
        // appears there meanwhile can be lost.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                        RENAME_NOREPLACE) == 0) {
            err = 0;
            return to;
        }
        if (errno != EEXIST) {
            err = errno;
            return QString();
        }
    }
    err = EEXIST;
    return QString();
}
