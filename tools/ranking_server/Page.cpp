// The ranking server's HTML: answer heads, short pages, and the ranking
// page's style, game links and tables, user text escaped.
#include "tools/ranking_server/Page.h"

#include <QMap>
#include <QRegularExpression>

#include <algorithm>

// Escapes the title itself, but the body that Page puts after it goes in as HTML, so a caller with
// plain text must escape it first, as Connection::Refuse does.
QString PageStart(const QString &title)
{
    return "<HTML><HEAD><META charset=\"utf-8\"><TITLE>" + title.toHtmlEscaped() + "</TITLE></HEAD><BODY>";
}
const QString kPageEnd = QStringLiteral("</BODY></HTML>\n");

// The result is already UTF-8, so its size() is the byte count that Connection::Answer gives as
// Content-Length; the length of the QString would be too small for Japanese text.
QByteArray Page(const QString &title, const QString &body) { return (PageStart(title) + body + kPageEnd).toUtf8(); }

// An answer of unknown length passes no length: the ranking page's head goes out before its later
// parts exist, and the client then takes the close of the connection as the end of the body. A
// status missing from the table gets the reason "Error".
QByteArray Head(int status, std::optional<qsizetype> length, bool varies)
{
    static const QMap<int, QByteArray> reasons{{200, "OK"},
                                               {400, "Bad Request"},
                                               {404, "Not Found"},
                                               {413, "Payload Too Large"},
                                               {431, "Request Header Fields Too Large"},
                                               {500, "Server Error"},
                                               {503, "Service Unavailable"}};
    QByteArray head = "HTTP/1.0 " + QByteArray::number(status) + " " + reasons.value(status, "Error") +
                      "\r\nContent-Type: text/html; charset=utf-8\r\n";
    if (length)
        head += "Content-Length: " + QByteArray::number(*length) + "\r\n";
    // The page differs by Accept-Language, so a cache must not give one reader's language to
    // another.
    if (varies)
        head += "Vary: Accept-Language\r\n";
    return head + "Connection: close\r\n\r\n";
}

// Shortens first and escapes after, so that the cut can't fall inside an entity such as &amp; and
// the limit counts the text's own UTF-16 units. The ellipsis comes on top of `chars`.
QString Shown(const QString &text, int chars)
{
    if (text.size() <= chars)
        return text.toHtmlEscaped();
    // Never split a surrogate pair: with chars = 100 and a high surrogate at index 99, 99 units
    // are kept, as half a pair has no valid UTF-8 form.
    qsizetype cut = chars;
    if (cut > 0 && text[cut - 1].isHighSurrogate())
        --cut;
    return (text.left(cut) + QChar(0x2026)).toHtmlEscaped();
}

// Narrow screens: the columns of numbers keep their widths, the name and
// the comment share the rest, and long text wraps anywhere rather than
// widening the table.
const QString kStyle = QStringLiteral(
    "body{font-family:\"IPAGothic\",\"IPAPGothic\",\"Noto Sans CJK JP\",sans-serif;line-height:1.4;"
    "max-width:60em;margin:0 auto;padding:0 .5em}"
    "nav ul{list-style:none;padding:0;display:flex;flex-wrap:wrap;gap:.3em 1em}"
    "table{border-collapse:collapse;width:100%;table-layout:fixed}"
    "th,td{border:1px solid #999;padding:.25em .4em;text-align:left;vertical-align:top;overflow-wrap:anywhere}"
    "th{background:#eee;white-space:nowrap;overflow:hidden}"
    "th:nth-child(1){width:2.8em}th:nth-child(2){width:28%}th:nth-child(3){width:4.8em}th:nth-child(5){width:6em}"
    "td:nth-child(1),td:nth-child(3){text-align:right}"
    "@media (max-width:30em){body{font-size:.9em}th,td{padding:.2em}th:nth-child(5){width:5em}"
    "td:nth-child(5){font-size:.8em}}");

namespace {
// A weight as HTTP writes it: "0" to "1" with at most three decimals;
// nothing else (".5", "1e-1", "0.5000", "nan") reads as one.
std::optional<double> Weight(const QByteArray &text)
{
    static const QRegularExpression qvalue(QStringLiteral("^(0(\\.[0-9]{0,3})?|1(\\.0{0,3})?)$"));
    if (!qvalue.match(QString::fromLatin1(text)).hasMatch())
        return std::nullopt;
    return text.toDouble();
}
} // namespace

