#pragma once
#include "platform/AnsiString.h"

// Opens the serial device at path for reading and writing, non-blocking,
// without waiting for a modem line and without making it the controlling
// terminal, and takes its exclusive lock (flock, which holds even against
// root). Returns the descriptor, or -1 with errno set: EBUSY when another
// handle or program holds the lock.
int OpenSerialDeviceLocked(const AnsiString &path);

// True when the serial device at path can be opened for reading and writing
// and no other program holds it. The device is opened without waiting for a
// modem line and closed at once.
bool CanOpenSerialDevice(const AnsiString &path);
