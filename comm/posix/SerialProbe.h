#pragma once
// The POSIX half of the device knowledge (comm/SerialDevice.h) that the
// driver shares with the probe: opening a device as the driver does, and
// the one reading of an errno as the error number the component reports.
#include "platform/text/AnsiString.h"

#include <QString>

#include <cstdint>

// The serial ports are told from other character devices by
// /proc/tty/drivers; without that list any character device passes.
void SetTtyDriversFileForTesting(const QString &file); // empty restores

// Opens the serial device at path for reading and writing, non-blocking,
// without waiting for a modem line and without making it the controlling
// terminal, and takes its exclusive lock (flock, which holds even against
// root). Returns the descriptor, or -1 with errno set: EBUSY when another
// handle or program holds the lock, EACCES when the user lacks the right,
// ENOTTY when it is no serial port (told before the open, or by a device
// that takes no terminal settings after it).
int OpenSerialDeviceLocked(const AnsiString &path);

// The one place an errno becomes the error number the component reports
// (and, through SerialDeviceStateOf, the state the probe tells).
uint32_t ErrorFromErrno(int e);
