// The Windows driver's own logic, with no device behind it: port names,
// the reading of open errors, the line settings field for field, and what
// the component reports for a port that is missing or no serial port.
#include "comm/SerialDriver.h"
#include "comm/SerialDevice.h"
#include "comm/async32.h"
#include "comm/windows/ComPort.h"

#include <windows.h>

#include "comm/windows/Dcb.h"

#include <QTest>

// Checks the driver's helper functions on fixed values, then opens ports through a real TComm32 to
// see which error arrives. The name, text and error tests are tables: Qt Test runs each function
// ending in _data first, then its partner once for each row. Port names and line settings go
// through plain conversions, so those tests need no port. Only the registry test changes the
// machine, and it removes its values before it checks anything. No test relies on another having
// run.
class TestWinSerialDriver : public QObject {
    Q_OBJECT
private slots:
    void deviceFileName_data();
    void deviceFileName();
    void portOrder();
    void portsOfTheRegistry();
    void deviceText_data();
    void deviceText();
    void openError_data();
    void openError();
    void lineSettingsRoundTrip_data();
    void lineSettingsRoundTrip();
    void openReportsTheError_data();
    void openReportsTheError();
};

void TestWinSerialDriver::deviceFileName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("COM2 as stored") << QByteArray("COM2") << "\\\\.\\COM2" << QByteArray("COM2");
    // Windows finds only COM1 to COM9 by their bare names; from COM10 on, an open needs the device
    // prefix. The COM2 row shows that the prefix is put on low numbers too.
    QTest::newRow("COM10 needs the prefix") << QByteArray("COM10") << "\\\\.\\COM10" << QByteArray("COM10");
    // Blanks are trimmed but the letter case stays as typed, in the file name and in the shown
    // name.
    QTest::newRow("blanks around") << QByteArray(" com12 ") << "\\\\.\\com12" << QByteArray("com12");
    // A prefix already there is not doubled, and the shown name loses it.
    QTest::newRow("prefixed already") << QByteArray("\\\\.\\COM3") << "\\\\.\\COM3" << QByteArray("COM3");
}

void TestWinSerialDriver::deviceFileName()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, file);
    QFETCH(QByteArray, shown);
    QCOMPARE(QString::fromStdWString(ComDeviceFileName(name)), file);
    QCOMPARE(ComPortName(name), shown);
}

// The order is by number: compared as text, COM10 and COM256 would come before COM9.
void TestWinSerialDriver::portOrder()
{
    QList<AnsiString> ports {"COM10", "COM2", "COM1", "COM256", "COM9"};
    SortComPorts(ports);
    QCOMPARE(ports, (QList<AnsiString> {"COM1", "COM2", "COM9", "COM10", "COM256"}));
}

// The ports Windows has (its SERIALCOMM key) are the dialog's candidates,
// COM10 and above in their place.
void TestWinSerialDriver::portsOfTheRegistry()
{
    HKEY key = nullptr;
    // Opens the key or, where there is none, creates it as volatile, so that it does not outlive a
    // restart. Writing under HKEY_LOCAL_MACHINE commonly needs elevated rights, hence the skip.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        QSKIP("the SERIALCOMM key cannot be written here");
    // COM12 is written first and its value name also sorts first as text, so neither order alone
    // would put COM3 in front.
    const wchar_t *names[] = {L"\\Device\\PelnorTest12", L"\\Device\\PelnorTest3"};
    const wchar_t *ports[] = {L"COM12", L"COM3"};
    // The size is in bytes and includes the closing null: COM12 takes (5 + 1) * 2 = 12.
    for (int i = 0; i < 2; ++i)
        ::RegSetValueExW(key, names[i], 0, REG_SZ, reinterpret_cast<const BYTE *>(ports[i]),
                         DWORD((wcslen(ports[i]) + 1) * sizeof(wchar_t)));
    const QList<AnsiString> listed = DefaultPortCandidates();
    // The values go before the checks, because a failing QVERIFY returns at once and would leave
    // them in the registry.
    for (const wchar_t *name : names)
        ::RegDeleteValueW(key, name);
    ::RegCloseKey(key);
    QVERIFY(listed.contains("COM3"));
    QVERIFY(listed.contains("COM12"));
    QVERIFY(listed.indexOf("COM3") < listed.indexOf("COM12"));
    // The machine may have ports of its own, so the whole list is compared with a sorted copy of
    // itself, not with fixed names.
    QList<AnsiString> sorted = listed;
    SortComPorts(sorted);
    QCOMPARE(listed, sorted);
}

void TestWinSerialDriver::deviceText_data()
{
    QTest::addColumn<QString>("friendly");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QString>("text");
    QTest::newRow("the port behind") << "USB Serial Port (COM3)" << QByteArray("COM3") << "USB Serial Port";
    QTest::newRow("COM10") << "Prolific USB-to-Serial Comm Port (COM10)" << QByteArray("COM10")
                           << "Prolific USB-to-Serial Comm Port";
    // COM1 is the beginning of COM11, so the number in brackets must match the whole port name
    // before it is cut off.
    QTest::newRow("another port's number stays") << "Adapter (COM1)" << QByteArray("COM11") << "Adapter (COM1)";
    QTest::newRow("no port behind") << "Communications Port" << QByteArray("COM1") << "Communications Port";
}

