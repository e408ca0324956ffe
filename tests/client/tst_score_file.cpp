// Reading score files: the format test on the signature bytes, the score
// text's lines, both parsers, the last block's fill, and the sample files
// the handheld simulator serves.
#include "link/ScoreFile.h"
#include "platform/text/ShiftJis.h"

#include <QFile>
#include <QTest>

using Bytes = QByteArray;
// Checks how a received score file becomes a TScoreFile, from the raw bytes to the four fields.
// The static helpers build input as it comes off the link: a zero-filled header, the text, then
// fill up to a whole block. ScoreFormatOf and ScoreLines are tested on their own first; the parser
// tests then go through checkRecord, which runs ReadScoreFile on a record with stale contents, so
// a field that is not reset shows up. The last test does the same with sample files from disk.
Q_DECLARE_METATYPE(TScoreFormat)
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace QTest {
// QCOMPARE calls this to print the two values when they differ. QTest frees the text with
// delete[], so it has to come from qstrdup and not be a plain literal.
template <> char *toString(const TScoreFormat &format)
{
    switch (format) {
    case TScoreFormat::Table: return qstrdup("Table");
    case TScoreFormat::Values: return qstrdup("Values");
    case TScoreFormat::Unknown: return qstrdup("Unknown");
    }
    // Reached only by a value outside the three enumerators. Without a default label the compiler
    // can warn when an enumerator is added and not handled above.
    return qstrdup("?");
}
} // namespace QTest

// Spelled as bytes and not through Sjis(), so that resetValues can check the reset name both with
// and without the conversion.
static const Bytes kUnknownName("\x95\x73\x96\xbe"); // 不明

// A header block as the handheld writes it: a title, then zero bytes, which
// must not cut the text that follows.
static Bytes Header()
{
    // The title takes 13 bytes and zeros fill the rest, 115 of them for a header of 128. Row names
    // below such as "139 bytes" count on that size.
    Bytes h("WWSCORE1 TEST");
    h.append(kScoreHeaderSize - h.size(), '\0');
    return h;
}

// The bytes as XMODEM delivers them: filled up to whole 128-byte blocks.
static Bytes Padded(Bytes data)
{
    // Data that already ends on a block boundary gets no fill, and empty data stays empty. 139
    // bytes get 117 bytes of fill and become 256.
    if (data.size() % 128 != 0)
        data.append(128 - data.size() % 128, '\x1A');
    return data;
}

static Bytes Sjis(const char *utf8)
{
    return QStringToSjis(QString::fromUtf8(utf8));
}

// A record holding something else, so that a field the file leaves alone
// shows whether it was reset.
static TScoreFile Stale()
{
    // No expected record below uses 99 or "stale", so a leftover value cannot pass for a parsed
    // one.
    TScoreFile f;
    f.ID = 99;
    f.GameName = "stale";
    f.Score = 99;
    f.Code = "stale";
    return f;
}

class TestScoreFile : public QObject {
    Q_OBJECT
private slots:
    void resetValues();

    void formatOf_data();
    void formatOf();
    void scoreLines_data();
    void scoreLines();

    void tableFormat_data();
    void tableFormat();
    void valueFormat_data();
    void valueFormat();
    void fillBytes_data();
    void fillBytes();
    void unknownFormatKeepsResetValues();

    void samples_data();
    void samples();

private:
    // These two are plain private functions and not slots; as slots QTest would run them as tests.
    static void addRecordColumns();
    static void checkRecord(const Bytes &received, TScoreFormat format);
};

void TestScoreFile::resetValues()
{
    TScoreFile f = Stale();
    ResetScoreFile(f);
    QCOMPARE(f.ID, 0);
    QCOMPARE(f.GameName, Sjis("不明"));
    QCOMPARE(f.GameName, kUnknownName);
    QCOMPARE(f.Score, 0);
    QVERIFY(f.Code.isEmpty());
}

