// The score file readers: the signature, the table and key=value formats,
// and the game, score and code they carry (see ScoreFile.h).
#include "link/ScoreFile.h"

#include "platform/text/SysUtils.h"

static const AnsiString kTableSignature = "ScoreFile\r\n";
static const AnsiString kValuesSignature = "ScoreFile: ";
static constexpr qsizetype kSignatureSize = 11;

void ResetScoreFile(TScoreFile &f)
{
    f.ID = 0;
    f.GameName = AnsiString("\x95\x73\x96\xbe"); // 不明
    f.Score = 0;
    f.Code.clear();
}

TScoreFormat ScoreFormatOf(const AnsiString &received)
{
    if (received.size() < kScoreHeaderSize + kSignatureSize)
        return TScoreFormat::Unknown;
    const AnsiString signature = received.mid(kScoreHeaderSize, kSignatureSize);
    if (CompareText(kTableSignature, signature) == 0)
        return TScoreFormat::Table;
    if (CompareText(kValuesSignature, signature) == 0)
        return TScoreFormat::Values;
    return TScoreFormat::Unknown;
}

TStringList ScoreLines(const AnsiString &received)
{
    // The handheld fills its last block with 0x1A; left in, it would stick to
    // a last line that has no line end (a code, an ID that no longer reads
    // as a number).
    qsizetype end = received.size();
    while (end > kScoreHeaderSize && received[end - 1] == '\x1A')
        --end;
    if (end <= kScoreHeaderSize)
        return {};
    return LoadLinesFromBytes(received.mid(kScoreHeaderSize, end - kScoreHeaderSize));
}

static bool Has(const AnsiString &name, const char *part)
{
    return AnsiPos(part, name) > 0;
}

// One column: the order of the tests matters, since they look for parts of
// the name (GAMEID and HIDDENKEY are ID columns, SCORECODE a score).
static void ReadColumn(const AnsiString &name, const AnsiString &value, TScoreFile &f)
{
    if (Has(name, "ID"))
        f.ID = StrToIntDef(value, 0);
    else if (Has(name, "GAMENAME") || Has(name, "LABEL"))
        f.GameName = value;
    else if (Has(name, "SCORE") || Has(name, "POINT"))
        f.Score = StrToIntDef(value, 0);
    else if (Has(name, "CODE") || Has(name, "KEY"))
        f.Code = value;
}

void ParseScoreTableLines(const TStringList &lines, TScoreFile &f)
{
    if (lines.size() < 4)
        return;
    TStringList names = SplitCommaText(lines[2]);
    const TStringList values = SplitCommaText(lines[3]);
    if (names.size() > values.size())
        names.resize(values.size());
    for (qsizetype i = 0; i < names.size(); ++i)
        ReadColumn(AnsiUpperCase(names[i]), values[i], f);
}

void ParseScoreValueLines(const TStringList &lines, TScoreFile &f)
{
    f.GameName = lines.isEmpty() ? AnsiString() : lines[0].mid(kSignatureSize);
    f.ID = StrToIntDef(GetValue(lines, "ID"), 0);
    f.Score = StrToIntDef(GetValue(lines, "SCORE"), 0);
    f.Code = GetValue(lines, "CODE");
}

TScoreFormat ReadScoreFile(const AnsiString &received, TScoreFile &f)
{
    ResetScoreFile(f);
    const TScoreFormat format = ScoreFormatOf(received);
    if (format == TScoreFormat::Table)
        ParseScoreTableLines(ScoreLines(received), f);
    else if (format == TScoreFormat::Values)
        ParseScoreValueLines(ScoreLines(received), f);
    return format;
}
