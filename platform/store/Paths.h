#pragma once
// Where the program finds its files, who it runs as, and the renaming of a
// file aside. Tests point the folders at a temporary one
// (platform/store/TestHooks.h).
#include <QString>

#include <optional>
#ifndef _WIN32
#include <sys/types.h>
#endif

// Full path of the running executable.
QString ExecutablePath();

// The per-user configuration folder ($XDG_CONFIG_HOME, by default ~/.config).
QString UserConfigDir();

#ifndef _WIN32
// The user the program runs as (geteuid). Windows has no such number.
uid_t EffectiveUid();
#endif

// True when folder is this user's own to keep a new file of settings in.
// POSIX: owned by EffectiveUid, writable neither by its group nor by
// others, and not root's folder while the program runs as root; a file
// created in any other folder would be read by, or could be changed by,
// other users. Windows: this user may create files in it (a folder under
// Program Files is not, for a program run without elevation).
bool IsOwnFolder(const QString &folder);

// path with the extension of its last component replaced by ext; ext is
// appended when that component has none.
QString ChangeFileExt(const QString &path, const QString &ext);

// The name RenameAside would give path now: wanted, or wanted.1,
// wanted.2 and so on when taken; empty when all are taken.
QString FreeNameAside(const QString &wanted);

// Renames path to wanted in the same folder, never over an existing file:
// when wanted is taken, to wanted.1, wanted.2 and so on. Returns the new
// path, or an empty string with the errno of the refusal in err.
QString RenameAside(const QString &path, const QString &wanted, int &err);
