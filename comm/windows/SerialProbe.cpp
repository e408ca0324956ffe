// The Windows half of the device knowledge: the COM ports that exist come
// from the registry's SERIALCOMM key (QueryDosDevice where it is missing),
// their names from the Ports device class; the probe opens a port as the
// driver does. Windows tells neither who holds a port nor who may use it.
#include "comm/SerialDevice.h"
#include "comm/SerialDriver.h"
#include "comm/TestHooks.h"
#include "comm/windows/ComPort.h"
#include "platform/text/ShiftJis.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <QMap>
#include <QRegularExpression>

#include <vector>

namespace {

// Anchored at both ends, with a first digit from 1 to 9: com12 passes, COM0, COM03 and LPT1 do
// not. SortComPorts counts on this form when it reads the number from the fourth character on.
bool IsComName(const QString &name)
{
    static const QRegularExpression com(QStringLiteral("^COM[1-9][0-9]*$"), QRegularExpression::CaseInsensitiveOption);
    return com.match(name).hasMatch();
}

// keyFound tells a key that could not be opened from one that lists no ports; the caller needs the
// difference to choose its fallback.
QList<AnsiString> PortsOfRegistry(bool &keyFound)
{
    QList<AnsiString> ports;
    HKEY key = nullptr;
    keyFound = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
               ERROR_SUCCESS;
    if (!keyFound)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // RegEnumValueW overwrites both lengths with the sizes it found, so they are set afresh
        // for each value.
        DWORD nameLen = static_cast<DWORD>(std::size(name));
        wchar_t data[256] = {};
        // Registry strings need not end in a zero. Holding back one wchar_t of the zeroed buffer
        // leaves at most 510 of its 512 bytes to be filled, so the text is always terminated.
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = ::RegEnumValueW(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE *>(data),
                                       &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const QString port = QString::fromWCharArray(data).trimmed();
        // Compared in upper case, so com3 and COM3 give one entry.
        if (IsComName(port) && !ports.contains(port.toUpper().toLatin1()))
            ports.append(port.toUpper().toLatin1());
    }
    ::RegCloseKey(key);
    return ports;
}

QList<AnsiString> PortsOfDosDevices()
{
    QList<AnsiString> ports;
    std::vector<wchar_t> buf(65536);
    // A null device name asks for all names at once, as zero-terminated strings one after another
    // with an empty one at the end. On failure n is 0 and the list stays empty.
    const DWORD n = ::QueryDosDeviceW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    for (DWORD at = 0; at < n && buf[at] != 0;) {
        const QString name = QString::fromWCharArray(buf.data() + at);
        // Steps over the name and its terminating zero: COM3 moves at by 5.
        at += static_cast<DWORD>(name.size()) + 1;
        if (IsComName(name))
            ports.append(name.toUpper().toLatin1());
    }
    return ports;
}

// The names the Ports device class gives its devices, by port name, with
// the " (COMn)" Windows puts behind them left off.
QMap<AnsiString, QString> FriendlyNames()
{
    QMap<AnsiString, QString> names;
    // DIGCF_PRESENT leaves out devices that were installed once but are not plugged in now.
    HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA dev {};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        HKEY key = ::SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t port[64] = {};
        DWORD bytes = sizeof port - sizeof(wchar_t);
        DWORD type = 0;
        const bool named = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(port),
                                              &bytes) == ERROR_SUCCESS && type == REG_SZ;
        ::RegCloseKey(key);
        wchar_t friendly[512] = {};
        if (!named || !::SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_FRIENDLYNAME, nullptr,
                                                           reinterpret_cast<BYTE *>(friendly),
                                                           sizeof friendly - sizeof(wchar_t), nullptr))
            continue;
        // The key has to be in the same upper-case form that SerialPortDescription looks up.
        const AnsiString portName = QString::fromWCharArray(port).trimmed().toUpper().toLatin1();
        if (const QString text = PortDeviceText(QString::fromWCharArray(friendly), portName); !text.isEmpty())
            names.insert(portName, text);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return names;
}

SerialDeviceState Probe(const AnsiString &name)
{
    ComPortHandles h;
    // Nothing is read or written here, so the handle need not be overlapped. While it is open the
    // probe holds the port exclusively, and another open in that moment is refused.
    const uint32_t err = OpenComPort(name, false, h);
    // After a failed open both handles are still null and this does nothing.
    CloseComPort(h);
    return SerialDeviceStateOf(err);
}

} // namespace

SerialDeviceState ProbeSerialDevice(const AnsiString &path) { return Probe(path); }

SerialDeviceState ProbeSerialDeviceFile(const QString &fileName) { return Probe(QStringToSjis(fileName)); }

QList<AnsiString> DefaultPortCandidates()
{
    bool keyFound = false;
    QList<AnsiString> ports = PortsOfRegistry(keyFound);
    // Only a missing key leads to the fallback; a key without ports gives an empty list.
    if (!keyFound)
        ports = PortsOfDosDevices();
    SortComPorts(ports);
    return ports;
}

QString SerialPortDescription(const AnsiString &path)
{
    // Walks the device class anew on each call, so a newly plugged adapter is found. A port
    // without a friendly name gives an empty string.
    return FriendlyNames().value(ComPortName(path).toUpper());
}

// Every listed port has a device behind it.
bool ExistsWithoutHardware(const AnsiString &) { return false; }

// No stable names beyond the COM names themselves.
QStringList SerialByIdNames() { return {}; }

void SetSerialByIdDirForTesting(const QString &) {}

std::optional<SerialDeviceAccess> SerialDeviceAccessOf(const AnsiString &) { return std::nullopt; }

QList<SerialDeviceHolder> SerialDeviceHoldersOf(const AnsiString &) { return {}; }

AnsiString ShortDeviceName(const AnsiString &path) { return ComPortName(path); }
