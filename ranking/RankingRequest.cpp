// The ranking protocol: the server setting, the request, the reading of
// the answer and its causes, and the TLS configuration. Nothing here waits
// or shows anything: the dialog (Unit4) drives the connection.
#include "ranking/RankingRequest.h"
#include "platform/text/Translate.h"
#include "platform/text/ShiftJis.h"
#include "platform/text/SysUtils.h"
#include "ranking/TestHooks.h"

#include <QDateTime>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

// Bytes from a server, fit for the log: UTF-8 or Shift-JIS text as such,
// anything else with its non-ASCII bytes shown as '?'; no control bytes,
// at most 60 characters.
AnsiString ShownServerText(const AnsiString &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (utf8.hasError()) {
        text = SjisToQString(bytes);
        if (text.contains(QChar(0xFFFD))) {
            text.clear();
            for (char c : bytes)
                text += static_cast<unsigned char>(c) < 0x80 ? QChar::fromLatin1(c) : QChar('?');
        }
    }
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QChar(' ');
    return QStringToSjis(text.left(60));
}

namespace {

// A setting taken apart, or why it names no server.
struct ParsedServer {
    RankingEndpoint endpoint;
    QString problem;
};

ParsedServer ParseServer(const QString &setting)
{
    ParsedServer p {{kRankingHost, 80, false}, QString()};
    QString s = setting.trimmed();
    if (s.isEmpty())
        return p;
    // The connection would go to the part before a NUL while the Host line
    // took all of it.
    for (const QChar c : s)
        if (c.category() == QChar::Other_Control)
            return {{}, TrText("Ranking", "制御文字が含まれています。")};
    for (const QChar c : s)
        if (c.isSpace())
            return {{}, TrText("Ranking", "空白が含まれています。")};
    if (const qsizetype mark = s.indexOf(QLatin1String("://")); mark >= 0) {
        const QString scheme = s.left(mark).toLower();
        if (scheme == QLatin1String("https"))
            p.endpoint = {AnsiString(), 443, true};
        else if (scheme != QLatin1String("http"))
            return {{}, TrText("Ranking", "使えるのは「https://」か「http://」で始まる指定だけです。")};
        s = s.mid(mark + 3);
    }
    // The request's path is the program's own: a path here would be lost.
    if (s.contains(QLatin1Char('/')) || s.contains(QLatin1Char('?')) || s.contains(QLatin1Char('#')))
        return {{}, TrText("Ranking", "パス（「/」から後）は付けられません。ホスト名とポートまでで書いてください。")};
    const qsizetype colon = s.lastIndexOf(QLatin1Char(':'));
    if (s.isEmpty() || colon == 0)
        return {{}, TrText("Ranking", "ホスト名がありません。")};
    if (colon > 0) {
        const QString port = s.mid(colon + 1);
        bool digits = !port.isEmpty() && port.size() <= 5;
        for (const QChar c : port)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const int n = digits ? port.toInt() : 0;
        if (n < 1 || n > 65535)
            return {{}, TrText("Ranking", "ポートは 1 から 65535 までの数で書いてください。")};
        p.endpoint.port = static_cast<uint16_t>(n);
        s.truncate(colon);
    }
    p.endpoint.host = QStringToSjis(s);
    return p;
}

// The host, with the port when it is not the scheme's own.
AnsiString HostAndPort(const RankingEndpoint &e)
{
    AnsiString host = e.host;
    if (e.port != (e.tls ? 443 : 80))
        host += ":" + IntToStr(e.port);
    return host;
}

// With a test's own authorities: the system's and those; empty otherwise.
QList<QSslCertificate> &TestAuthorities()
{
    static QList<QSslCertificate> authorities;
    return authorities;
}

} // namespace

// The system's authorities, which Qt reads as a certificate is checked; or
// those of a test.
QSslConfiguration RankingTlsConfiguration()
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    c.setProtocol(QSsl::SecureProtocols);
    if (!TestAuthorities().isEmpty())
        c.setCaCertificates(TestAuthorities());
    return c;
}

AnsiString ShownServerName(const RankingEndpoint &server)
{
    return ShownServerText((server.tls ? "https://" : "") + HostAndPort(server));
}

RankingEndpoint RankingEndpointFor(const AnsiString &setting) { return ParseServer(SjisToQString(setting)).endpoint; }

QString RankingServerProblem(const QString &setting) { return ParseServer(setting).problem; }

bool MailHasBlanks(const QString &mail)
{
    return std::any_of(mail.begin(), mail.end(), [](QChar c) { return c.isSpace(); });
}

void SetExtraRankingAuthoritiesForTesting(const QList<QSslCertificate> &authorities)
{
    // An explicit list stops Qt reading the system's as it checks, so the
    // system's are read here, once.
    TestAuthorities() = authorities.isEmpty() ? authorities : QSslConfiguration::systemCaCertificates() + authorities;
}

