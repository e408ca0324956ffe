// ranking-server: a small ranking server for Pelnor's registrations, for
// users who run their own, for the demo and for the tests.
//
// It listens on 127.0.0.1 only, takes the program's form post on
// /~orvik/witch/ranking.cgi (LF-only lines, Shift-JIS percent-encoding,
// Content-length), stores each good registration in SQLite and answers a
// page titled "SUCCESS"; a bad one gets a page with another title and is
// not stored. GET / shows the rankings, one table per game, best first,
// without the e-mail addresses. Every limit is fixed and small: a request
// head of 16 KiB, a body of 64 KiB, 10 s of silence per connection.
#include "platform/ShiftJis.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

constexpr qsizetype kMaxHead = 16 * 1024;
constexpr qsizetype kMaxBody = 64 * 1024;
constexpr int kIdleMs = 10000;
const QByteArray kPostPath = "/~orvik/witch/ranking.cgi";

QByteArray PercentDecode(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
            out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<qint64> Integer(const QByteArray &s)
{
    if (s.isEmpty() || s.size() > 12)
        return std::nullopt;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!(s[i] >= '0' && s[i] <= '9') && !(i == 0 && s[i] == '-' && s.size() > 1))
            return std::nullopt;
    return s.toLongLong();
}

QByteArray Page(const QString &title, const QString &body)
{
    return ("<HTML><HEAD><META charset=\"utf-8\"><TITLE>" + title.toHtmlEscaped() + "</TITLE></HEAD><BODY>" +
            body + "</BODY></HTML>\n")
        .toUtf8();
}

class Server : public QObject {
public:
    Server(QFile *record) : record_(record) {}

    bool Listen(quint16 port) { return tcp_.listen(QHostAddress::LocalHost, port); }
    quint16 Port() const { return tcp_.serverPort(); }
    QString Error() const { return tcp_.errorString(); }

    void Start()
    {
        connect(&tcp_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = tcp_.nextPendingConnection())
                Accept(s);
        });
    }

