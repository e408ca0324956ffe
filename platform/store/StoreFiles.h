#pragma once
// The file system's half of the settings files and of the renaming aside,
// one implementation per system (posix/, windows/); the store's own use.
// Error numbers are errno values on every system, so that the texts and the
// callers' choices (a refused folder, a full disk) are the same code.
#include "platform/store/TestHooks.h"
#include "platform/text/AnsiString.h"

#include <QString>

// Replaces the file at path by data: a temporary file beside it, written and
// flushed to the disk, then renamed over it; where the folder refuses the
// temporary file but the file is writable, the file is written in place and
// old put back if that fails. Throws EIniFileError (ThrowWriteFailed); the
// file then keeps its old content.
void ReplaceFileContent(const QString &path, const AnsiString &data, const AnsiString &old, int newFileMode);

// 0 when a new file can be created beside path (tried and removed), else
// the errno of the refusal.
int CreateErrorBeside(const QString &path);

// True when nothing has the name path.
bool NameIsFree(const QString &path);

// Renames from to to unless something has that name: 0, EEXIST when taken,
// else the errno of the refusal. Never replaces what is at to.
int RenameNoReplace(const QString &from, const QString &to);

// Throws the store's error for a write of path that failed with err.
[[noreturn]] void ThrowWriteFailed(const QString &path, int err);

// What a test made fail (SetIniFileFaultsForTesting).
IniFileFaultsForTesting &IniFileFaults();
