/*
 * Finds the executable and the user's configuration folder, and edits or renames file paths. Both
 * lookups return a test's override when one is set and otherwise ask Qt on each call. The
 * overrides are function-local statics that start empty, and empty means not set.
 */
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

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

QString ChangeFileExt(const QString &path, const QString &ext)
{
    qsizetype slash = path.lastIndexOf('/');
    qsizetype dot = path.lastIndexOf('.');
    // A dot in a folder's name, or one that opens the last component, starts no extension: "a.b/c"
    // (slash 3, dot 1) and "/a/.rc" (slash 2, dot 3) both get ext appended.
    if (dot > slash + 1)
        return path.left(dot) + ext;
    return path + ext;
}

QString RenameAside(const QString &path, const QString &wanted, int &err)
{
    const QByteArray from = QFile::encodeName(path);
    for (int n = 0; n < 100; ++n) {
        const QString to = n == 0 ? wanted : wanted + "." + QString::number(n);
        // The kernel refuses atomically when the name is taken: nothing that
        // appears there meanwhile can be lost.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                        RENAME_NOREPLACE) == 0) {
            err = 0;
            return to;
        }
        // Only a taken name leads to another try, the last being wanted.99.
        if (errno != EEXIST) {
            err = errno;
            return QString();
        }
    }
    err = EEXIST;
    return QString();
}
