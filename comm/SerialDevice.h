#pragma once
// What the program knows of the serial devices the user may choose from,
// whatever the system: what a device's state is (free, busy, refused,
// missing, no serial port), the ports the settings dialog offers, who holds
// a device and who may use it, and the words that tell the user so. The
// system's half lives beside the driver (comm/posix/SerialProbe.cpp).
#include "platform/text/AnsiString.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Every path here is a stored one, in Shift-JIS; it reaches the system as
// the file system's name for it (FileNameOfSjis). One stored in the file
// system's own bytes, which names no file once converted, is taken as it is.

// A serial port is a terminal that a serial driver (a built-in port, a USB
// adapter, a modem) or the pseudo-terminal slaves' driver serves, as the
// system lists them. Anything else (a file, a folder, a FIFO, /dev/null, a
// watchdog, a console) is never opened here: a device may act on open.

enum class SerialDeviceState {
    Free,    // opened and closed again at once
    Busy,    // another handle or program holds it
    Refused, // it exists, but this user may not open it
    Missing, // no such device, or it does not answer
    NotSerial, // a file, a folder or a device that is no serial port
};
// The state an error number of the driver's Open means (0: Free). The one
// reading of those numbers: the driver and the probe tell the same.
SerialDeviceState SerialDeviceStateOf(uint32_t openError);
// Tries the device at path without waiting for a modem line.
SerialDeviceState ProbeSerialDevice(const AnsiString &path);
// The same for a device as the file system names it (SerialByIdNames).
SerialDeviceState ProbeSerialDeviceFile(const QString &fileName);

// The stable names of the serial adapters plugged in now (maker, model and
// serial number, kept by udev under /dev/serial/by-id), as paths in that
// folder, sorted by name, as the file system names them (a name Shift-JIS
// cannot hold stays as it is). Empty when the folder does not exist.
QStringList SerialByIdNames();

// /dev/ttyS0-8, /dev/ttyUSB0-8, /dev/ttyACM0-8.
QList<AnsiString> DefaultPortCandidates();
// True for a device node that exists whether or not hardware answers
// behind it (a built-in UART's): one refused for lack of rights says
// nothing about a port being there.
bool ExistsWithoutHardware(const AnsiString &path);

// A device the settings dialog offers, with what the probe found.
struct TListedPort {
    AnsiString path; // as stored, in Shift-JIS
    SerialDeviceState state;
    // As shown: the file system's name for a file name (which Shift-JIS may
    // not hold: saving it is then refused, as any such text), else path.
    QString name;
    // What the system calls the device behind it ("USB Serial Port"), shown
    // beside the name; empty where it has no name for it.
    QString description;
};

// The system's name for the device behind a port, as TListedPort's
// description.
QString SerialPortDescription(const AnsiString &path);

// The serial devices the dialog offers, in this order: the candidates that
// can be opened now, then the files (as the file system names them, such
// as SerialByIdNames) that can, then stored when it is not among them,
// whatever its state (an unplugged adapter or a busy port stays the
// setting, marked). A device this user may not open is offered too (the
// upload window then says how to get the right), except a node that
// exists without hardware, and a name is offered as given: a link under
// /dev/serial/by-id stays that link.
QList<TListedPort> ProbePortList(const QList<AnsiString> &candidates, const AnsiString &stored,
                                 const QStringList &files = {});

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
    AnsiString name; // its command name, as the system gives it
};
// The processes with the device at path open, by process number, as far
// as the system lets this user see them (another user's processes are
// hidden).
QList<SerialDeviceHolder> SerialDeviceHoldersOf(const AnsiString &path);

// A short name of the device at path for a narrow panel, in Shift-JIS: its name in /dev
// ("ttyUSB0", "pts/3"); for a name under /dev/serial, the name in /dev it
// points to now; else the last part of the path.
AnsiString ShortDeviceName(const AnsiString &path);

// The mark behind a listed port that cannot be opened now; never stored.
QString PortMark(SerialDeviceState s);
// Why a port cannot be opened now, for the line under the port box and
// the warning after saving one; empty when it can.
QString PortStateText(SerialDeviceState s);

// The log line after a device refused for lack of rights: who may use it
// and how this user gets the right (join its group, or ask the
// administrator when the group is root's or has no right itself).
AnsiString NoRightsAdvice(const AnsiString &device, const std::optional<SerialDeviceAccess> &access);

// The log line after "... を開けませんでした。" for an error of opening the
// device: what it means and what to do; empty for an error without one.
// Error 5 names the programs that hold the device when the system tells
// (three, then "ほか"); Error 1 says that the device is no serial port.
AnsiString OpenErrorAdvice(const AnsiString &device, int32_t error);
