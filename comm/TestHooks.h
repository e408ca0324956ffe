#pragma once
// What tests put in the place of the system's folder of stable serial
// names; the program itself never calls this.
#include <QString>

// The folder SerialByIdNames lists (by default /dev/serial/by-id); empty
// restores.
void SetSerialByIdDirForTesting(const QString &dir);