void TestScoreFile::formatOf_data()
{
    QTest::addColumn<Bytes>("received");
    QTest::addColumn<TScoreFormat>("format");
    const Bytes h = Header();
    QTest::newRow("nothing") << Bytes() << TScoreFormat::Unknown;
    // Input shorter than the header must be answered without reading past its end.
    QTest::newRow("part of the header") << h.left(100) << TScoreFormat::Unknown;
    QTest::newRow("one block") << h << TScoreFormat::Unknown;
    QTest::newRow("one block of fill after the header")
        << Bytes(h + Bytes(128, '\x1A')) << TScoreFormat::Unknown;
    // The signature is 11 bytes, so 128 + 11 = 139 is the shortest file that can be recognised;
    // this one lacks the last byte.
    QTest::newRow("138 bytes, table signature short of LF")
        << Bytes(h + "ScoreFile\r") << TScoreFormat::Unknown;
    QTest::newRow("139 bytes, table signature") << Bytes(h + "ScoreFile\r\n") << TScoreFormat::Table;
    QTest::newRow("table") << Bytes(h + "ScoreFile\r\nx\r\nID\r\n1\r\n") << TScoreFormat::Table;
    QTest::newRow("table, upper case") << Bytes(h + "SCOREFILE\r\n") << TScoreFormat::Table;
    QTest::newRow("table, lower case") << Bytes(h + "scorefile\r\n") << TScoreFormat::Table;
    QTest::newRow("table, then fill") << Padded(h + "ScoreFile\r\n") << TScoreFormat::Table;
    // The signature needs CR and LF both, although the lines after it may end in LF alone, as the
    // last row of tableFormat_data shows.
    QTest::newRow("table, LF alone") << Bytes(h + "ScoreFile\nx\nID\n1\n") << TScoreFormat::Unknown;
    QTest::newRow("table, CR alone") << Bytes(h + "ScoreFile\rx\rID\r1\r") << TScoreFormat::Unknown;
    QTest::newRow("key=value") << Bytes(h + "ScoreFile: Game\r\n") << TScoreFormat::Values;
    // "ScoreFile: " with its colon and blank is also 11 bytes long, so both formats are told apart
    // within the same 139 bytes.
    QTest::newRow("key=value, 139 bytes") << Bytes(h + "ScoreFile: ") << TScoreFormat::Values;
    QTest::newRow("key=value, upper case") << Bytes(h + "SCOREFILE: G\r\n") << TScoreFormat::Values;
    QTest::newRow("key=value, lower case") << Bytes(h + "scorefile: g\r\n") << TScoreFormat::Values;
    QTest::newRow("key=value, no blank after the colon")
        << Bytes(h + "ScoreFile:Game\r\n") << TScoreFormat::Unknown;
    QTest::newRow("key=value, tab for the blank")
        << Bytes(h + "ScoreFile:\tGame\r\n") << TScoreFormat::Unknown;
    QTest::newRow("misspelt") << Bytes(h + "ScoreFlie\r\nx\r\n") << TScoreFormat::Unknown;
    // The signature is compared at a fixed offset and not searched for, so one byte in front of it
    // is enough to miss it.
    QTest::newRow("leading blank") << Bytes(h + " ScoreFile\r\n") << TScoreFormat::Unknown;
    // Fill makes this exactly one block, so nothing at all stands at offset 128.
    QTest::newRow("signature at offset 0, not 128")
        << Padded("ScoreFile\r\nx\r\nID\r\n1\r\n") << TScoreFormat::Unknown;
}

void TestScoreFile::formatOf()
{
    QFETCH(Bytes, received);
    QFETCH(TScoreFormat, format);
    QCOMPARE(ScoreFormatOf(received), format);
}

