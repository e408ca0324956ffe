#pragma once
// Score files as the handheld keeps them: a 128-byte header block that is not
// read, then a Shift-JIS text whose first line names its format. The table
// format has a free line, a line of column names and a line of values; the
// key=value format carries the game name on its first line and ID, SCORE and
// CODE on lines of their own. These functions turn the received bytes into
// the score record; fetching the bytes and offering the score is the upload
// window's business.
#include "platform/text/AnsiString.h"
#include "platform/text/StringList.h"
#include "ranking/Unit4.h"

enum class TScoreFormat { Table, Values, Unknown };

// The first XMODEM block of a score file is its header; the text follows.
inline constexpr qsizetype kScoreHeaderSize = 128;

// ID 0, GameName "不明" (Shift-JIS), Score 0, Code empty: what is left of a
// field that the file does not supply.
void ResetScoreFile(TScoreFile &f);

// The format named by the 11 raw bytes at offset 128, letters in any case:
// "ScoreFile\r\n" a table, "ScoreFile: " key=value. Unknown for anything
// else, and when fewer than 139 bytes arrived.
TScoreFormat ScoreFormatOf(const AnsiString &received);

// The lines of the score text: from offset 128 to the end, stopping at the
// first zero byte. The run of 0x1A bytes at the very end is the sender's fill
// of the last block, not text. Empty when no more than the header arrived.
TStringList ScoreLines(const AnsiString &received);

// The table format into f, field by field: line 2 names the columns, line 3
// holds their values (comma text); a column name, upper-cased, is tested for
// ID, then GAMENAME/LABEL, then SCORE/POINT, then CODE/KEY, the first match
// deciding and the rightmost column of a field winning. Fewer than 4 lines,
// or a field no column sets: f keeps what it held.
void ParseScoreTableLines(const TStringList &lines, TScoreFile &f);

// The key=value format into f: GameName is line 0 after its 11 signature
// bytes; ID, Score and Code are the values of the first lines named ID,
// SCORE and CODE (any case), 0 or empty when absent or not a number.
void ParseScoreValueLines(const TStringList &lines, TScoreFile &f);

// Resets f, recognises the format and reads it; f keeps the reset values
// when the format is Unknown.
TScoreFormat ReadScoreFile(const AnsiString &received, TScoreFile &f);
