#pragma once
// Windows' error numbers (GetLastError, the registry's results) as the
// errno values the store reports on every system.

// The errno for code; EIO for one that has no counterpart.
int ErrnoOfWin32Error(unsigned long code);
