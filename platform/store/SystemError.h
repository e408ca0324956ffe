#pragma once
// The program's own Japanese words for the system's error numbers: the
// system's texts speak Japanese only under a Japanese locale, and the
// windows speak Japanese whatever the locale.
#include <QString>

#include <cerrno>

// The errno of a used-up disk quota. Windows' C library has no such number
// (its numbers end at 140): its side of the store gives this one for
// Windows' quota error.
#ifdef EDQUOT
inline constexpr int kDiskQuotaErrno = EDQUOT;
#else
inline constexpr int kDiskQuotaErrno = 200;
#endif

// A short sentence for errno err, without a full stop; the number itself
// for one that has no text of its own. On Windows too the store's errors
// are errno values: its side turns the system's error numbers into them.
QString SystemErrorText(int err);
