// The settings files and the renaming aside on POSIX: open, fsync and
// rename for the atomic replacement, renameat2 for a rename that never
// replaces, the owner and mode bits for a folder of the user's own.
#include "platform/store/Paths.h"
#include "platform/store/StoreFiles.h"
#include "platform/store/TestHooks.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<uid_t> &UidOverride()
{
    static std::optional<uid_t> uid;
    return uid;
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
        ThrowWriteFailed(shownPath, errno);
    int err = WriteAndSync(fd, data) ? 0 : errno;
    if (err != 0)
        WriteAndSync(fd, old);
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        ThrowWriteFailed(shownPath, err);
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
        if (IniFileFaults().tempFileErrno != 0) {
            err = IniFileFaults().tempFileErrno;
            break;
        }
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        err = fd < 0 ? errno : 0;
    }
    return fd;
}

// Replaces the file at path by data: a temporary file beside it, written
// and synced, then renamed over it.
} // namespace

void ReplaceFileContent(const QString &path, const AnsiString &data, const AnsiString &old, int newFileMode)
{
    const QString target = LinkTarget(path);
    const QByteArray file = QFile::encodeName(target);
    struct stat st {};
    const bool exists = ::stat(file.constData(), &st) == 0;
    if (exists && ::access(file.constData(), W_OK) != 0)
        ThrowWriteFailed(path, errno);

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
        ThrowWriteFailed(path, err);
    }
    if (exists)
        ::fchmod(fd, st.st_mode & 07777);
    err = WriteAndSync(fd, data) ? 0 : errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0) {
        try {
            if (IniFileFaults().beforeReplace)
                IniFileFaults().beforeReplace(target);
        } catch (...) {
            ::unlink(temp.constData());
            throw;
        }
        if (::rename(temp.constData(), file.constData()) != 0)
            err = errno;
    }
    if (err != 0) {
        ::unlink(temp.constData());
        ThrowWriteFailed(path, err);
    }
}

int CreateErrorBeside(const QString &path)
{
    QByteArray temp;
    int err = 0;
    const int fd = OpenTempBeside(LinkTarget(path), 0600, temp, err);
    if (fd < 0)
        return err;
    ::close(fd);
    ::unlink(temp.constData());
    return 0;
}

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

bool NameIsFree(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT;
}

int RenameNoReplace(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                    RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}
