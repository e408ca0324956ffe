#pragma once
// The table of lines read from what has arrived, shared by the window's
// line tests and the line reader's own.
#include <QByteArray>
#include <QList>
#include <QTest>

inline void ReadLineCases()
{
    using Bytes = QByteArray;
    QTest::addColumn<Bytes>("input");
    QTest::addColumn<QList<Bytes>>("lines"); // what successive reads give
    QTest::addColumn<Bytes>("pending");      // the partial line afterwards
    QTest::addColumn<int>("left");           // bytes left waiting
    QTest::newRow("CR LF: the LF stays for the next read")
        << Bytes("200 OK\r\n") << QList<Bytes> {"200 OK"} << Bytes() << 1;
    QTest::newRow("the next read drops that LF")
        << Bytes("200 OK\r\n125 go\r") << QList<Bytes> {"200 OK", "125 go"} << Bytes() << 0;
    QTest::newRow("TAB and other control bytes dropped")
        << Bytes("200\tOK\x1b\x00x\r", 10) << QList<Bytes> {"200OKx"} << Bytes() << 0;
    QTest::newRow("LF alone ends nothing")
        << Bytes("a\nb\nc") << QList<Bytes> {""} << Bytes("abc") << 0;
    QTest::newRow("empty line") << Bytes("\r") << QList<Bytes> {""} << Bytes() << 0;
    QTest::newRow("DEL and Shift-JIS bytes kept")
        << Bytes("\x7f\x83\x65\x81\x40\r") << QList<Bytes> {"\x7f\x83\x65\x81\x40"} << Bytes() << 0;
}
