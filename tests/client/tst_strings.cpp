// The string rules the parsers and messages are written against, and the
// Shift-JIS conversion at the widget boundary.
#include "platform/store/Paths.h"
#include "platform/text/ShiftJis.h"
#include "platform/text/StringList.h"
#include "platform/text/SysUtils.h"

#include <QCryptographicHash>
#include <QTest>

using Bytes = QByteArray;
// Lets a list of byte strings be a cell of QTest's data tables, which keep cells by metatype; the
// line and item columns of loadLines, commaText and getValue hold this type.
Q_DECLARE_METATYPE(QList<QByteArray>)

class TestStrings : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs slots by name: it runs the one ending in _data first to fill the table, then the
    // plain one once for each row. Renaming one of a pair without the other breaks the link.
    void sjisDecode_data();
    void sjisDecode();
    void sjisRoundTripsEveryDoubleByteCharacter();
    void sjisConvertsAlikeOnEverySystem();
    void sjisEncodeUnrepresentable_data();
    void sjisEncodeUnrepresentable();
    void sjisOfShown_data();
    void sjisOfShown();

    void format_data();
    void format();
    void strToIntDef_data();
    void strToIntDef();
    void compareText_data();
    void compareText();
    void ansiPos_data();
    void ansiPos();
    void ansiUpperCase_data();
    void ansiUpperCase();
    void extractFileExt_data();
    void extractFileExt();
    void changeFileExt_data();
    void changeFileExt();

    void loadLines_data();
    void loadLines();
    void commaText_data();
    void commaText();
    void getValue_data();
    void getValue();
};

void TestStrings::sjisDecode_data()
{
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<QString>("text");
    // Byte 0x5C decodes to a backslash, not to a yen sign.
    QTest::newRow("ascii backslash stays a backslash") << Bytes("a\\b") << QString("a\\b");
    QTest::newRow("katakana") << Bytes("\x83\x65\x83\x58\x83\x67") << QString("テスト");
    QTest::newRow("ideographic space") << Bytes("\x81\x40") << QString("　");
    // 81 60 decodes to the full-width tilde U+FF5E, not to the wave dash U+301C. The encoder takes
    // both back to 81 60, as sjisEncodeUnrepresentable_data shows.
    QTest::newRow("wave dash") << Bytes("\x81\x60") << QString("～");
    QTest::newRow("NEC circled digit") << Bytes("\x87\x40") << QString("①");
    QTest::newRow("half-width katakana") << Bytes("\xB1") << QString("ｱ");
    // A lead byte with nothing after it gives one U+FFFD; the decoder must not look for a trail
    // byte past the end.
    QTest::newRow("lone lead byte at end") << Bytes("a\x83") << QString("a\uFFFD");
    QTest::newRow("undefined byte") << Bytes("\xA0z") << QString("\uFFFDz");
    // The lead byte alone turns into U+FFFD and the CR survives, so a damaged character can't
    // swallow a line end. The literal is split because "\x0Db" would read the b as another hex
    // digit.
    QTest::newRow("lead byte before a control byte") << Bytes("\x83\x0D" "b") << QString("\uFFFD\rb");
}

void TestStrings::sjisDecode()
{
    // The names and types fetched must match the columns added in the _data slot, since QTest
    // looks each cell up by name and checks its type.
    QFETCH(Bytes, bytes);
    QFETCH(QString, text);
    QCOMPARE(SjisToQString(bytes), text);
}

void TestStrings::sjisRoundTripsEveryDoubleByteCharacter()
{
    // Every character that decodes cleanly must come back as the same bytes:
    // a name typed on the original program survives a load and a save.
    int checked = 0;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsSjisLeadByte(static_cast<unsigned char>(lead)))
            continue;
        // The range also covers pairs that stand for no character; they show up as U+FFFD in the
        // decoded text and are skipped below.
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            Bytes b;
            b += static_cast<char>(lead);
            b += static_cast<char>(trail);
            QString s = SjisToQString(b);
            if (s.contains(QChar(0xFFFD)))
                continue;
            // CP932 maps a few NEC-selected IBM duplicates to one code point;
            // those come back as their preferred bytes, which decode the same.
            Bytes back = QStringToSjis(s);
            // Holds for duplicates too: the bytes may differ from the ones started with, but they
            // must decode to the same text. Only exact returns are counted after this.
            QCOMPARE(SjisToQString(back), s);
            if (back != b)
                continue;
            ++checked;
        }
    }
    // Keeps the loop from passing on nothing. A decoder that gave U+FFFD for each pair would skip
    // all the comparisons above and leave the count at zero.
    QVERIFY(checked > 7000);
}