void TestScoreFile::scoreLines_data()
{
    QTest::addColumn<Bytes>("received");
    QTest::addColumn<QList<QByteArray>>("lines");
    const Bytes h = Header();
    using L = QList<QByteArray>;
    QTest::newRow("nothing") << Bytes() << L{};
    QTest::newRow("one block") << h << L{};
    QTest::newRow("lines start at 128") << Bytes(h + "A\r\nB") << L{"A", "B"};
    // The fill after the last line end is dropped and does not become a third line.
    QTest::newRow("fill after a line end") << Padded(h + "A\r\nB\r\n") << L{"A", "B"};
    QTest::newRow("fill after a last line without end") << Padded(h + "A\r\nB") << L{"A", "B"};
    QTest::newRow("a block of fill alone") << Bytes(h + Bytes(128, '\x1A')) << L{};
    // Only the run of 0x1A at the very end counts as fill. The literal is split because \x1AB
    // would be read as one longer hexadecimal escape.
    QTest::newRow("0x1A inside the text stays")
        << Padded(h + "A\x1A" "B\r\n\x1A\r\nC") << L{"A\x1A" "B", "\x1A", "C"};
    // The data ends in B, so the two 0x1A before it are text and stay.
    QTest::newRow("fill, then a last byte that is not") << Bytes(h + "A\x1A\x1A" "B") << L{"A\x1A\x1A" "B"};
    // The zero byte is appended as a Bytes of its own because a C string would end there. The C
    // behind it is lost, while the zeros of the header cut nothing since the text starts after
    // them.
    QTest::newRow("zero byte ends the text") << Padded(h + "A\r\nB" + Bytes(1, '\0') + "C\r\n") << L{"A", "B"};
    QTest::newRow("header only, zero-filled, then text")
        << Bytes(h + "X") << L{"X"};
}

void TestScoreFile::scoreLines()
{
    QFETCH(Bytes, received);
    QFETCH(QList<QByteArray>, lines);
    QCOMPARE(ScoreLines(received), lines);
}

// The expected record; each table puts its input columns before these.
void TestScoreFile::addRecordColumns()
{
    // Values are streamed into a row in the order the columns were added, so each row gives ID,
    // name, score and code in this order.
    QTest::addColumn<int>("id");
    QTest::addColumn<Bytes>("gameName");
    QTest::addColumn<int>("score");
    QTest::addColumn<Bytes>("code");
}

// Reads header + text through the whole path and compares the record.
void TestScoreFile::checkRecord(const Bytes &received, TScoreFormat format)
{
    // QFETCH reads from the row that is running, so it works in a helper too. A failed comparison
    // returns from this helper only and not from the slot, which is why the callers have nothing
    // left to do after it.
    QFETCH(int, id);
    QFETCH(Bytes, gameName);
    QFETCH(int, score);
    QFETCH(Bytes, code);
    TScoreFile f = Stale();
    QCOMPARE(ReadScoreFile(received, f), format);
    QCOMPARE(f.ID, id);
    QCOMPARE(f.GameName, gameName);
    QCOMPARE(f.Score, score);
    QCOMPARE(f.Code, code);
}

