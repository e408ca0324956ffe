#pragma once
// The program's own Japanese words for the system's error numbers: the
// system's texts speak Japanese only under a Japanese locale, and the
// windows speak Japanese whatever the locale.
#include <QString>

// A short sentence for errno err, without a full stop; the number itself
// for one that has no text of its own.
QString SystemErrorText(int err);