private:
    struct Conn {
        QByteArray data;    // everything received
        qsizetype recorded = 0;
        bool answered = false;
    };

    void Accept(QTcpSocket *s)
    {
        auto *conn = new Conn;
        auto *idle = new QTimer(s);
        idle->setSingleShot(true);
        idle->start(kIdleMs);
        connect(idle, &QTimer::timeout, s, [s] { s->abort(); });
        connect(s, &QTcpSocket::readyRead, s, [this, s, conn, idle] {
            idle->start(kIdleMs);
            const QByteArray more = s->read(kMaxHead + kMaxBody + 1024 - conn->data.size());
            conn->data += more;
            if (conn->answered) {
                Record(conn);
                return;
            }
            Handle(s, conn);
        });
        connect(s, &QTcpSocket::disconnected, s, [this, s, conn] {
            Record(conn);
            delete conn;
            s->deleteLater();
        });
    }

    void Record(Conn *c)
    {
        if (!record_ || c->recorded >= c->data.size())
            return;
        record_->write(c->data.mid(c->recorded));
        record_->flush();
        c->recorded = c->data.size();
    }

    void Answer(QTcpSocket *s, Conn *c, int status, const QByteArray &page)
    {
        Record(c);
        c->answered = true;
        static const QMap<int, QByteArray> reasons{
            {200, "OK"}, {400, "Bad Request"}, {404, "Not Found"}, {413, "Payload Too Large"}, {500, "Server Error"}};
        QByteArray head = "HTTP/1.0 " + QByteArray::number(status) + " " + reasons.value(status, "Error") +
                          "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n";
        s->write(head + page);
        s->disconnectFromHost();
    }

    void Refuse(QTcpSocket *s, Conn *c, int status, const QString &why)
    {
        Answer(s, c, status, Page(QStringLiteral("ERROR"), why.toHtmlEscaped()));
    }

    void Handle(QTcpSocket *s, Conn *c)
    {
        // The head ends at an empty line; lines end in LF, a CR before it
        // is allowed.
        qsizetype end = c->data.indexOf("\n\n");
        qsizetype crlf = c->data.indexOf("\r\n\r\n");
        qsizetype bodyAt = -1;
        if (end >= 0 && (crlf < 0 || end < crlf))
            bodyAt = end + 2;
        else if (crlf >= 0)
            bodyAt = crlf + 4;
        if (bodyAt < 0) {
            if (c->data.size() > kMaxHead)
                Refuse(s, c, 400, "request head too large");
            return;
        }
        QList<QByteArray> lines = c->data.left(bodyAt).split('\n');
        for (QByteArray &l : lines)
            if (l.endsWith('\r'))
                l.chop(1);
        const QList<QByteArray> requestLine = lines.value(0).split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/")) {
            Refuse(s, c, 400, "malformed request");
            return;
        }
        std::optional<qint64> length;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0 && lines[i].left(colon).trimmed().toLower() == "content-length") {
                length = Integer(lines[i].mid(colon + 1).trimmed());
                if (!length || *length < 0) {
                    Refuse(s, c, 400, "bad Content-length");
                    return;
                }
            }
        }
        const QByteArray method = requestLine[0];
        const QByteArray path = requestLine[1];
        if (method == "GET" && (path == "/" || path == "/index.html")) {
            Answer(s, c, 200, RankingPage());
            return;
        }
        if (method != "POST" || path != kPostPath) {
            Answer(s, c, 404, Page(QStringLiteral("NOT FOUND"), QStringLiteral("no such page")));
            return;
        }
        if (!length) {
            Refuse(s, c, 400, "Content-length missing");
            return;
        }
        if (*length > kMaxBody) {
            Refuse(s, c, 413, "body too large");
            return;
        }
        if (c->data.size() - bodyAt < *length)
            return; // more to come
        Register(s, c, c->data.mid(bodyAt, *length));
    }

    void Register(QTcpSocket *s, Conn *c, const QByteArray &body)
    {
        QMap<QByteArray, QByteArray> form;
        for (const QByteArray &pair : body.split('&')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq <= 0)
                continue;
            const QByteArray key = pair.left(eq);
            if (!form.contains(key))
                form.insert(key, PercentDecode(pair.mid(eq + 1)));
        }
        const std::optional<qint64> game = Integer(form.value("game"));
        const std::optional<qint64> score = Integer(form.value("score"));
        if (!game || *game <= 0 || *game > 0x7FFFFFFF) {
            Refuse(s, c, 400, "game missing or not a positive number");
            return;
        }
        if (!score || *score < -0x80000000LL || *score > 0x7FFFFFFF) {
            Refuse(s, c, 400, "score not a number");
            return;
        }
        QSqlQuery q;
        q.prepare("INSERT INTO registrations (game, name, mail, score, code, comment, time) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?)");
        q.addBindValue(*game);
        q.addBindValue(SjisToQString(form.value("name")));
        q.addBindValue(SjisToQString(form.value("mail")));
        q.addBindValue(*score);
        q.addBindValue(SjisToQString(form.value("code")));
        q.addBindValue(SjisToQString(form.value("comment")));
        q.addBindValue(QDateTime::currentDateTime().toString(Qt::ISODate));
        if (!q.exec()) {
            Refuse(s, c, 500, "cannot store: " + q.lastError().text());
            return;
        }
        Answer(s, c, 200, Page(QStringLiteral("SUCCESS"), QStringLiteral("登録しました。")));
    }

    QByteArray RankingPage()
    {
        QString html = QStringLiteral("<H1>ランキング</H1>");
        QSqlQuery games("SELECT DISTINCT game FROM registrations ORDER BY game");
        bool any = false;
        while (games.next()) {
            any = true;
            const qint64 game = games.value(0).toLongLong();
            html += QStringLiteral("<H2>ゲーム %1</H2><TABLE border=\"1\" cellpadding=\"4\">"
                                   "<TR><TH>順位</TH><TH>お名前</TH><TH>スコア</TH><TH>コメント</TH><TH>日時</TH></TR>")
                        .arg(game);
            QSqlQuery rows;
            rows.prepare("SELECT name, score, comment, time FROM registrations WHERE game = ? "
                         "ORDER BY score DESC, time ASC, id ASC");
            rows.addBindValue(game);
            rows.exec();
            int rank = 0;
            while (rows.next())
                html += QStringLiteral("<TR><TD>%1</TD><TD>%2</TD><TD>%3</TD><TD>%4</TD><TD>%5</TD></TR>")
                            .arg(++rank)
                            .arg(rows.value(0).toString().toHtmlEscaped())
                            .arg(rows.value(1).toLongLong())
                            .arg(rows.value(2).toString().toHtmlEscaped())
                            .arg(rows.value(3).toString().replace(QLatin1Char('T'), QLatin1Char(' ')).toHtmlEscaped());
            html += QStringLiteral("</TABLE>");
        }
        if (!any)
            html += QStringLiteral("<P>まだ登録はありません。</P>");
        return Page(QStringLiteral("RANKING"), html);
    }

    QTcpServer tcp_;
    QFile *record_;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription("A local ranking server for Pelnor.");
    args.addHelpOption();
    args.addOption({"port", "TCP port on 127.0.0.1 (0 picks a free one).", "port", "0"});
    args.addOption({"db", "SQLite database file (default: in memory).", "file", ":memory:"});
    args.addOption({"record", "Append the raw bytes of every request to this file.", "file"});
    args.process(app);

    bool ok = false;
    const uint port = args.value("port").toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "ranking-server: bad --port\n");
        return 2;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE");
    db.setDatabaseName(args.value("db"));
    if (!db.open()) {
        std::fprintf(stderr, "ranking-server: %s\n", qPrintable(db.lastError().text()));
        return 2;
    }
    QSqlQuery create;
    if (!create.exec("CREATE TABLE IF NOT EXISTS registrations (id INTEGER PRIMARY KEY, game INTEGER NOT NULL, "
                     "name TEXT, mail TEXT, score INTEGER NOT NULL, code TEXT, comment TEXT, time TEXT)")) {
        std::fprintf(stderr, "ranking-server: %s\n", qPrintable(create.lastError().text()));
        return 2;
    }
    std::unique_ptr<QFile> record;
    if (args.isSet("record")) {
        record = std::make_unique<QFile>(args.value("record"));
        if (!record->open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "ranking-server: cannot open %s\n", qPrintable(args.value("record")));
            return 2;
        }
    }
    Server server(record.get());
    if (!server.Listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "ranking-server: %s\n", qPrintable(server.Error()));
        return 2;
    }
    server.Start();
    std::printf("%u\n", server.Port());
    std::fflush(stdout);
    return app.exec();
}
