#include "tools/ranking_server/Page.h"

#include <QMap>

QString PageStart(const QString &title)
{
    return "<HTML><HEAD><META charset=\"utf-8\"><TITLE>" + title.toHtmlEscaped() + "</TITLE></HEAD><BODY>";
}
const QString kPageEnd = QStringLiteral("</BODY></HTML>\n");

QByteArray Page(const QString &title, const QString &body) { return (PageStart(title) + body + kPageEnd).toUtf8(); }

QByteArray Head(int status, std::optional<qsizetype> length)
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
    return head + "Connection: close\r\n\r\n";
}

QString Shown(const QString &text, int chars)
{
    if (text.size() <= chars)
        return text.toHtmlEscaped();
    qsizetype cut = chars;
    if (cut > 0 && text[cut - 1].isHighSurrogate())
        --cut;
    return (text.left(cut) + QChar(0x2026)).toHtmlEscaped();
}

QString RankingStart() { return PageStart(QStringLiteral("RANKING")) + QStringLiteral("<H1>ランキング</H1>"); }

QString GameTable(qint64 game, const QList<RankedRow> &best, qint64 all, int textChars)
{
    QString html = QStringLiteral("<H2>ゲーム ") + QString::number(game) +
                   QStringLiteral("</H2><TABLE border=\"1\" cellpadding=\"4\">"
                                  "<TR><TH>順位</TH><TH>お名前</TH><TH>スコア</TH><TH>コメント</TH><TH>日時</TH></TR>");
    int rank = 0;
    for (const RankedRow &row : best) {
        const QString time = QString(row.time).replace(QLatin1Char('T'), QLatin1Char(' '));
        html += QStringLiteral("<TR><TD>") + QString::number(++rank) + QStringLiteral("</TD><TD>") +
                Shown(row.name, textChars) + QStringLiteral("</TD><TD>") + QString::number(row.score) +
                QStringLiteral("</TD><TD>") + Shown(row.comment, textChars) + QStringLiteral("</TD><TD>") +
                time.toHtmlEscaped() + QStringLiteral("</TD></TR>");
    }
    html += QStringLiteral("</TABLE>");
    if (all > rank)
        html += QStringLiteral("<P>上位 ") + QString::number(rank) + QStringLiteral(" 件を表示（全 ") +
                QString::number(all) + QStringLiteral(" 件）</P>");
    return html;
}

QString RankingEnd(bool empty)
{
    return (empty ? QStringLiteral("<P>まだ登録はありません。</P>") : QString()) + kPageEnd;
}