void TestScoreFile::tableFormat_data()
{
    QTest::addColumn<Bytes>("text");
    addRecordColumns();
    // The signature line and a line that is not read; the third line then holds the column names
    // and the fourth the values.
    const Bytes top("ScoreFile\r\nfree line\r\n");
    const Bytes u = kUnknownName;
    QTest::newRow("four columns")
        << Bytes(top + "ID,GameName,Score,Code\r\n12,Puzzle,980,AB12\r\n") << 12 << Bytes("Puzzle") << 980 << Bytes("AB12");
    QTest::newRow("lower and mixed case names")
        << Bytes(top + "id,gamename,Score,cOdE\r\n12,Puzzle,980,AB12\r\n") << 12 << Bytes("Puzzle") << 980 << Bytes("AB12");
    QTest::newRow("HISCORE is the score")
        << Bytes(top + "ID,HISCORE\r\n4,700\r\n") << 4 << u << 700 << Bytes();
    QTest::newRow("GAMEID is the ID")
        << Bytes(top + "GAMEID,Score\r\n5,10\r\n") << 5 << u << 10 << Bytes();
    // The name is matched by a part of it: HIDDENKEY contains ID, and that is tested before KEY.
    // As the later of two ID columns it also replaces the 4 with 77.
    QTest::newRow("HIDDENKEY is the ID, not the code")
        << Bytes(top + "ID,HIDDENKEY\r\n4,77\r\n") << 77 << u << 0 << Bytes();
    // SCORE is tested before CODE, so a name containing both is a score.
    QTest::newRow("SCORECODE is the score, not the code")
        << Bytes(top + "ID,SCORECODE\r\n4,77\r\n") << 4 << u << 77 << Bytes();
    QTest::newRow("VALID is the ID")
        << Bytes(top + "ID,VALID\r\n4,0\r\n") << 0 << u << 0 << Bytes();
    QTest::newRow("LABEL, POINT, KEY")
        << Bytes(top + "ID,LABEL,POINT,KEY\r\n1,Lbl,2,K\r\n") << 1 << Bytes("Lbl") << 2 << Bytes("K");
    // ID takes 2 and then 4, the score takes 1 and then 3: each later column overwrites the
    // earlier one.
    QTest::newRow("the rightmost column of a field wins")
        << Bytes(top + "Score,ID,Points,GameID\r\n1,2,3,4\r\n") << 4 << u << 3 << Bytes();
    QTest::newRow("other columns ignored")
        << Bytes(top + "ID,Comment,Score\r\n1,hello,2\r\n") << 1 << u << 2 << Bytes();
    // A blank separates names as a comma does, giving GAME, NAME, ID and Score against Tetra, 3
    // and 500. ID therefore gets 500 and Score gets nothing, and neither GAME nor NAME alone sets
    // the game's name.
    QTest::newRow("GAME NAME splits in two and shifts the pairing")
        << Bytes(top + "GAME NAME,ID,Score\r\nTetra,3,500\r\n") << 500 << u << 0 << Bytes();
    QTest::newRow("quoted values with commas and blanks")
        << Bytes(top + "GAMEID,GameName,HiScore,Code\r\n21,\"Tetra, Deluxe Edition\",45000,\"K,1 2\"\r\n")
        << 21 << Bytes("Tetra, Deluxe Edition") << 45000 << Bytes("K,1 2");
    QTest::newRow("doubled quotes inside quotes")
        << Bytes(top + "ID,GameName\r\n1,\"say \"\"hi\"\"\"\r\n") << 1 << Bytes("say \"hi\"") << 0 << Bytes();
    // The values become Two, Words and 8. ID is paired with Words, which is not a number and gives
    // 0, and the 8 has no column left.
    QTest::newRow("unquoted value with a blank splits")
        << Bytes(top + "GameName,ID\r\nTwo Words,8\r\n") << 0 << Bytes("Two") << 0 << Bytes();
    QTest::newRow("Shift-JIS name unchanged")
        << Bytes(top + "ID,GameName\r\n1," + Sjis("パズル") + "\r\n") << 1 << Sjis("パズル") << 0 << Bytes();
    QTest::newRow("more names than values")
        << Bytes(top + "ID,GameName,Score,Code\r\n12,Puzzle,980\r\n") << 12 << Bytes("Puzzle") << 980 << Bytes();
    // The fourth line exists but is empty, so the game name stays 不明 and does not turn into an
    // empty string.
    QTest::newRow("no values at all")
        << Bytes(top + "ID,GameName,Score,Code\r\n\r\n") << 0 << u << 0 << Bytes();
    QTest::newRow("more values than names")
        << Bytes(top + "ID,Score\r\n1,2,3,4\r\n") << 1 << u << 2 << Bytes();
    QTest::newRow("no name column keeps 不明")
        << Bytes(top + "ID,Score,Code\r\n1,2,C\r\n") << 1 << u << 2 << Bytes("C");
    QTest::newRow("three lines keep the reset values")
        << Bytes(top + "ID,GameName,Score,Code\r\n") << 0 << u << 0 << Bytes();
    QTest::newRow("last line without a line end")
        << Bytes(top + "ID,Code\r\n6,XY") << 6 << u << 0 << Bytes("XY");
    QTest::newRow("lines after the values ignored")
        << Bytes(top + "ID\r\n1\r\nID\r\n2\r\n") << 1 << u << 0 << Bytes();
    // A number has to be valid as a whole: 98x gives 0, not 98.
    QTest::newRow("score not a number")
        << Bytes(top + "ID,Score\r\n1,98x\r\n") << 1 << u << 0 << Bytes();
    QTest::newRow("negative ID")
        << Bytes(top + "ID,Score\r\n-3,5\r\n") << -3 << u << 5 << Bytes();
    QTest::newRow("LF line ends after the signature")
        << Bytes("ScoreFile\r\nfree\nID\n7\n") << 7 << u << 0 << Bytes();
}

