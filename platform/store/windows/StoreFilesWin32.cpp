// The settings files and the renaming aside on Windows: a temporary file,
// FlushFileBuffers and MoveFileEx for the atomic replacement, MoveFileEx
// without replacing for the renaming aside, and a trial file for a folder
// this user may keep settings in. Windows' error numbers become errno
// values here, so that the store's texts and choices are those of Linux.
#include "platform/store/Paths.h"
#include "platform/store/StoreFiles.h"
#include "platform/store/SystemError.h"
#include "platform/store/TestHooks.h"
#include "platform/store/windows/Win32Error.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

#include <windows.h>

namespace {

std::wstring Native(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }

// Closes the handle when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { Close(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return h_; }
    // 0, or the errno of a failed close (a delayed write error).
    int Close()
    {
        int err = 0;
        if (Valid() && !CloseHandle(h_))
            err = ErrnoOfWin32Error(GetLastError());
        h_ = INVALID_HANDLE_VALUE;
        return err;
    }

private:
    HANDLE h_;
};

// Writes all of data from the start, cuts the file there and flushes it
// to the disk: 0, or the errno of the failure.
int WriteAndFlush(HANDLE h, const AnsiString &data)
{
    if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return ErrnoOfWin32Error(GetLastError());
    qsizetype done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(data.size() - done, 1 << 20));
        DWORD n = 0;
        if (!WriteFile(h, data.constData() + done, chunk, &n, nullptr))
            return ErrnoOfWin32Error(GetLastError());
        done += n;
    }
    if (!SetEndOfFile(h) || !FlushFileBuffers(h))
        return ErrnoOfWin32Error(GetLastError());
    return 0;
}

// For a folder that takes no new file: the file itself is overwritten. If
// that fails the old content, which fitted before, is put back.
void WriteInPlace(const QString &path, const AnsiString &data, const AnsiString &old)
{
    Handle h(CreateFileW(Native(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!h.Valid())
        ThrowWriteFailed(path, ErrnoOfWin32Error(GetLastError()));
    int err = WriteAndFlush(h.Get(), data);
    if (err != 0)
        WriteAndFlush(h.Get(), old);
    if (const int closeErr = h.Close(); err == 0)
        err = closeErr;
    if (err != 0)
        ThrowWriteFailed(path, err);
}

// A new temporary file beside target, opened for writing, with its name in
// temp; an invalid handle with err set when the folder refuses it.
HANDLE CreateTempBeside(const QString &target, DWORD flags, QString &temp, int &err)
{
    const QFileInfo info(target);
    HANDLE h = INVALID_HANDLE_VALUE;
    err = EEXIST;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE && err == EEXIST; ++attempt) {
        temp = info.absolutePath() + "/~" + info.fileName() + "." +
               QString::number(QRandomGenerator::global()->generate(), 36);
        if (IniFileFaults().tempFileErrno != 0) {
            err = IniFileFaults().tempFileErrno;
            break;
        }
        h = CreateFileW(Native(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
        err = h == INVALID_HANDLE_VALUE ? ErrnoOfWin32Error(GetLastError()) : 0;
    }
    return h;
}

} // namespace

// newFileMode has no Windows meaning: a new file takes its folder's access
// rules, and the per-user store is the registry, not a file.
void ReplaceFileContent(const QString &path, const AnsiString &data, const AnsiString &old, int)
{
    const DWORD attrs = GetFileAttributesW(Native(path).c_str());
    const bool exists = attrs != INVALID_FILE_ATTRIBUTES;
    if (exists && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        ThrowWriteFailed(path, EISDIR);
    if (exists && (attrs & FILE_ATTRIBUTE_READONLY))
        ThrowWriteFailed(path, EACCES);

    QString temp;
    int err = 0;
    Handle h(CreateTempBeside(path, FILE_ATTRIBUTE_NORMAL, temp, err));
    if (!h.Valid()) {
        if (exists && (err == EACCES || err == EPERM)) {
            WriteInPlace(path, data, old);
            return;
        }
        ThrowWriteFailed(path, err);
    }
    err = WriteAndFlush(h.Get(), data);
    if (const int closeErr = h.Close(); err == 0)
        err = closeErr;
    if (err == 0) {
        try {
            if (IniFileFaults().beforeReplace)
                IniFileFaults().beforeReplace(path);
        } catch (...) {
            DeleteFileW(Native(temp).c_str());
            throw;
        }
        // The old file stays whole until the new one has taken its name.
        if (!MoveFileExW(Native(temp).c_str(), Native(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            err = ErrnoOfWin32Error(GetLastError());
    }
    if (err != 0) {
        DeleteFileW(Native(temp).c_str());
        ThrowWriteFailed(path, err);
    }
}

int CreateErrorBeside(const QString &path)
{
    QString temp;
    int err = 0;
    Handle h(CreateTempBeside(path, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, temp, err));
    return h.Valid() ? 0 : err;
}

bool IsOwnFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return false;
    return CreateErrorBeside(info.absoluteFilePath() + "/folder.probe") == 0;
}

bool NameIsFree(const QString &path)
{
    if (GetFileAttributesW(Native(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

int RenameNoReplace(const QString &from, const QString &to)
{
    // Without MOVEFILE_REPLACE_EXISTING the system refuses a taken name.
    if (MoveFileExW(Native(from).c_str(), Native(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    return ErrnoOfWin32Error(GetLastError());
}