void TestStrings::sjisConvertsAlikeOnEverySystem()
{
    // iconv's CP932 on Linux and Windows' own code page 932 differ in a few
    // characters and bytes; the program's conversion must not: a file or a
    // registry value written by one edition reads the same in the other.
    // The digest is of every UTF-16 unit encoded and every one- and
    // two-byte sequence decoded, as iconv's CP932 gives them.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // The counter is wider than 16 bits so that it can pass 0xFFFF and end the loop; a char16_t
    // would wrap to zero. Surrogates are included, each encoded as a lone half. The bar after each
    // result marks where it ends, so bytes moving from one result to the next change the digest.
    for (char32_t u = 1; u <= 0xFFFF; ++u)
        digest.addData(QStringToSjis(QString(QChar(char16_t(u)))) + '|');
    for (int a = 0; a <= 0xFF; ++a) {
        // A trail of -1 stands for the byte on its own, so each first byte gives 257 sequences:
        // one of a single byte and 256 of two.
        for (int t = -1; t <= 0xFF; ++t) {
            Bytes b(1, static_cast<char>(a));
            if (t >= 0)
                b += static_cast<char>(t);
            const QString s = SjisToQString(b);
            // Hashes the UTF-16 units as they lie in memory, in the host's byte order. size()
            // counts units, hence two bytes for each.
            digest.addData(QByteArrayView(reinterpret_cast<const char *>(s.utf16()), s.size() * 2));
            digest.addData("|");
        }
    }
    // A single changed mapping changes the whole digest without telling which one it was; the row
    // tests around this one help to narrow it down. A deliberate change to the conversion needs a
    // new digest here.
    QCOMPARE(digest.result().toHex(), Bytes("46ad160c278125e754dba42db8ef7b60b2b27993df7ad9f40011a929a96841ca"));
}

void TestStrings::sjisEncodeUnrepresentable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Bytes>("bytes");
    QTest::newRow("accented letter") << QString("a\u00E9b") << Bytes("a?b");
    // The two surrogates of one character give one question mark, not two.
    QTest::newRow("pair outside the code page") << QString::fromUcs4(U"x\U0001F600y") << Bytes("x?y");
    // These are U+301C and U+2212, which share their bytes with the full-width forms. Text may
    // thus come back as a different code point after a save and a load, though the bytes stay the
    // same.
    QTest::newRow("wave dash and minus") << QString("〜−") << Bytes("\x81\x60\x81\x7C");
    // The first two become single bytes, 5C and 7E, and the other five become double-byte
    // characters. A yen sign therefore reads back as a backslash.
    QTest::newRow("JIS yen, overline, dash, double bar, cent, pound, not")
        << QString("\u00A5\u203E\u2014\u2016\u00A2\u00A3\u00AC")
        << Bytes("\x5C\x7E\x81\x5C\x81\x61\x81\x91\x81\x92\x81\xCA");
    // Windows' table maps these to bytes that are read as no character.
    QTest::newRow("C1 control and private use") << QString("\u0080\uF8F0\uF8F3") << Bytes("???");
    // A lone half of a pair is one bad character; what follows it survives.
    QTest::newRow("lone high surrogate") << (QString(QChar(0xD800)) + "A") << Bytes("?A");
    // The unit after the lone half must not be consumed as its partner: the kana still gives 83
    // 65.
    QTest::newRow("lone high surrogate before kana")
        << (QString(QChar(0xD800)) + QString("テ")) << Bytes("?\x83\x65");
    // Nothing follows the half, so the encoder must check the length before looking for a partner.
    QTest::newRow("lone high surrogate at the end") << ("x" + QString(QChar(0xD800))) << Bytes("x?");
    QTest::newRow("lone low surrogate") << (QString(QChar(0xDC00)) + "A") << Bytes("?A");
    // The units are D800, D83D, DE00, A. D800 is followed by another high half, so it is bad alone
    // and gives the first mark; D83D DE00 is then taken whole and gives the second.
    QTest::newRow("high surrogate, then a pair")
        << (QString(QChar(0xD800)) + QString::fromUcs4(U"\U0001F600") + "A") << Bytes("??A");
}

