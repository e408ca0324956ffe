#pragma once
// The ranking server's answers as HTML: the heads, the short pages, and the
// ranking page's parts, user text only ever as escaped data.
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct RankedRow {
    QString name;
    qint64 score = 0;
    QString comment, time;
};

// The head of an answer; `varies` for one whose page follows the
// request's Accept-Language.
QByteArray Head(int status, std::optional<qsizetype> length, bool varies = false);
QString PageStart(const QString &title);
extern const QString kPageEnd;
// A whole short page.
QByteArray Page(const QString &title, const QString &body);
// User text as the page shows it: at most `chars` characters, escaped.
QString Shown(const QString &text, int chars);

// The ranking page's language, from the browser's Accept-Language: English
// when an "en" range has a higher q than every "ja" range, or no "ja" range
// is acceptable and an "en" range is; Japanese otherwise, and without the
// header. A range with q=0, or with a weight that is no qvalue, is not
// acceptable; "*" weighs a language that has no range of its own.
enum class PageLanguage { Japanese, English };
PageLanguage PageLanguageOf(const QByteArray &acceptLanguage);

// The ranking page in that language, readable at a phone's width too: its start, the list
// of games linking to their tables (in parts: the first, the last, or
// both), one game's table of its best rows (`all` registrations in that
// game), and its end after the last game.
QString RankingStart(PageLanguage language);
QString GameLinks(const QList<qint64> &games, bool first, bool last, PageLanguage language);
QString GameTable(qint64 game, const QList<RankedRow> &best, qint64 all, int textChars, PageLanguage language);
QString RankingEnd(bool empty, PageLanguage language);
