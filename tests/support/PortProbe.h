#pragma once
// Short forms of the device probe for the tests' checks: whether a device
// opens now, and the paths alone of the ports the settings dialog offers.
#include "comm/SerialDevice.h"

// True when the serial device at path can be opened for reading and writing
// and no other program holds it.
inline bool CanOpenSerialDevice(const AnsiString &path)
{
    return ProbeSerialDevice(path) == SerialDeviceState::Free;
}

// The paths of ProbePortList.
inline QList<AnsiString> ProbePorts(const QList<AnsiString> &candidates, const AnsiString &stored)
{
    QList<AnsiString> paths;
    for (const TListedPort &p : ProbePortList(candidates, stored))
        paths.append(p.path);
    return paths;
}
