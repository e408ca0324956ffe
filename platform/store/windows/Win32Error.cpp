// The one place where a Windows error number becomes the store's errno.
#include "platform/store/windows/Win32Error.h"
#include "platform/store/SystemError.h"

#include <cerrno>

#include <windows.h>

namespace {
// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr unsigned long kErrorDiskQuotaExceeded = 1295;
} // namespace

// The two numberings overlap with different meanings, so a code cannot be passed through: Windows'
// 5 is ERROR_ACCESS_DENIED, while errno 5 is commonly EIO. Several Windows codes share one errno,
// so the result does not tell which of them occurred.
int ErrnoOfWin32Error(unsigned long code)
{
    // Tested ahead of the switch, which has no case for it; otherwise 1295 would reach the default
    // and read as EIO.
    if (code == kErrorDiskQuotaExceeded)
        return kDiskQuotaErrno;
    switch (code) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
        return EBUSY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
        return EINVAL;
    // Nonzero, so an unlisted failure cannot pass for the 0 of success.
    default:
        return EIO;
    }
}