void TestScoreFile::tableFormat()
{
    QFETCH(Bytes, text);
    checkRecord(Header() + text, TScoreFormat::Table);
}

void TestScoreFile::valueFormat_data()
{
    QTest::addColumn<Bytes>("text");
    addRecordColumns();
    QTest::newRow("all four")
        << Bytes("ScoreFile: Racer\r\nID=7\r\nSCORE=123450\r\nCODE=Z9Y8X7\r\n") << 7 << Bytes("Racer") << 123450 << Bytes("Z9Y8X7");
    QTest::newRow("Shift-JIS game name")
        << Bytes("ScoreFile: " + Sjis("スピードレーサー") + "\r\nID=7\r\n") << 7 << Sjis("スピードレーサー") << 0 << Bytes();
    // The name is whatever follows the signature, even nothing, so it replaces the reset name 不明
    // with an empty one.
    QTest::newRow("signature alone: empty name, not 不明")
        << Bytes("ScoreFile: \r\nID=1\r\n") << 1 << Bytes() << 0 << Bytes();
    QTest::newRow("signature alone, nothing else")
        << Bytes("ScoreFile: ") << 0 << Bytes() << 0 << Bytes();
    // Of the three blanks after the colon the first belongs to the signature; the other two and
    // the trailing one are part of the name.
    QTest::newRow("name keeps its further blanks")
        << Bytes("ScoreFile:   Two \r\n") << 0 << Bytes("  Two ") << 0 << Bytes();
    QTest::newRow("upper-case signature")
        << Bytes("SCOREFILE: G\r\nID=2\r\n") << 2 << Bytes("G") << 0 << Bytes();
    QTest::newRow("lower-case keys")
        << Bytes("ScoreFile: g\r\nid=7\r\nscore=5\r\ncode=c\r\n") << 7 << Bytes("g") << 5 << Bytes("c");
    QTest::newRow("blank before the equals sign: not found")
        << Bytes("ScoreFile: g\r\nID =7\r\n") << 0 << Bytes("g") << 0 << Bytes();
    // Blanks are accepted before a number but not after it, so "7 " gives 0 while " 7" in the next
    // row gives 7.
    QTest::newRow("blank after the ID value: 0")
        << Bytes("ScoreFile: g\r\nID=7 \r\nSCORE=5\r\n") << 0 << Bytes("g") << 5 << Bytes();
    QTest::newRow("blank before the ID value is allowed")
        << Bytes("ScoreFile: g\r\nID= 7\r\n") << 7 << Bytes("g") << 0 << Bytes();
    // Everything after the first equals sign is the code: further equals signs, quotes and outer
    // blanks are kept.
    QTest::newRow("code taken unchanged")
        << Bytes("ScoreFile: g\r\nCODE= a=b, \"c\" \r\n") << 0 << Bytes("g") << 0 << Bytes(" a=b, \"c\" ");
    // Here the first line with a key wins, the reverse of the table format, where the rightmost
    // column does.
    QTest::newRow("the first line of a name counts")
        << Bytes("ScoreFile: g\r\nID=7\r\nID=8\r\nCODE=x\r\nCODE=y\r\n") << 7 << Bytes("g") << 0 << Bytes("x");
    // NAME= is no key of this format; the game name comes from the signature line alone.
    QTest::newRow("any order, other lines ignored")
        << Bytes("ScoreFile: g\r\nCODE=c\r\nNAME=n\r\nSCORE=3\r\nfree text\r\nID=1\r\n") << 1 << Bytes("g") << 3 << Bytes("c");
    QTest::newRow("nothing but the name")
        << Bytes("ScoreFile: g\r\n") << 0 << Bytes("g") << 0 << Bytes();
    QTest::newRow("score not a number")
        << Bytes("ScoreFile: g\r\nID=1\r\nSCORE=12a\r\n") << 1 << Bytes("g") << 0 << Bytes();
    // A dollar sign marks a hexadecimal number: $1F is 16 + 15 = 31.
    QTest::newRow("hexadecimal after a dollar sign")
        << Bytes("ScoreFile: g\r\nID=$1F\r\n") << 31 << Bytes("g") << 0 << Bytes();
    // 2147483648 is one more than a signed 32-bit number can hold; it gives 0 and does not wrap to
    // a negative ID.
    QTest::newRow("ID beyond 32 bits")
        << Bytes("ScoreFile: g\r\nID=2147483648\r\n") << 0 << Bytes("g") << 0 << Bytes();
    // A written zero gives the same ID as a missing or malformed one, so the record cannot tell
    // them apart.
    QTest::newRow("zero ID")
        << Bytes("ScoreFile: g\r\nID=0\r\nSCORE=10\r\n") << 0 << Bytes("g") << 10 << Bytes();
    QTest::newRow("LF line ends after the signature")
        << Bytes("ScoreFile: g\nID=4\nCODE=k") << 4 << Bytes("g") << 0 << Bytes("k");
}

