#pragma once
// What tests put in the place of the program's folders, its user and the
// file system's failures; the program itself never calls these.
#include "platform/store/IniFile.h"

#include <QString>

#include <functional>
#include <optional>
#ifndef _WIN32
#include <sys/types.h>
#endif

// The running executable's path (ExecutablePath); empty restores.
void SetExecutablePathForTesting(const QString &path);
// The per-user configuration folder (UserConfigDir); empty restores.
void SetUserConfigDirForTesting(const QString &dir);
#ifdef _WIN32
// The registry key under HKEY_CURRENT_USER that OpenUserStore opens in
// place of the one it is given, so that a test never touches the program's
// settings; empty restores.
void SetUserStoreKeyForTesting(const QString &keyPath);
#endif
#ifndef _WIN32
// The user the program runs as (EffectiveUid); nullopt restores.
void SetEffectiveUidForTesting(std::optional<uid_t> uid);
#endif

// Failures that a test's own user cannot bring about (root may create files
// in any folder). Default-constructed: none.
struct IniFileFaultsForTesting {
    // Creating the temporary file fails with this errno.
    int tempFileErrno = 0;
    // Runs before each replacement of a file by its temporary file; may
    // throw EIniFileError as a failed rename would.
    std::function<void(const QString &path)> beforeReplace;
};
void SetIniFileFaultsForTesting(IniFileFaultsForTesting faults);
