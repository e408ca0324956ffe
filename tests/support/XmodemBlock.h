#pragma once
// An XMODEM block as a sender puts it on the line: SOH, the number and its
// complement, 128 data bytes (short data filled with 0x1A), the checksum.
#include <QByteArray>

#include <cstdint>

inline QByteArray XmodemBlock(int number, const QByteArray &data)
{
    QByteArray b;
    b += char(0x01);
    b += char(number & 0xFF);
    b += char(~number & 0xFF);
    QByteArray d = data.left(128);
    d.append(QByteArray(128 - d.size(), char(0x1A)));
    b += d;
    uint8_t sum = 0;
    for (char c : d)
        sum = uint8_t(sum + uint8_t(c));
    b += char(sum);
    return b;
}