void TestScoreFile::valueFormat()
{
    QFETCH(Bytes, text);
    checkRecord(Header() + text, TScoreFormat::Values);
}

// The last block's fill never reaches a value, whether or not the last line
// has a line end. The signature bytes are still the raw ones.
void TestScoreFile::fillBytes_data()
{
    QTest::addColumn<Bytes>("text");
    addRecordColumns();
    QTest::addColumn<TScoreFormat>("format");
    const Bytes u = kUnknownName;
    QTest::newRow("key=value, code last, no line end")
        << Bytes("ScoreFile: g\r\nID=7\r\nCode=AB12") << 7 << Bytes("g") << 0 << Bytes("AB12") << TScoreFormat::Values;
    // With the fill still attached the ID would read as 7 followed by 0x1A, which is not a number
    // and would give 0.
    QTest::newRow("key=value, ID last, no line end")
        << Bytes("ScoreFile: g\r\nCODE=c\r\nID=7") << 7 << Bytes("g") << 0 << Bytes("c") << TScoreFormat::Values;
    QTest::newRow("key=value, name line alone, no line end")
        << Bytes("ScoreFile: Solo") << 0 << Bytes("Solo") << 0 << Bytes() << TScoreFormat::Values;
    QTest::newRow("key=value, with a line end")
        << Bytes("ScoreFile: g\r\nID=7\r\nCode=AB12\r\n") << 7 << Bytes("g") << 0 << Bytes("AB12") << TScoreFormat::Values;
    QTest::newRow("table, values last, no line end")
        << Bytes("ScoreFile\r\nx\r\nID,Score,Code\r\n12,980,AB12") << 12 << u << 980 << Bytes("AB12") << TScoreFormat::Table;
    // The closing quote is the last byte of the text, so the fill would otherwise follow directly
    // on it.
    QTest::newRow("table, quoted code last, no line end")
        << Bytes("ScoreFile\r\nx\r\nID,Code\r\n12,\"AB 12\"") << 12 << u << 0 << Bytes("AB 12") << TScoreFormat::Table;
    QTest::newRow("table, three lines")
        << Bytes("ScoreFile\r\nx\r\nID,Score,Code\r\n") << 0 << u << 0 << Bytes() << TScoreFormat::Table;
}

