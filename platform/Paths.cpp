#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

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
    if (dot > slash + 1)
        return path.left(dot) + ext;
    return path + ext;
}