void TestStrings::sjisEncodeUnrepresentable()
{
    QFETCH(QString, text);
    QFETCH(Bytes, bytes);
    QCOMPARE(QStringToSjis(text), bytes);
}

// SjisOfShown gets the text as shown and the bytes it was loaded from. While the text still equals
// the decoded bytes, the stored bytes come back as they were; otherwise the text is encoded
// afresh.
void TestStrings::sjisOfShown_data()
{
    QTest::addColumn<Bytes>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<Bytes>("bytes");
    // Bytes that decode to no character: kept while the text is unchanged.
    QTest::newRow("0xA0 unchanged") << Bytes("\xA0Taro") << QString("\uFFFDTaro") << Bytes("\xA0Taro");
    // Each of the four bytes decodes to its own U+FFFD. Encoding that text would give four
    // question marks, so only returning the stored bytes keeps them.
    QTest::newRow("0x80 and 0xFD-0xFF unchanged")
        << Bytes("\x80\xFD\xFE\xFF") << QString(4, QChar(0xFFFD)) << Bytes("\x80\xFD\xFE\xFF");
    QTest::newRow("edited") << Bytes("\xA0Taro") << QString("Jiro") << Bytes("Jiro");
    // Once any part is edited, the whole text is encoded again, and the U+FFFD left in it becomes
    // a question mark instead of 0xA0.
    QTest::newRow("edited, bad byte left in") << Bytes("\xA0Taro") << QString("\uFFFDJiro") << Bytes("?Jiro");
    QTest::newRow("plain text") << Bytes("\x83\x65") << QString("テ") << Bytes("\x83\x65");
}

void TestStrings::sjisOfShown()
{
    QFETCH(Bytes, stored);
    QFETCH(QString, shown);
    QFETCH(Bytes, bytes);
    QCOMPARE(SjisOfShown(shown, stored), bytes);
}

// Format is called here, while the table is being filled, because its argument lists mix types and
// don't fit one column. The test slot only compares the finished bytes.
void TestStrings::format_data()
{
    QTest::addColumn<Bytes>("result");
    QTest::addColumn<Bytes>("expected");
    QTest::newRow("text") << Format("%s は形式が異なります", {Bytes("A.SCR")})
                          << Bytes("A.SCR は形式が異なります");
    QTest::newRow("signed") << Format("[%d]", {-42}) << Bytes("[-42]");
    QTest::newRow("hex upper, no prefix") << Format("%x", {0xAB1}) << Bytes("AB1");
    // A negative number is printed as its 32-bit two's complement pattern.
    QTest::newRow("hex of negative") << Format("%x", {-1}) << Bytes("FFFFFFFF");
    QTest::newRow("percent") << Format("50%%", {}) << Bytes("50%");
    QTest::newRow("several") << Format("%s:%d:%x", {Bytes("a"), 7, 255}) << Bytes("a:7:FF");
    // A specifier with no argument left is copied as it stands; it is neither dropped nor an
    // error.
    QTest::newRow("missing argument copied") << Format("%d %d", {1}) << Bytes("1 %d");
    QTest::newRow("overflow message")
        << Format("FIFO buffer overflow [overwrite %d bytes]", {1})
        << Bytes("FIFO buffer overflow [overwrite 1 bytes]");
}

void TestStrings::format()
{
    QFETCH(Bytes, result);
    QFETCH(Bytes, expected);
    QCOMPARE(result, expected);
}

