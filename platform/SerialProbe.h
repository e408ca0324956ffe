#pragma once
#include "platform/AnsiString.h"

// True when the serial device at path can be opened for reading and writing
// and no other program holds it. The device is opened without waiting for a
// modem line and closed at once.
bool CanOpenSerialDevice(const AnsiString &path);
