#pragma once
// Finding and opening the serial devices the user may choose from.
#include "platform/AnsiString.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Every path here is a stored one, in Shift-JIS; it reaches the system as
// the file system's name for it (FileNameOfSjis). One stored in the file
// system's own bytes, which names no file once converted, is taken as it is.

// A serial port is a terminal that a serial driver (a built-in port, a USB
// adapter, a modem) or the pseudo-terminal slaves' driver serves, as
// /proc/tty/drivers lists them; without that list any character device
// passes. Anything else (a file, a folder, a FIFO, /dev/null, a watchdog, a
// console) is never opened here: a device may act on open.
void SetTtyDriversFileForTesting(const QString &file); // empty restores

// Opens the serial device at path for reading and writing, non-blocking,
// without waiting for a modem line and without making it the controlling
// terminal, and takes its exclusive lock (flock, which holds even against
// root). Returns the descriptor, or -1 with errno set: EBUSY when another
// handle or program holds the lock, EACCES when the user lacks the right,
// ENOTTY when it is no serial port (told before the open, or by a device
// that takes no terminal settings after it).
int OpenSerialDeviceLocked(const AnsiString &path);

enum class SerialDeviceState {
    Free,    // opened and closed again at once
    Busy,    // another handle or program holds it
    Refused, // it exists, but this user may not open it
    Missing, // no such device, or it does not answer
    NotSerial, // a file, a folder or a device that is no serial port
};
// Tries the device at path without waiting for a modem line.
SerialDeviceState ProbeSerialDevice(const AnsiString &path);
// The same for a device as the file system names it (SerialByIdNames).
SerialDeviceState ProbeSerialDeviceFile(const QString &fileName);

// True when the serial device at path can be opened for reading and writing
// and no other program holds it.
bool CanOpenSerialDevice(const AnsiString &path);

// The stable names of the serial adapters plugged in now (maker, model and
// serial number, kept by udev under /dev/serial/by-id), as paths in that
// folder, sorted by name, as the file system names them (a name Shift-JIS
// cannot hold stays as it is). Empty when the folder does not exist.
QStringList SerialByIdNames();
void SetSerialByIdDirForTesting(const QString &dir); // empty restores

// Who may use a device, read from the device itself.
struct SerialDeviceAccess {
    AnsiString owner;       // user name, or the number when it has none
    AnsiString group;       // group name, or the number when it has none
    bool groupIsRoot = false;
    bool groupMayUse = false; // the group may read and write
    // This user belongs to the group in the user database, but this
    // process does not have it yet: the user has not logged in again.
    bool joinedNotActive = false;
};
std::optional<SerialDeviceAccess> SerialDeviceAccessOf(const AnsiString &path);

// A process that holds a device open.
struct SerialDeviceHolder {
    int pid = 0;
    AnsiString name; // its command name, as /proc gives it
};
// The processes under /proc with the device at path open, by process
// number, as far as /proc lets this user see them (another user's
// processes are hidden).
QList<SerialDeviceHolder> SerialDeviceHoldersOf(const AnsiString &path);

// A short name of the device at path for a narrow panel, in Shift-JIS: its name in /dev
// ("ttyUSB0", "pts/3"); for a name under /dev/serial, the name in /dev it
// points to now; else the last part of the path.
AnsiString ShortDeviceName(const AnsiString &path);