void TestStrings::strToIntDef_data()
{
    QTest::addColumn<Bytes>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("digits") << Bytes("980") << 980;
    QTest::newRow("leading blanks") << Bytes("  12") << 12;
    // Blanks are skipped in front only. Anything left after the digits makes the whole text
    // invalid, and the default of -1 is returned.
    QTest::newRow("trailing blank") << Bytes("12 ") << -1;
    QTest::newRow("plus") << Bytes("+5") << 5;
    QTest::newRow("minus") << Bytes("-5") << -5;
    QTest::newRow("hex") << Bytes("$1F") << 31;
    QTest::newRow("hex lower") << Bytes("$ff") << 255;
    // Eight hex digits fill all 32 bits, and the pattern is read as a signed number. A ninth
    // significant digit, as in the next row, no longer fits.
    QTest::newRow("hex all bits") << Bytes("$FFFFFFFF") << -1;
    QTest::newRow("hex too wide") << Bytes("$100000000") << -1;
    // The sign comes before the dollar: 0x10 is 16, then negated.
    QTest::newRow("negative hex") << Bytes("-$10") << -16;
    QTest::newRow("max") << Bytes("2147483647") << 2147483647;
    // Written as a subtraction because 2147483648 doesn't fit an int, so negating that literal
    // would not be an int expression.
    QTest::newRow("min") << Bytes("-2147483648") << int(-2147483647 - 1);
    QTest::newRow("above max") << Bytes("2147483648") << -1;
    QTest::newRow("below min") << Bytes("-2147483649") << -1;
    QTest::newRow("empty") << Bytes("") << -1;
    QTest::newRow("sign alone") << Bytes("-") << -1;
    QTest::newRow("dollar alone") << Bytes("$") << -1;
    QTest::newRow("word") << Bytes("abc") << -1;
    QTest::newRow("hex letters without dollar") << Bytes("1F") << -1;
    QTest::newRow("0x is not a prefix") << Bytes("0x10") << -1;
    // Only the space counts as a leading blank here, unlike in SplitCommaText, where control bytes
    // separate items too.
    QTest::newRow("tab is not a blank") << Bytes("\t1") << -1;
    QTest::newRow("leading zeros") << Bytes("007") << 7;
}

void TestStrings::strToIntDef()
{
    QFETCH(Bytes, text);
    QFETCH(int, value);
    QCOMPARE(StrToIntDef(text, -1), value);
}

void TestStrings::compareText_data()
{
    QTest::addColumn<Bytes>("a");
    QTest::addColumn<Bytes>("b");
    QTest::addColumn<int>("sign");
    QTest::newRow("case folded") << Bytes("ScoreFile\r\n") << Bytes("SCOREFILE\r\n") << 0;
    QTest::newRow("lower") << Bytes("scorefile: ") << Bytes("ScoreFile: ") << 0;
    // The first difference is CR (13) against LF (10), so the left side is greater.
    QTest::newRow("different") << Bytes("ScoreFile\r\n") << Bytes("ScoreFile\n\n") << 1;
    QTest::newRow("prefix first") << Bytes("abc") << Bytes("abcd") << -1;
    // These are the full-width A and a. Their second bytes, 0x60 and 0x81, must be compared as
    // unsigned: as signed chars 0x81 would be negative and the order would turn round.
    QTest::newRow("non-ascii not folded") << Bytes("\x82\x60") << Bytes("\x82\x81") << -1;
    QTest::newRow("device names") << Bytes("/dev/ttyusb0") << Bytes("/dev/ttyUSB0") << 0;
}

void TestStrings::compareText()
{
    QFETCH(Bytes, a);
    QFETCH(Bytes, b);
    QFETCH(int, sign);
    int r = CompareText(a, b);
    // Reduces the result to -1, 0 or 1, since only its sign is part of the rule and not its size.
    QCOMPARE((r > 0) - (r < 0), sign);
}

void TestStrings::ansiPos_data()
{
    QTest::addColumn<Bytes>("sub");
    QTest::addColumn<Bytes>("s");
    QTest::addColumn<int>("pos");
    // Positions count from one, which leaves zero free to mean not found. An empty search text
    // also gives zero.
    QTest::newRow("found") << Bytes("ID") << Bytes("GAMEID") << 5;
    QTest::newRow("first") << Bytes("ID") << Bytes("IDID") << 1;
    QTest::newRow("absent") << Bytes("ID") << Bytes("SCORE") << 0;
    QTest::newRow("empty sub") << Bytes("") << Bytes("abc") << 0;
    // 0x83 0x49 is a katakana whose trail byte is 'I': no match may start there.
    QTest::newRow("not on a trail byte") << Bytes("ID") << Bytes("\x83" "ID") << 0;
    // Positions count bytes, not characters: the katakana takes 1 and 2, so the match is at 3.
    QTest::newRow("after a double-byte character") << Bytes("ID") << Bytes("\x83\x41" "ID") << 3;
    QTest::newRow("title tag") << Bytes("</TITLE>") << Bytes("<TITLE>x</TITLE>") << 9;
}

void TestStrings::ansiPos()
{
    QFETCH(Bytes, sub);
    QFETCH(Bytes, s);
    QFETCH(int, pos);
    QCOMPARE(AnsiPos(sub, s), pos);
}

