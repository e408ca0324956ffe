// File names of stored paths and the characters Shift-JIS cannot hold, on
// the conversions of this system's side (posix/ or windows/).
#include "platform/text/ShiftJis.h"
#include "platform/text/Translate.h"

QByteArray FileNameOfSjis(const AnsiString &path) { return SjisToQString(path).toUtf8(); }

AnsiString SjisOfFileName(const QByteArray &name) { return QStringToSjis(QString::fromUtf8(name)); }

AnsiString SjisOfShown(const QString &shown, const AnsiString &stored)
{
    return shown == SjisToQString(stored) ? stored : QStringToSjis(shown);
}

QStringList SjisUnencodable(const QString &text)
{
    QStringList bad;
    for (const char32_t cp : text.toUcs4()) {
        const QString c = QString::fromUcs4(&cp, 1);
        // The encoder writes '?' for what it cannot hold; a '?' itself is fine.
        if (cp != U'?' && QStringToSjis(c) == "?" && !bad.contains(c))
            bad << c;
    }
    return bad;
}

QString DescribeCharacters(const QStringList &chars)
{
    QStringList named;
    for (const QString &c : chars)
        named << QStringLiteral("%1 (U+%2)").arg(c, QString::number(c.toUcs4().value(0), 16).toUpper().rightJustified(4, '0'));
    return named.join(TrText("ShiftJis", "、"));
}
