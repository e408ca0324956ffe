#pragma once
// What the Windows driver and the port probe share: the file name a COM
// port opens by, the one reading of a Win32 error of opening it, and the
// exclusive open itself. windows.h stays out of here: its macros share
// names with comm/SerialDriver.h's constants.
#include "platform/text/AnsiString.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <string>

// The device file of a port name: "COM3" and "com12" become \\.\COM3 and
// \\.\COM12 (the form every port needs from COM10 on); a name that already
// starts with \\.\ or \\?\ is taken as it is.
std::wstring ComDeviceFileName(const AnsiString &name);
// The name shown for a port: its name without \\.\ in front.
AnsiString ComPortName(const AnsiString &name);

// COM port names in the order a user counts them: COM2 before COM10.
void SortComPorts(QList<AnsiString> &ports);
// What the Ports device class calls a port's device, without the " (COMn)"
// Windows puts behind it: "USB Serial Port (COM3)" is "USB Serial Port".
QString PortDeviceText(const QString &friendlyName, const AnsiString &port);

// The component's error number for a Win32 error of opening a port:
// missing names give ERROR_FILE_NOT_FOUND, a port another handle holds
// ERROR_ACCESS_DENIED (Windows gives the same for one this user may not
// open: the two cannot be told apart), others pass as they are.
uint32_t ComOpenErrorOf(uint32_t win32Error);

// A port opened for exclusive use: the handle (overlapped, or not) and the
// lock that keeps a second open of the same port out where the system lets
// it through.
struct ComPortHandles {
    void *handle = nullptr;
    void *lock = nullptr;
};
// Opens the port, checks that it is a serial port (ERROR_INVALID_FUNCTION
// when not) and takes the lock. Returns 0 or the component's error number;
// handles are set only on success.
uint32_t OpenComPort(const AnsiString &name, bool overlapped, ComPortHandles &out);
void CloseComPort(ComPortHandles &h);

// The tick clock the owner's deadlines use (platform/loop/TickCount.h),
// for a file that includes windows.h, whose GetTickCount has the same name.
uint64_t OwnerTickCount();