void TestStrings::ansiUpperCase_data()
{
    QTest::addColumn<Bytes>("in");
    QTest::addColumn<Bytes>("out");
    QTest::newRow("ascii") << Bytes("GameName") << Bytes("GAMENAME");
    // The first a is the trail byte of 0x83 and must stay, or the character would become another
    // one; the b after it is a letter of its own. The literal is split so that the a isn't read as
    // part of the hex escape.
    QTest::newRow("trail byte untouched") << Bytes("\x83" "a" "b") << Bytes("\x83" "aB");
    QTest::newRow("full-width untouched") << Bytes("\x82\x81") << Bytes("\x82\x81");
    QTest::newRow("digits and marks") << Bytes("a-1.scr") << Bytes("A-1.SCR");
}

void TestStrings::ansiUpperCase()
{
    QFETCH(Bytes, in);
    QFETCH(Bytes, out);
    QCOMPARE(AnsiUpperCase(in), out);
}

void TestStrings::extractFileExt_data()
{
    QTest::addColumn<Bytes>("name");
    QTest::addColumn<Bytes>("ext");
    QTest::newRow("plain") << Bytes("GAME.SCR") << Bytes(".SCR");
    QTest::newRow("last dot") << Bytes("A.SCR.BAK") << Bytes(".BAK");
    QTest::newRow("none") << Bytes("README") << Bytes("");
    QTest::newRow("dot alone") << Bytes(".SCR") << Bytes(".SCR");
    // A backslash or colon ends the search for a dot, so a dot in a folder name is not taken for
    // an extension.
    QTest::newRow("backslash after dot") << Bytes("a.b\\c") << Bytes("");
    QTest::newRow("colon after dot") << Bytes("a.b:c") << Bytes("");
    // The blank stays in the result, so a plain comparison with ".SCR" would not match this name.
    QTest::newRow("trailing space kept") << Bytes("A.SCR ") << Bytes(".SCR ");
    // 0x83 0x5C is a katakana whose trail byte is a backslash.
    QTest::newRow("trail backslash is no delimiter") << Bytes("a.\x83\x5C") << Bytes(".\x83\x5C");
}

void TestStrings::extractFileExt()
{
    QFETCH(Bytes, name);
    QFETCH(Bytes, ext);
    QCOMPARE(ExtractFileExt(name), ext);
}

void TestStrings::changeFileExt_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("result");
    // Bare literals are stored as QString by QTest's stream operator, which suits these columns;
    // byte columns need Bytes spelled out.
    QTest::newRow("no extension") << "/opt/pelnor/pelnor" << "/opt/pelnor/pelnor.INI";
    QTest::newRow("extension") << "/x/Pelnor.exe" << "/x/Pelnor.INI";
    // The slash bounds the search: the dot in app.d belongs to the folder, so the extension is
    // appended instead of cutting the path there.
    QTest::newRow("dot in folder only") << "/opt/app.d/pelnor" << "/opt/app.d/pelnor.INI";
}

void TestStrings::changeFileExt()
{
    QFETCH(QString, path);
    QFETCH(QString, result);
    QCOMPARE(ChangeFileExt(path, ".INI"), result);
}

void TestStrings::loadLines_data()
{
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<QList<QByteArray>>("lines");
    // A line end closes a line and doesn't open a new one, so the last CR LF adds no empty line.
    QTest::newRow("CR LF") << Bytes("a\r\nb\r\n") << QList<QByteArray>{"a", "b"};
    QTest::newRow("mixed ends") << Bytes("a\rb\nc\r\nd") << QList<QByteArray>{"a", "b", "c", "d"};
    // Only CR followed by LF is one end. Here LF closes "a" and CR closes an empty line.
    QTest::newRow("LF CR is two ends") << Bytes("a\n\rb") << QList<QByteArray>{"a", "", "b"};
    // The length of 8 is given because a literal would otherwise stop at its zero byte. Reading
    // stops there too: the unfinished "b" is kept as a line and the "c" is dropped.
    QTest::newRow("stops at zero") << Bytes("a\r\nb\0c\r\n", 8) << QList<QByteArray>{"a", "b"};
    QTest::newRow("empty") << Bytes("") << QList<QByteArray>{};
    QTest::newRow("blank lines kept") << Bytes("\r\n\r\nx") << QList<QByteArray>{"", "", "x"};
    QTest::newRow("fill bytes stay") << Bytes("x\r\n\x1A\x1A") << QList<QByteArray>{"x", "\x1A\x1A"};
}