void TestWinSerialDriver::deviceText()
{
    QFETCH(QString, friendly);
    QFETCH(QByteArray, port);
    QFETCH(QString, text);
    QCOMPARE(PortDeviceText(friendly, port), text);
}

void TestWinSerialDriver::openError_data()
{
    // QFETCH wants exactly the column's type, and the Windows codes come in other integer types,
    // hence the casts to uint.
    QTest::addColumn<uint>("win32");
    QTest::addColumn<uint>("reported");
    QTest::newRow("no such port") << uint(ERROR_FILE_NOT_FOUND) << uint(ERROR_FILE_NOT_FOUND);
    // Several Windows codes fold into two: a missing path or device reads as file not found, a
    // sharing violation as access denied. A code outside these groups passes unchanged.
    QTest::newRow("no such path") << uint(ERROR_PATH_NOT_FOUND) << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("unplugged") << uint(ERROR_DEVICE_NOT_CONNECTED) << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("in use or no rights") << uint(ERROR_ACCESS_DENIED) << uint(ERROR_ACCESS_DENIED);
    QTest::newRow("sharing") << uint(ERROR_SHARING_VIOLATION) << uint(ERROR_ACCESS_DENIED);
    QTest::newRow("other passes") << uint(ERROR_GEN_FAILURE) << uint(ERROR_GEN_FAILURE);
}

void TestWinSerialDriver::openError()
{
    QFETCH(uint, win32);
    QFETCH(uint, reported);
    QCOMPARE(uint(ComOpenErrorOf(win32)), reported);
}

void TestWinSerialDriver::lineSettingsRoundTrip_data()
{
    QTest::addColumn<int>("flow");
    QTest::addColumn<int>("baud");
    QTest::newRow("default 38400") << int(fcDefault) << 38400;
    QTest::newRow("none 9600") << int(fcNone) << 9600;
    QTest::newRow("CTS") << int(fcCTS) << 38400;
    QTest::newRow("DTR") << int(fcDTR) << 38400;
    QTest::newRow("software") << int(fcSoftware) << 9600;
}

// Every flag and field the component sets reaches Windows' DCB and comes
// back the same.
void TestWinSerialDriver::lineSettingsRoundTrip()
{
    QFETCH(int, flow);
    QFETCH(int, baud);
    TComm32 comm;
    comm.SetFlowControl(TFlowControl(flow));
    comm.SetXonChar(0x11);
    comm.SetXoffChar(0x13);
    TDCB d;
    d.BaudRate = uint32_t(baud);
    d.Flags = DCB_fBinary | DCB_fParity;
    d.ByteSize = 8;
    // Even parity and two stop bits are both non-zero values, so a field left at zero on the way
    // would show.
    d.Parity = 2;
    d.StopBits = 2;
    // Comes after Flags is assigned, since that assignment would wipe flow bits set earlier.
    comm.ApplyFlowControl(d);
    const DCB w = Win32DcbOf(d);
    QCOMPARE(uint(w.BaudRate), uint(baud));
    // The RTS and DTR controls are two-bit fields with values from 0 to 3, so they are compared as
    // numbers; the one-bit flags below are compared as bool, because a masked flag keeps its bit
    // position.
    QCOMPARE(uint(w.fRtsControl), RtsControlOf(d));
    QCOMPARE(uint(w.fDtrControl), DtrControlOf(d));
    QCOMPARE(bool(w.fOutxCtsFlow), bool(d.Flags & DCB_fOutxCtsFlow));
    QCOMPARE(bool(w.fOutX), bool(d.Flags & DCB_fOutX));
    const TDCB back = TDcbOf(w);
    QCOMPARE(back.Flags, d.Flags);
    QCOMPARE(back.BaudRate, d.BaudRate);
    QCOMPARE(back.Parity, d.Parity);
    QCOMPARE(back.StopBits, d.StopBits);
    QCOMPARE(back.XonChar, d.XonChar);
    QCOMPARE(back.XoffChar, d.XoffChar);
}

void TestWinSerialDriver::openReportsTheError_data()
{
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<int>("error");
    QTest::newRow("missing port") << QByteArray("COM199") << int(ERROR_FILE_NOT_FOUND);
    // NUL exists on Windows, so this row covers a name that is found but does not act as a serial
    // port.
    QTest::newRow("no serial port") << QByteArray("NUL") << int(ERROR_INVALID_FUNCTION);
}

void TestWinSerialDriver::openReportsTheError()
{
    QFETCH(QByteArray, port);
    QFETCH(int, error);
    TComm32 comm;
    comm.SetDeviceName(port);
    // The -1 tells a handler that never ran from one that reported 0, and the count catches a
    // failure reported twice.
    int reported = -1, calls = 0;
    comm.OnOpen = [&](TCustomComm32 *, int32_t, int32_t e) {
        reported = e;
        ++calls;
    };
    // No events run between this call and the checks, so the error must be reported before Open
    // returns.
    comm.Open();
    QCOMPARE(calls, 1);
    QCOMPARE(reported, error);
    QVERIFY(!comm.IsOpen());
}

QTEST_MAIN(TestWinSerialDriver)
#include "tst_win_serial_driver.moc"