AnsiString UrlEncode(const AnsiString &s)
{
    static const char hex[] = "0123456789ABCDEF";
    AnsiString out;
    out.reserve(s.size() * 3);
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

AnsiString RankingBody(const TScoreFile &score, const AnsiString &name, const AnsiString &mail,
                       const AnsiString &comment)
{
    return "game=" + IntToStr(score.ID) + "&name=" + UrlEncode(name) +
           "&mail=" + UrlEncode(mail) + "&score=" + IntToStr(score.Score) +
           "&code=" + UrlEncode(score.Code) + "&comment=" + UrlEncode(comment);
}

AnsiString RankingRequest(const RankingEndpoint &server, const AnsiString &body)
{
    AnsiString host = HostAndPort(server);
    // Nothing from a setting may add a line of its own.
    host.replace('\r', "").replace('\n', "");
    // CR LF as HTTP has it: Apache and lighttpd, as they come, refuse a
    // head of bare LF.
    return "POST /~orvik/witch/ranking.cgi HTTP/1.0\r\n"
           "User-Agent: Bramblecount/1.0 [ja] (Win32)\r\n"
           "Host: " + host + "\r\n"
           "Content-type: application/x-www-form-urlencoded\r\n"
           "Content-length: " + IntToStr(body.size()) + "\r\n"
           "\r\n" + body + "\n";
}

namespace {

// "HTTP/1.x NNN ...": the status is the second word of the first line; 0
// without a status line.
int32_t AnswerStatus(const AnsiString &answer)
{
    const qsizetype space = answer.indexOf(' ');
    const qsizetype end = answer.indexOf('\n');
    if (!answer.startsWith("HTTP/") || space < 0 || (end >= 0 && space > end))
        return 0;
    return StrToIntDef(answer.mid(space + 1, 3), 0);
}

// Where the body starts, after the empty line that ends the head; -1 while
// the head is still coming.
qsizetype BodyStart(const AnsiString &answer)
{
    const qsizetype crlf = answer.indexOf("\r\n\r\n");
    const qsizetype lf = answer.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        return crlf + 4;
    return lf >= 0 ? lf + 2 : -1;
}

// The value of the first header of that name (given in lower case) in a
// head, blanks around it dropped; empty when there is none.
AnsiString HeaderValue(const AnsiString &head, const char *name)
{
    for (const AnsiString &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return AnsiString();
}

bool IsChunked(const AnsiString &head) { return HeaderValue(head, "transfer-encoding").toLower().contains("chunked"); }

// A chunked body decoded as far as it has come, the chunk in progress
// included; complete once the last (empty) chunk came, or where the
// chunks stop making sense: a broken page, not one cut short.
struct Dechunked {
    AnsiString data;
    bool complete = false;
};

Dechunked Dechunk(const AnsiString &body)
{
    Dechunked out;
    qsizetype at = 0;
    for (;;) {
        const qsizetype eol = body.indexOf('\n', at);
        if (eol < 0)
            return out;
        AnsiString line = body.mid(at, eol - at);
        if (const qsizetype extension = line.indexOf(';'); extension >= 0)
            line.truncate(extension);
        bool ok = false;
        const qlonglong size = line.trimmed().toLongLong(&ok, 16);
        if (!ok || size <= 0) {
            out.complete = true;
            return out;
        }
        const qsizetype data = eol + 1;
        if (size > body.size() - data) {
            out.data += body.mid(data);
            return out;
        }
        out.data += body.mid(data, size);
        at = data + size;
        if (body.size() < at + 1)
            return out;
        if (body.mid(at, 2) == "\r\n")
            at += 2;
        else if (body[at] == '\n')
            at += 1;
        else if (body[at] != '\r') {
            out.complete = true;
            return out;
        }
    }
}

// The title of `page` between the tags found in `searched`, which is the
// page or a copy of it of the same length.
AnsiString TitleBetween(const AnsiString &page, const AnsiString &searched, const char *open, const char *close)
{
    // Byte positions, 1-based, 0 when absent: the page need not be
    // Shift-JIS, so no byte may pair with the one after it.
    const int p1 = static_cast<int>(searched.indexOf(open)) + 1;
    const int p2 = static_cast<int>(searched.indexOf(close)) + 1;
    const int length = p2 - p1 - 7;
    if (length <= 0)
        return AnsiString();
    return page.mid(p1 + 7 - 1, length);
}

} // namespace

AnsiString AnswerPage(const AnsiString &answer)
{
    const qsizetype body = BodyStart(answer);
    if (body < 0 || !IsChunked(answer.left(body)))
        return answer;
    return answer.left(body) + Dechunk(answer.mid(body)).data;
}

bool AnswerCutShort(const AnsiString &answer)
{
    if (AnswerStatus(answer) != 200)
        return false;
    const qsizetype body = BodyStart(answer);
    if (body < 0)
        return true;
    const AnsiString head = answer.left(body);
    if (IsChunked(head))
        return !Dechunk(answer.mid(body)).complete;
    bool ok = false;
    const qlonglong length = HeaderValue(head, "content-length").toLongLong(&ok);
    return ok && answer.size() - body < length;
}

bool AnswerMayHaveStored(const AnsiString &page)
{
    const int32_t status = AnswerStatus(page);
    // A proxy that lost the ranking server's answer (502) or gave up waiting
    // for it (504); the ranking server's own 503 "ERROR" for a database
    // whose connection broke, possibly after the commit.
    return status == 502 || status == 504 || (status == 503 && PageTitle(page) == "ERROR");
}

AnsiString AnswerCause(const AnsiString &page)
{
    AnsiString status = page.left(page.indexOf('\n'));
    if (status.endsWith('\r'))
        status.chop(1);
    if (!status.startsWith("HTTP/"))
        status.clear();
    // Whatever the case of its tags: nginx names what was wrong in a
    // lower-case title.
    const AnsiString title = TitleBetween(page, page.toLower(), "<title>", "</title>");
    return Args(TrSjis("Ranking", "サーバーの応答: %1、%2"),
                {status.isEmpty() ? TrSjis("Ranking", "ステータス行なし") : ShownServerText(status),
                 title.isEmpty() ? TrSjis("Ranking", "タイトルなし")
                                 : Args(TrSjis("Ranking", "タイトル「%1」"), {ShownServerText(title)})});
}

namespace {

// "RSA 1024 ビット" for a certificate's key shorter than OpenSSL's default
// security level takes (2048 bits, or 224 for elliptic curves); empty
// otherwise.
QString KeyTooSmall(const QSslCertificate &cert)
{
    const QSslKey key = cert.publicKey();
    if (key.isNull())
        return QString();
    const bool ec = key.algorithm() == QSsl::Ec;
    if (key.length() >= (ec ? 224 : 2048))
        return QString();
    const char *kind = ec ? "EC" : key.algorithm() == QSsl::Rsa ? "RSA" : key.algorithm() == QSsl::Dsa ? "DSA" : "DH";
    return TrText("Ranking", "%1 %2 ビット").arg(QLatin1String(kind)).arg(key.length());
}

} // namespace

AnsiString CertificateCause(const AnsiString &server, const AnsiString &host, const QList<QSslError> &errors)
{
    // The reasons in a fixed order, whatever order the checks found them
    // in: who signed it first, since nothing else counts without that.
    enum { kAuthority, kExpired, kNotYetValid, kName, kOther, kKinds };
    QStringList reasons[kKinds];
    auto add = [&reasons](int kind, const QString &reason) {
        if (!reasons[kind].contains(reason))
            reasons[kind] << reason;
    };
    const auto date = [](const QDateTime &t) { return t.toUTC().date().toString(Qt::ISODate); };
    for (const QSslError &e : errors) {
        const QSslCertificate cert = e.certificate();
        switch (e.error()) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
            add(kAuthority, TrText("Ranking", "信頼できる認証局が発行したものではありません"));
            break;
        case QSslError::CertificateExpired:
            add(kExpired, TrText("Ranking", "有効期限 (%1) が切れています").arg(date(cert.expiryDate())));
            break;
        case QSslError::CertificateNotYetValid:
            add(kNotYetValid, TrText("Ranking", "有効期間の始まり (%1) より前です").arg(date(cert.effectiveDate())));
            break;
        case QSslError::HostNameMismatch: {
            QStringList names;
            const auto alternatives = cert.subjectAlternativeNames();
            for (auto it = alternatives.begin(); it != alternatives.end(); ++it)
                if (it.key() == QSsl::DnsEntry || it.key() == QSsl::IpAddressEntry)
                    names << it.value();
            if (names.isEmpty())
                names = cert.subjectInfo(QSslCertificate::CommonName);
            const QString shown = names.isEmpty() ? TrText("Ranking", "なし") : names.join(QStringLiteral(", "));
            add(kName, TrText("Ranking", "「%1」のものではありません（証明書の名前: %2）")
                           .arg(SjisToQString(host), SjisToQString(ShownServerText(QStringToSjis(shown)))));
            break;
        }
        case QSslError::UnspecifiedError:
            // Qt has no name for what OpenSSL's security level refuses; a
            // key shorter than its default level allows is the usual one.
            if (const QString key = KeyTooSmall(cert); !key.isEmpty()) {
                add(kOther, TrText("Ranking", "鍵が短すぎます（%1）").arg(key));
                break;
            }
            [[fallthrough]];
        default:
            add(kOther, TrText("Ranking", "確かめられませんでした（%1）").arg(e.errorString()));
            break;
        }
    }
    QStringList all;
    for (const QStringList &kind : reasons)
        all += kind;
    return Args(TrSjis("Ranking", "サーバー「%1」の証明書を受け入れられません: %2。"), {server, QStringToSjis(all.join(TrText("Ranking", "、")))});
}

AnsiString PageTitle(const AnsiString &page) { return TitleBetween(page, page, "<TITLE>", "</TITLE>"); }