void TestStrings::loadLines()
{
    QFETCH(Bytes, data);
    QFETCH(QList<QByteArray>, lines);
    QCOMPARE(LoadLinesFromBytes(data), lines);
}

void TestStrings::commaText_data()
{
    QTest::addColumn<Bytes>("text");
    QTest::addColumn<QList<QByteArray>>("items");
    QTest::newRow("plain") << Bytes("ID,GameName,Score,Code")
                           << QList<QByteArray>{"ID", "GameName", "Score", "Code"};
    QTest::newRow("blanks around commas") << Bytes("  a , b ,c") << QList<QByteArray>{"a", "b", "c"};
    // Outside quotes a blank separates items just as a comma does, so a value with blanks in it
    // has to be quoted to stay whole.
    QTest::newRow("blank separates") << Bytes("GAME NAME,x") << QList<QByteArray>{"GAME", "NAME", "x"};
    QTest::newRow("quoted with commas") << Bytes("12,\"Puzzle, the game\",980")
                                        << QList<QByteArray>{"12", "Puzzle, the game", "980"};
    // Inside quotes, two quote marks stand for one, and the outer pair is removed.
    QTest::newRow("doubled quote") << Bytes("\"say \"\"hi\"\"\"") << QList<QByteArray>{"say \"hi\""};
    QTest::newRow("empty between commas") << Bytes("a,,b") << QList<QByteArray>{"a", "", "b"};
    QTest::newRow("blank-only between commas") << Bytes("a, ,b") << QList<QByteArray>{"a", "", "b"};
    // A comma at the end adds no empty item, though one at the start does, as the next row shows.
    // A row whose last field is empty thus comes out one item short.
    QTest::newRow("trailing comma gives none") << Bytes("a,b,") << QList<QByteArray>{"a", "b"};
    QTest::newRow("leading comma") << Bytes(",a") << QList<QByteArray>{"", "a"};
    QTest::newRow("unclosed quote runs to end") << Bytes("\"abc") << QList<QByteArray>{"abc"};
    // The closing quote ends the item, and the text right behind it starts a new one without any
    // separator.
    QTest::newRow("text after closing quote") << Bytes("\"ab\"cd,e") << QList<QByteArray>{"ab", "cd", "e"};
    QTest::newRow("empty") << Bytes("") << QList<QByteArray>{};
    QTest::newRow("control bytes are blanks") << Bytes("a\x1A" "b") << QList<QByteArray>{"a", "b"};
    // The blank test must not treat 0x83 as a negative char, or it would count as a control byte
    // and split the character.
    QTest::newRow("double-byte kept") << Bytes("\x83\x65,\x83\x58") << QList<QByteArray>{"\x83\x65", "\x83\x58"};
}

void TestStrings::commaText()
{
    QFETCH(Bytes, text);
    QFETCH(QList<QByteArray>, items);
    QCOMPARE(SplitCommaText(text), items);
}

void TestStrings::getValue_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<Bytes>("name");
    QTest::addColumn<Bytes>("value");
    // The first and last lines have no equals sign and must be passed over without matching.
    const QList<QByteArray> lines{"ScoreFile: Puzzle", "id=7", "ID=8", "SCORE =5", "CODE=a=b", "x"};
    QTest::newRow("case-insensitive, first wins") << lines << Bytes("ID") << Bytes("7");
    // The name in "SCORE =5" includes the blank before the equals sign, so it isn't SCORE. An
    // unmatched name gives empty bytes, which can't be told from an empty value.
    QTest::newRow("name not trimmed") << lines << Bytes("SCORE") << Bytes("");
    QTest::newRow("after the first equals") << lines << Bytes("code") << Bytes("a=b");
    QTest::newRow("absent") << lines << Bytes("NAME") << Bytes("");
    QTest::newRow("value not trimmed") << QList<QByteArray>{"ID=7 "} << Bytes("ID") << Bytes("7 ");
}

void TestStrings::getValue()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(Bytes, name);
    QFETCH(Bytes, value);
    QCOMPARE(GetValue(lines, name), value);
}

// Runs the slots without creating an application object, so none of them may rely on one or on an
// event loop. The moc file is included below because the Q_OBJECT class is defined in a source
// file, not a header.
QTEST_APPLESS_MAIN(TestStrings)
#include "tst_strings.moc"
