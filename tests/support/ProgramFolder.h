#pragma once
// A test's temporary folder as the program's own folder. The program keeps
// no new INI file in a folder that is not its user's own, and root's
// folders are nobody's own; running as root, the tests give the folder to a
// stand-in user and let the program run as that user.
#include "platform/store/Paths.h"
#include "platform/store/TestHooks.h"

#include <QFile>
#include <QString>

#ifdef _WIN32
// Windows asks only that this user may create files in it.
inline bool MakeProgramUsersFolder(const QString &folder) { return IsOwnFolder(folder); }
#else
#include <unistd.h>

inline constexpr uid_t kStandInUid = 4242;

// Makes folder the program user's own; false when it cannot be.
inline bool MakeProgramUsersFolder(const QString &folder)
{
    if (::geteuid() != 0) {
        SetEffectiveUidForTesting(std::nullopt);
        return IsOwnFolder(folder);
    }
    SetEffectiveUidForTesting(kStandInUid);
    return ::chown(QFile::encodeName(folder).constData(), kStandInUid, static_cast<gid_t>(-1)) == 0 &&
           IsOwnFolder(folder);
}
#endif
