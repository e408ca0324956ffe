// Opening a COM port as the driver and the probe both do.
#include "comm/SerialDriver.h"
#include "comm/windows/ComPort.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>

namespace {

bool HasDevicePrefix(const AnsiString &name)
{
    return name.startsWith("\\\\.\\") || name.startsWith("\\\\?\\");
}

} // namespace

std::wstring ComDeviceFileName(const AnsiString &name)
{
    const AnsiString bare = name.trimmed();
    std::wstring file = HasDevicePrefix(bare) ? std::wstring() : std::wstring(L"\\\\.\\");
    // Port names are ASCII; anything else is kept byte for byte and will
    // name no port.
    for (const char c : bare)
        file.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return file;
}

AnsiString ComPortName(const AnsiString &name)
{
    const AnsiString bare = name.trimmed();
    return HasDevicePrefix(bare) ? bare.mid(4) : bare;
}

void SortComPorts(QList<AnsiString> &ports)
{
    auto number = [](const AnsiString &p) { return p.mid(3).toInt(); };
    std::sort(ports.begin(), ports.end(), [&](const AnsiString &a, const AnsiString &b) {
        return number(a) != number(b) ? number(a) < number(b) : a < b;
    });
}

QString PortDeviceText(const QString &friendlyName, const AnsiString &port)
{
    QString text = friendlyName.trimmed();
    const QString suffix = " (" + QString::fromLatin1(ComPortName(port)) + ")";
    if (text.endsWith(suffix, Qt::CaseInsensitive))
        text.chop(suffix.size());
    return text.trimmed();
}

uint32_t ComOpenErrorOf(uint32_t win32Error)
{
    switch (win32Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
        return ERROR_FILE_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return ERROR_ACCESS_DENIED;
    default:
        return win32Error != 0 ? win32Error : ERROR_GEN_FAILURE;
    }
}

uint32_t OpenComPort(const AnsiString &name, bool overlapped, ComPortHandles &out)
{
    // A share mode of 0 keeps a second open out on Windows; wine lets it
    // through, so a named lock per port keeps a second Pelnor out there.
    const std::wstring lockName = L"Local\\Orvik.Pelnor.Port." + ComDeviceFileName(ComPortName(name).toUpper()).substr(4);
    HANDLE lock = ::CreateMutexW(nullptr, FALSE, lockName.c_str());
    if (lock == nullptr)
        return ComOpenErrorOf(::GetLastError());
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(lock);
        return ERROR_ACCESS_DENIED;
    }
    const std::wstring file = ComDeviceFileName(name);
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        ::CloseHandle(lock);
        return ComOpenErrorOf(e);
    }
    // A file or a device that is no serial port has no line settings.
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (::GetFileType(h) != FILE_TYPE_CHAR || !::GetCommState(h, &dcb)) {
        ::CloseHandle(h);
        ::CloseHandle(lock);
        return ERROR_INVALID_FUNCTION;
    }
    out.handle = h;
    out.lock = lock;
    return ERROR_SUCCESS;
}

void CloseComPort(ComPortHandles &h)
{
    if (h.handle != nullptr)
        ::CloseHandle(h.handle);
    if (h.lock != nullptr)
        ::CloseHandle(h.lock);
    h = ComPortHandles {};
}