// "en-GB,en;q=0.5,ja;q=0.7" gives en = 1 and ja = 0.7, so English; "en;q=0.8,*;q=0.9" gives ja =
// 0.9 through the "*", so Japanese. With no header both stay -1, and the page is Japanese.
PageLanguage PageLanguageOf(const QByteArray &acceptLanguage)
{
    // The highest q of each language's own ranges ("en", "en-GB"), and of
    // "*", which stands for a language that has no range of its own; -1:
    // not named.
    double en = -1, ja = -1, any = -1;
    for (const QByteArray &item : acceptLanguage.split(',')) {
        const QList<QByteArray> parts = item.split(';');
        const QByteArray range = parts[0].trimmed().toLower();
        if (range.isEmpty())
            continue;
        // A range without a weight counts as 1.
        double q = 1;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray p = parts[i].trimmed().toLower();
            if (p.startsWith("q="))
                q = Weight(p.mid(2)).value_or(0); // an unreadable weight accepts nothing
        }
        const QByteArray primary = range.split('-').value(0);
        if (primary == "en")
            en = std::max(en, q);
        else if (primary == "ja")
            ja = std::max(ja, q);
        else if (range == "*")
            any = std::max(any, q);
    }
    // Only -1 falls back to "*": in "en;q=0,*" English was named and refused, so it stays at 0.
    if (en < 0)
        en = any;
    if (ja < 0)
        ja = any;
    // q=0 is "not acceptable"; a tie keeps Japanese.
    return en > 0 && en > ja ? PageLanguage::English : PageLanguage::Japanese;
}

namespace {
struct PageTexts {
    const char *lang, *heading, *game, *rank, *name, *score, *comment, *time, *shown, *none;
};

// The strings are UTF-8 and need QString::fromUtf8; the tables are static, so the reference stays
// valid.
const PageTexts &TextsOf(PageLanguage language)
{
    static const PageTexts japanese{"ja", "ランキング", "ゲーム %1", "順位", "お名前", "スコア", "コメント", "日時",
                                    "上位 %1 件を表示（全 %2 件）", "まだ登録はありません。"};
    static const PageTexts english{"en", "Ranking", "Game %1", "Rank", "Name", "Score", "Comment", "Date",
                                   "Showing the top %1 (%2 in all)", "No scores have been registered yet."};
    return language == PageLanguage::English ? english : japanese;
}
} // namespace

// Leaves BODY open for the links and tables that follow; RankingEnd closes it.
QString RankingStart(PageLanguage language)
{
    const PageTexts &t = TextsOf(language);
    return QStringLiteral("<!DOCTYPE html><HTML lang=\"") + t.lang +
           QStringLiteral("\"><HEAD><META charset=\"utf-8\">"
                          "<META name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<TITLE>RANKING</TITLE><STYLE>") +
           kStyle + QStringLiteral("</STYLE></HEAD><BODY><H1>") + QString::fromUtf8(t.heading) + QStringLiteral("</H1>");
}

// Called once for each batch of the list, so NAV opens in the first part and closes in the last.
// With batches of 200, 450 games make three parts; exactly 200 games make a second, empty part
// that only closes the list.
QString GameLinks(const QList<qint64> &games, bool first, bool last, PageLanguage language)
{
    if (first && last && games.isEmpty())
        return {};
    QString html = first ? QStringLiteral("<NAV><UL>") : QString();
    for (qint64 game : games) {
        const QString n = QString::number(game);
        html += "<LI><A href=\"#game-" + n + "\">" + QString::fromUtf8(TextsOf(language).game).arg(n) + "</A></LI>";
    }
    return last ? html + QStringLiteral("</UL></NAV>") : html;
}

// The section's id is the target of the link that GameLinks wrote for this game. Expects `best` in
// the order to be shown.
QString GameTable(qint64 game, const QList<RankedRow> &best, qint64 all, int textChars, PageLanguage language)
{
    const PageTexts &t = TextsOf(language);
    QString html = "<SECTION id=\"game-" + QString::number(game) + "\">" + QStringLiteral("<H2>") +
                   QString::fromUtf8(t.game).arg(game) + QStringLiteral("</H2><TABLE><THEAD><TR>");
    for (const char *column : {t.rank, t.name, t.score, t.comment, t.time})
        html += QStringLiteral("<TH>") + QString::fromUtf8(column) + QStringLiteral("</TH>");
    html += QStringLiteral("</TR></THEAD><TBODY>");
    // The rank is the row's place in `best`, so equal scores still get successive numbers.
    int rank = 0;
    for (const RankedRow &row : best) {
        // Register stores the time in ISO form; a space for its "T" reads better and lets the
        // narrow column wrap there.
        const QString time = QString(row.time).replace(QLatin1Char('T'), QLatin1Char(' '));
        html += QStringLiteral("<TR><TD>") + QString::number(++rank) + QStringLiteral("</TD><TD>") +
                Shown(row.name, textChars) + QStringLiteral("</TD><TD>") + QString::number(row.score) +
                QStringLiteral("</TD><TD>") + Shown(row.comment, textChars) + QStringLiteral("</TD><TD>") +
                time.toHtmlEscaped() + QStringLiteral("</TD></TR>");
    }
    html += QStringLiteral("</TBODY></TABLE>");
    // `rank` now holds the number of rows written: 100 rows of 250 get the note, while a game
    // shown whole gets none.
    if (all > rank)
        html += QStringLiteral("<P>") + QString::fromUtf8(t.shown).arg(rank).arg(all) + QStringLiteral("</P>");
    return html + QStringLiteral("</SECTION>");
}

// `empty` means that no game's table was sent; either way this ends the document that RankingStart
// began.
QString RankingEnd(bool empty, PageLanguage language)
{
    return (empty ? QStringLiteral("<P>") + QString::fromUtf8(TextsOf(language).none) + QStringLiteral("</P>")
                  : QString()) +
           kPageEnd;
}
