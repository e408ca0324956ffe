// The executable's path, the per-user folder and the renaming aside, each
// with a test's stand-in; the user and the own-folder rule are each
// system's own (posix/, windows/).
#include "platform/store/Paths.h"
#include "platform/store/StoreFiles.h"
#include "platform/store/TestHooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>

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
        if (NameIsFree(name))
            return name;
    }
    return QString();
}

QString RenameAside(const QString &path, const QString &wanted, int &err)
{
    for (int n = 0; n < kAsideNames; ++n) {
        const QString to = AsideName(wanted, n);
        // The system refuses atomically when the name is taken: nothing that
        // appears there meanwhile can be lost.
        err = RenameNoReplace(path, to);
        if (err == 0)
            return to;
        if (err != EEXIST)
            return QString();
    }
    err = EEXIST;
    return QString();
}
