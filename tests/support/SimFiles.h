#pragma once
// What the handheld simulator serves and what it heard: the sample files of
// its /ram0, a file as XMODEM delivers it, and the bytes of its transcript.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

inline QByteArray Sample(const QString &name)
{
    QFile f(QStringLiteral(PELNOR_SAMPLE_RAM0 "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The sample files in the order the simulator lists them.
inline QStringList SampleNames()
{
    return QDir(QStringLiteral(PELNOR_SAMPLE_RAM0)).entryList(QDir::Files, QDir::Name);
}

// What XMODEM delivers of a file: its bytes, then 0x1A up to a whole block.
inline QByteArray Filled(const QByteArray &file)
{
    QByteArray b = file;
    b.append(QByteArray((128 - b.size() % 128) % 128, char(0x1A)));
    return b;
}

// Every byte of a simulator transcript in one direction ("in" or "out").
inline QByteArray TranscriptBytes(const QString &path, const QByteArray &direction)
{
    QFile t(path);
    QByteArray bytes;
    if (!t.open(QIODevice::ReadOnly))
        return bytes;
    for (const QByteArray &l : t.readAll().split('\n')) {
        const QList<QByteArray> w = l.split(' ');
        if (w.size() >= 3 && w[1] == direction)
            for (qsizetype i = 2; i < w.size(); ++i)
                bytes.append(char(w[i].toInt(nullptr, 16)));
    }
    return bytes;
}
