#pragma once
// Where the program finds its files. Tests point both at a temporary folder.
#include <QString>

// Full path of the running executable.
QString ExecutablePath();
void SetExecutablePathForTesting(const QString &path); // empty restores

// The per-user configuration folder ($XDG_CONFIG_HOME, by default ~/.config).
QString UserConfigDir();
void SetUserConfigDirForTesting(const QString &dir); // empty restores

// path with the extension of its last component replaced by ext; ext is
// appended when that component has none.
QString ChangeFileExt(const QString &path, const QString &ext);

// Renames path to wanted in the same folder, never over an existing file:
// when wanted is taken, to wanted.1, wanted.2 and so on. Returns the new
// path, or an empty string with the errno of the refusal in err.
QString RenameAside(const QString &path, const QString &wanted, int &err);