void TestScoreFile::fillBytes()
{
    QFETCH(Bytes, text);
    QFETCH(TScoreFormat, format);
    const Bytes received = Padded(Header() + text);
    // Guards the rows themselves: a text that happened to fill its last block would get no fill
    // and the row would prove nothing.
    QVERIFY(received.endsWith('\x1A'));
    checkRecord(received, format);
}

void TestScoreFile::unknownFormatKeepsResetValues()
{
    // The record starts out stale, so this shows that ReadScoreFile resets it even when it
    // recognises no format.
    TScoreFile f = Stale();
    QCOMPARE(ReadScoreFile(Padded(Header() + "ScoreFlie\r\nx\r\nID,Score\r\n9,1\r\n"), f),
             TScoreFormat::Unknown);
    QCOMPARE(f.ID, 0);
    QCOMPARE(f.GameName, kUnknownName);
    QCOMPARE(f.Score, 0);
    QVERIFY(f.Code.isEmpty());
}

void TestScoreFile::samples_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<TScoreFormat>("format");
    addRecordColumns();
    const Bytes u = kUnknownName;
    QTest::newRow("PUZZLE.SCR") << "PUZZLE.SCR" << TScoreFormat::Table << 12 << Bytes("Puzzle") << 980 << Bytes("AB12");
    QTest::newRow("QUOTES.SCR") << "QUOTES.SCR" << TScoreFormat::Table << 21 << Bytes("Tetra, Deluxe Edition") << 45000 << Bytes("K,1 2");
    QTest::newRow("RACER.SCR") << "RACER.SCR" << TScoreFormat::Values << 7 << Sjis("スピードレーサー") << 123450 << Bytes("Z9Y8X7");
    QTest::newRow("lower.scr") << "lower.scr" << TScoreFormat::Values << 3 << Bytes("Lower Case") << 50 << Bytes("lc");
    QTest::newRow("BIG.SCR") << "BIG.SCR" << TScoreFormat::Values << 5 << Bytes("Marathon") << 99999 << Bytes("LONG");
    QTest::newRow("ZERO.SCR") << "ZERO.SCR" << TScoreFormat::Values << 0 << Bytes("No Game") << 10 << Bytes("Z");
    QTest::newRow("BROKEN.SCR") << "BROKEN.SCR" << TScoreFormat::Unknown << 0 << u << 0 << Bytes();
    QTest::newRow("README.TXT") << "README.TXT" << TScoreFormat::Unknown << 0 << u << 0 << Bytes();
}

void TestScoreFile::samples()
{
    QFETCH(QString, file);
    QFETCH(TScoreFormat, format);
    // PELNOR_SAMPLE_RAM0 has to be a string literal, since it is joined to the slash at compile
    // time.
    QFile in(QStringLiteral(PELNOR_SAMPLE_RAM0 "/") + file);
    QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(in.errorString()));
    // The files on disk are not filled to whole blocks, so the fill that a transfer adds is put on
    // here.
    const Bytes received = Padded(in.readAll());
    // XMODEM numbers its blocks in one byte, starting at 1. More than 255 * 128 = 32640 bytes need
    // a 256th block, whose number is 0 again; a smaller sample would no longer cover that when it
    // is served.
    if (file == "BIG.SCR")
        QVERIFY(received.size() > 255 * 128); // block numbers wrap on the way
    checkRecord(received, format);
}

QTEST_GUILESS_MAIN(TestScoreFile)
#include "tst_score_file.moc"
