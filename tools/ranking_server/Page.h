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

QByteArray Head(int status, std::optional<qsizetype> length);
QString PageStart(const QString &title);
extern const QString kPageEnd;
// A whole short page.
QByteArray Page(const QString &title, const QString &body);
// User text as the page shows it: at most `chars` characters, escaped.
QString Shown(const QString &text, int chars);

// The ranking page, readable at a phone's width too: its start, the list
// of games linking to their tables (in parts: the first, the last, or
// both), one game's table of its best rows (`all` registrations in that
// game), and its end after the last game.
QString RankingStart();
QString GameLinks(const QList<qint64> &games, bool first, bool last);
QString GameTable(qint64 game, const QList<RankedRow> &best, qint64 all, int textChars);
QString RankingEnd(bool empty);
