#include "ranking/Unit4.h"
#include "app/Globals.h"
#include "platform/ShiftJis.h"
#include "platform/Sjis.h"
#include "platform/SpeedButton.h"
#include "platform/SysUtils.h"
#include "platform/TickCount.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslKey>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

// A red diamond lettered OK, 18 x 18.
QPixmap OkDiamondGlyph()
{
    QImage img(18, 18, QImage::Format_RGB32);
    img.fill(QColor(0x00, 0x80, 0x80));
    QPainter p(&img);
    p.setPen(QColor(0x80, 0x00, 0x00));
    p.setBrush(QColor(0xFF, 0x00, 0x00));
    p.drawPolygon(QPolygon({QPoint(9, 0), QPoint(17, 9), QPoint(9, 17), QPoint(1, 9)}));
    QFont f;
    f.setFamily(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(7);
    f.setBold(true);
    f.setStyleStrategy(QFont::NoAntialias);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(1, 5, 17, 8), Qt::AlignCenter, QStringLiteral("OK"));
    return TransparentBottomLeft(img);
}

// A red prohibition sign, normal and greyed, 36 x 18.
QPixmap ProhibitionSignGlyph()
{
    QImage img(36, 18, QImage::Format_RGB32);
    img.fill(QColor(0x00, 0x80, 0x80));
    QPainter p(&img);
    auto sign = [&p](int dx, const QColor &c) {
        p.setPen(QPen(c, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRect(dx + 2, 2, 13, 13));
        p.drawLine(dx + 5, 5, dx + 12, 12);
    };
    sign(0, QColor(0xFF, 0x00, 0x00));
    sign(19, QColor(0xFF, 0xFF, 0xFF));
    sign(18, QColor(0x80, 0x80, 0x80));
    return TransparentBottomLeft(img);
}

QLabel *AddLabel(const QString &text, QWidget *parent, int x, int y, QLineEdit *buddy)
{
    auto *l = new QLabel(text, parent);
    l->move(x, y);
    l->adjustSize();
    l->setBuddy(buddy);
    return l;
}

QLineEdit *AddShownValue(QWidget *parent, int y)
{
    auto *e = new QLineEdit(parent);
    e->setGeometry(112, y, 265, 20);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    e->setAttribute(Qt::WA_TransparentForMouseEvents);
    return e;
}

// A shown value opens at its start: a long name or address keeps the part
// that tells it apart from others.
void ShowValue(QLineEdit *e, const QString &text)
{
    e->setText(text);
    e->setCursorPosition(0);
}

// How often a registration under way looks at its deadline: a bound on how
// late the deadline is noticed, not the deadline itself.
constexpr int kDeadlineCheckMs = 250;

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

} // namespace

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
            return {{}, QStringLiteral("制御文字が含まれています。")};
    for (const QChar c : s)
        if (c.isSpace())
            return {{}, QStringLiteral("空白が含まれています。")};
    if (const qsizetype mark = s.indexOf(QLatin1String("://")); mark >= 0) {
        const QString scheme = s.left(mark).toLower();
        if (scheme == QLatin1String("https"))
            p.endpoint = {AnsiString(), 443, true};
        else if (scheme != QLatin1String("http"))
            return {{}, QStringLiteral("使えるのは「https://」か「http://」で始まる指定だけです。")};
        s = s.mid(mark + 3);
    }
    // The request's path is the program's own: a path here would be lost.
    if (s.contains(QLatin1Char('/')) || s.contains(QLatin1Char('?')) || s.contains(QLatin1Char('#')))
        return {{}, QStringLiteral("パス（「/」から後）は付けられません。ホスト名とポートまでで書いてください。")};
    const qsizetype colon = s.lastIndexOf(QLatin1Char(':'));
    if (s.isEmpty() || colon == 0)
        return {{}, QStringLiteral("ホスト名がありません。")};
    if (colon > 0) {
        const QString port = s.mid(colon + 1);
        bool digits = !port.isEmpty() && port.size() <= 5;
        for (const QChar c : port)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const int n = digits ? port.toInt() : 0;
        if (n < 1 || n > 65535)
            return {{}, QStringLiteral("ポートは 1 から 65535 までの数で書いてください。")};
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

// The system's authorities, which Qt reads as a certificate is checked; or
// those of a test.
QSslConfiguration TlsConfiguration()
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    c.setProtocol(QSsl::SecureProtocols);
    if (!TestAuthorities().isEmpty())
        c.setCaCertificates(TestAuthorities());
    return c;
}

} // namespace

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

AnsiString TCommentForm::UrlEncode(const AnsiString &s)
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
    return "game=" + IntToStr(score.ID) + "&name=" + TCommentForm::UrlEncode(name) +
           "&mail=" + TCommentForm::UrlEncode(mail) + "&score=" + IntToStr(score.Score) +
           "&code=" + TCommentForm::UrlEncode(score.Code) + "&comment=" + TCommentForm::UrlEncode(comment);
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
    return Sjis("サーバーの応答: ") + (status.isEmpty() ? Sjis("ステータス行なし") : ShownServerText(status)) +
           Sjis("、") + (title.isEmpty() ? Sjis("タイトルなし") : Sjis("タイトル「") + ShownServerText(title) + Sjis("」"));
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
    return QStringLiteral("%1 %2 ビット").arg(QLatin1String(kind)).arg(key.length());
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
            add(kAuthority, QStringLiteral("信頼できる認証局が発行したものではありません"));
            break;
        case QSslError::CertificateExpired:
            add(kExpired, QStringLiteral("有効期限 (%1) が切れています").arg(date(cert.expiryDate())));
            break;
        case QSslError::CertificateNotYetValid:
            add(kNotYetValid, QStringLiteral("有効期間の始まり (%1) より前です").arg(date(cert.effectiveDate())));
            break;
        case QSslError::HostNameMismatch: {
            QStringList names;
            const auto alternatives = cert.subjectAlternativeNames();
            for (auto it = alternatives.begin(); it != alternatives.end(); ++it)
                if (it.key() == QSsl::DnsEntry || it.key() == QSsl::IpAddressEntry)
                    names << it.value();
            if (names.isEmpty())
                names = cert.subjectInfo(QSslCertificate::CommonName);
            const QString shown = names.isEmpty() ? QStringLiteral("なし") : names.join(QStringLiteral(", "));
            add(kName, QStringLiteral("「%1」のものではありません（証明書の名前: %2）")
                           .arg(SjisToQString(host), SjisToQString(ShownServerText(QStringToSjis(shown)))));
            break;
        }
        case QSslError::UnspecifiedError:
            // Qt has no name for what OpenSSL's security level refuses; a
            // key shorter than its default level allows is the usual one.
            if (const QString key = KeyTooSmall(cert); !key.isEmpty()) {
                add(kOther, QStringLiteral("鍵が短すぎます（%1）").arg(key));
                break;
            }
            [[fallthrough]];
        default:
            add(kOther, QStringLiteral("確かめられませんでした（%1）").arg(e.errorString()));
            break;
        }
    }
    QStringList all;
    for (const QStringList &kind : reasons)
        all += kind;
    return Format(Sjis("サーバー「%s」の証明書を受け入れられません: %s。"), {server, QStringToSjis(all.join(QStringLiteral("、")))});
}

AnsiString PageTitle(const AnsiString &page) { return TitleBetween(page, page, "<TITLE>", "</TITLE>"); }

TCommentForm::TCommentForm(QWidget *parent) : TForm(parent)
{
    setWindowTitle(QStringLiteral("アップロードの確認"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(392, 197);
    setFont(JapaneseFont(true, 12));

    ReadOnlyPanel = new QFrame(this);
    ReadOnlyPanel->setGeometry(0, 0, 392, 121);
    ReadOnlyPanel->setFrameShape(QFrame::NoFrame);
    GameEdit = AddShownValue(ReadOnlyPanel, 12);
    NameEdit = AddShownValue(ReadOnlyPanel, 40);
    MailEdit = AddShownValue(ReadOnlyPanel, 68);
    ScoreEdit = AddShownValue(ReadOnlyPanel, 96);
    GameLabel = AddLabel(QStringLiteral("ゲーム名"), ReadOnlyPanel, 12, 16, GameEdit);
    NameLabel = AddLabel(QStringLiteral("お名前"), ReadOnlyPanel, 12, 44, NameEdit);
    MailLabel = AddLabel(QStringLiteral("メールアドレス"), ReadOnlyPanel, 12, 72, MailEdit);
    ScoreLabel = AddLabel(QStringLiteral("スコア"), ReadOnlyPanel, 12, 100, ScoreEdit);

    WritablePanel = new QFrame(this);
    WritablePanel->setGeometry(0, 121, 392, 40);
    WritablePanel->setFrameShape(QFrame::NoFrame);
    CommentEdit = new QLineEdit(WritablePanel);
    CommentEdit->setGeometry(112, 4, 265, 20);
    // A default comment of any length is sent whole (the default limit is
    // 32767 characters).
    CommentEdit->setMaxLength(std::numeric_limits<int>::max());
    CommentLabel = AddLabel(QStringLiteral("コメント"), WritablePanel, 12, 4, CommentEdit);
    Label1 = new QLabel(QStringLiteral("（コメントの編集ができます）　　"), WritablePanel);
    Label1->setGeometry(0, 28, 392, 12);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    UploadBtn = new QPushButton(QStringLiteral("アップロードする"), this);
    UploadBtn->setGeometry(84, 168, 149, 25);
    UploadBtn->setIcon(QIcon(OkDiamondGlyph()));
    UploadBtn->setAutoDefault(false);
    NextBtn = new QPushButton(QStringLiteral("アップロードしない"), this);
    NextBtn->setGeometry(236, 168, 149, 25);
    const QPixmap next = ProhibitionSignGlyph();
    QIcon nextIcon(next.copy(0, 0, 18, 18));
    nextIcon.addPixmap(next.copy(18, 0, 18, 18), QIcon::Disabled);
    NextBtn->setIcon(nextIcon);
    NextBtn->setAutoDefault(false);
    for (QPushButton *b : {UploadBtn, NextBtn})
        b->setIconSize(QSize(18, 18));

    QWidget::setTabOrder(CommentEdit, UploadBtn);
    QWidget::setTabOrder(UploadBtn, NextBtn);
    for (QPushButton *b : {UploadBtn, NextBtn})
        b->installEventFilter(this);

    // Left of the comment hint, in the row it leaves free.
    OutcomeLabel = new QLabel(WritablePanel);
    OutcomeLabel->setObjectName(QStringLiteral("OutcomeLabel"));
    OutcomeLabel->setGeometry(12, 28, 190, 12);

    deadlineTimer_ = new QTimer(this);
    deadlineTimer_->setSingleShot(true);
    connect(deadlineTimer_, &QTimer::timeout, this, &TCommentForm::CheckDeadline);
    connect(UploadBtn, &QPushButton::clicked, this, &TCommentForm::UploadBtnClick);
    connect(NextBtn, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

TCommentForm::~TCommentForm() { DropSocket(); }

int TCommentForm::ShowModal()
{
    const TConfig &c = MenuFormConfig();
    ShowValue(NameEdit, SjisToQString(c.Name));
    ShowValue(MailEdit, SjisToQString(c.EMail));
    CommentEdit->setText(SjisToQString(c.Comment));
    ShowValue(GameEdit, SjisToQString(ScoreFile.GameName));
    ShowValue(ScoreEdit, QString::number(ScoreFile.Score));
    UploadBtn->setEnabled(true);
    ResultCause.clear();
    const QString cause = SjisToQString(PreviousCause);
    switch (PreviousResult) {
    case mrNone:
        ShowOutcome(QString(), false, QString());
        break;
    case mrOk:
        ShowOutcome(QStringLiteral("前回の登録：成功"), false, cause);
        break;
    case mrAbort:
        ShowOutcome(QStringLiteral("前回の登録：失敗"), true, cause);
        break;
    case mrUnknown:
        ShowOutcome(QStringLiteral("前回の登録：結果不明"), true, cause);
        break;
    default:
        ShowOutcome(QStringLiteral("前回：登録しませんでした"), false, cause);
        break;
    }
    if (KeepClearOf && KeepClearOf->isVisible())
        PlaceClearOf(this, KeepClearOf, MenuFormWindow());
    else
        CentreOver(this, MenuFormWindow());
    CommentEdit->setFocus();
    return TForm::ShowModal();
}

void TCommentForm::ShowOutcome(const QString &text, bool bad, const QString &detail)
{
    OutcomeLabel->setText(text);
    OutcomeLabel->setToolTip(detail);
    QPalette p = palette();
    if (bad)
        p.setColor(QPalette::WindowText, QColor(0xC0, 0x00, 0x00));
    OutcomeLabel->setPalette(p);
}

AnsiString TCommentForm::ServerName() const
{
    return ShownServerText((server_.tls ? "https://" : "") + HostAndPort(server_));
}

void TCommentForm::UploadBtnClick()
{
    if (ClientSocket)
        return; // one request at a time
    const TConfig &c = MenuFormConfig();
    // A character Shift-JIS cannot hold would be sent as "?": the user
    // hears which, and nothing is sent until it is gone.
    if (const QString shown = CommentEdit->text(); shown != SjisToQString(c.Comment)) {
        if (const QStringList bad = SjisUnencodable(shown); !bad.isEmpty()) {
            QMessageBox::warning(this, windowTitle(),
                                 QStringLiteral("次の文字は Shift-JIS で表せないため送れません。"
                                                "取り除くか書き換えてから「アップロードする」を押してください。\n\n"
                                                "コメント: %1").arg(DescribeCharacters(bad)));
            CommentEdit->setFocus();
            return;
        }
    }
    // The address cannot be edited here: the user is asked once whether to
    // send it as it is, and it is sent as stored when they say so.
    if (c.EMail != mailSentWithBlanks_ && MailHasBlanks(SjisToQString(c.EMail))) {
        QMessageBox box(QMessageBox::Question, windowTitle(),
                        SjisToQString(Format(Sjis("メールアドレス「%s」の前後または途中に空白があります。"
                                                  "このまま送ると、ランキングでは空白のないアドレスとは別の人として扱われます。\n\n"
                                                  "直すには「アップロードしない」を押して、「設定変更」で直してください。"),
                                             {c.EMail})),
                        QMessageBox::NoButton, this);
        QPushButton *send = box.addButton(SjisToQString(Sjis("このまま送る")), QMessageBox::AcceptRole);
        box.setDefaultButton(box.addButton(SjisToQString(Sjis("送らない")), QMessageBox::RejectRole));
        box.exec();
        if (box.clickedButton() != send)
            return;
        mailSentWithBlanks_ = c.EMail;
    }
    server_ = RankingEndpointFor(c.RankingServer);
    requestOut_ = false;
    requestSent_ = false;
    sslErrors_.clear();
    if (server_.host.isEmpty()) {
        qWarning("the RankingServer setting names no server: nothing sent");
        Finish(mrAbort, Format(Sjis("ランキングサーバーの設定「%s」は使えません。%s「設定変更」で直してください。"),
                               {ShownServerText(c.RankingServer),
                                QStringToSjis(RankingServerProblem(SjisToQString(c.RankingServer)))}));
        return;
    }
    if (server_.tls && !QSslSocket::supportsSsl()) {
        Finish(mrAbort, Sjis("TLS を使えないため送りませんでした。Qt の OpenSSL のバックエンド"
                             " (libqt6network6 と libssl3) が入っているか確かめてください。"));
        return;
    }
    // The stored bytes, not the shown text: bytes that decode to no
    // character would come back as '?'.
    const AnsiString body = RankingBody(ScoreFile, c.Name, c.EMail, SjisOfShown(CommentEdit->text(), c.Comment));
    Request = RankingRequest(server_, body);
    answer_.clear();
    UploadBtn->setEnabled(false);
    ShowOutcome(QStringLiteral("ランキングに送信しています…"), false, QString());
    QSslSocket *tls = nullptr;
    if (server_.tls) {
        tls = new QSslSocket(this);
        tls->setSslConfiguration(TlsConfiguration());
        // The request goes out only once the certificate and the name have
        // passed; a refused one ends the connection before that.
        connect(tls, &QSslSocket::encrypted, this, &TCommentForm::ClientSocketConnect);
        connect(tls, &QSslSocket::sslErrors, this, &TCommentForm::ClientSocketSslErrors);
        ClientSocket = tls;
    } else {
        ClientSocket = new QTcpSocket(this);
        connect(ClientSocket, &QTcpSocket::connected, this, &TCommentForm::ClientSocketConnect);
    }
    // Inside TLS the request has gone once its records have.
    if (tls)
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &TCommentForm::ClientSocketWritten);
    else
        connect(ClientSocket, &QTcpSocket::bytesWritten, this, &TCommentForm::ClientSocketWritten);
    connect(ClientSocket, &QTcpSocket::readyRead, this, &TCommentForm::ClientSocketRead);
    connect(ClientSocket, &QTcpSocket::disconnected, this, &TCommentForm::ClientSocketClosed);
    connect(ClientSocket, &QTcpSocket::errorOccurred, this, &TCommentForm::ClientSocketError);
    // One deadline for all of it, however the server spreads its bytes.
    deadline_ = GetTickCount() + static_cast<uint64_t>(std::max(AnswerTimeoutMs, 0));
    deadlineTimer_->start(std::clamp(AnswerTimeoutMs, 0, kDeadlineCheckMs));
    const QString host = QString::fromLatin1(server_.host);
    if (tls)
        tls->connectToHostEncrypted(host, server_.port);
    else
        ClientSocket->connectToHost(host, server_.port);
}

void TCommentForm::ClientSocketConnect()
{
    requestOut_ = true;
    ClientSocket->write(Request);
}

void TCommentForm::ClientSocketWritten()
{
    const auto *tls = qobject_cast<QSslSocket *>(ClientSocket);
    if (requestOut_ && ClientSocket->bytesToWrite() == 0 && (!tls || tls->encryptedBytesToWrite() == 0))
        requestSent_ = true;
}

void TCommentForm::ClientSocketRead()
{
    if (!ClientSocket)
        return;
    answer_ += ClientSocket->read(kMaxAnswerBytes - answer_.size());
    // The title decides as soon as it is complete; a page whose title comes
    // in a later segment is read on until it has. Bytes that come before
    // the request has gone answer nothing.
    if (!requestSent_ || AnswerPage(answer_).contains("</TITLE>") || answer_.size() >= kMaxAnswerBytes)
        FinishByPage(false);
    else
        CheckDeadline();
}

void TCommentForm::FinishByPage(bool ended)
{
    // Thrown away, the request would be lost under a page that cannot
    // be its answer.
    if (!requestSent_) {
        Finish(mrAbort, Format(Sjis("サーバー「%s」が要求を受け取る前に答えを返しました。"), {ServerName()}));
        return;
    }
    const AnsiString page = AnswerPage(answer_);
    if (PageTitle(page) == "SUCCESS")
        Finish(mrOk);
    else if (AnswerMayHaveStored(page))
        Finish(mrUnknown, AnswerCause(page));
    // A script that stored the score and then died leaves its page unfinished.
    else if (ended && answer_.size() < kMaxAnswerBytes && AnswerCutShort(answer_))
        Finish(mrUnknown, AnswerCause(page) + Sjis("、ページが途中で切れています"));
    else
        Finish(mrAbort, AnswerCause(page));
}

void TCommentForm::ClientSocketClosed()
{
    if (!ClientSocket)
        return;
    if (!requestOut_) {
        FailBeforeSending();
        return;
    }
    answer_ += ClientSocket->readAll().left(kMaxAnswerBytes - answer_.size());
    if (answer_.isEmpty())
        Finish(mrUnknown, Format(Sjis("サーバー「%s」がページを返さずに接続を閉じました。"), {ServerName()}));
    else
        FinishByPage(true);
}

void TCommentForm::ClientSocketError()
{
    if (!ClientSocket)
        return;
    const QAbstractSocket::SocketError error = ClientSocket->error();
    // The server closing after its answer is the end of the answer, not an
    // error of the registration.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        ClientSocketClosed();
        return;
    }
    if (!requestOut_ && (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError ||
                         error == QAbstractSocket::SslInvalidUserDataError)) {
        FailBeforeSending();
        return;
    }
    const AnsiString server = ServerName();
    if (requestOut_ && answer_.isEmpty()) {
        Finish(mrUnknown, Format(Sjis("サーバー「%s」との接続がページの届く前に切れました。"), {server}));
        return;
    }
    if (requestOut_) {
        FinishByPage(true);
        return;
    }
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        Finish(mrAbort, Format(Sjis("サーバー「%s」が見つかりませんでした。"
                                    "「設定変更」でランキングサーバーの設定を確かめてください。"), {server}));
        break;
    case QAbstractSocket::ConnectionRefusedError:
        Finish(mrAbort, Format(Sjis("サーバー「%s」に接続を断られました。"), {server}));
        break;
    case QAbstractSocket::NetworkError:
        Finish(mrAbort, Format(Sjis("サーバー「%s」へのネットワークがつながっていません。"), {server}));
        break;
    default:
        Finish(mrAbort, Format(Sjis("サーバー「%s」に接続できませんでした。 (エラー %d)"), {server, int(error)}));
        break;
    }
}

void TCommentForm::ClientSocketSslErrors(const QList<QSslError> &errors) { sslErrors_ = errors; }

void TCommentForm::FailBeforeSending()
{
    if (!sslErrors_.isEmpty())
        Finish(mrAbort, CertificateCause(ServerName(), server_.host, sslErrors_));
    else
        Finish(mrAbort, Format(Sjis("サーバー「%s」との TLS のハンドシェイクに失敗しました。"
                                    "TLS を話すサーバーか（http:// ではないか）確かめてください。"), {ServerName()}));
}

void TCommentForm::CheckDeadline()
{
    if (!ClientSocket)
        return;
    const uint64_t now = GetTickCount();
    if (now < deadline_) {
        deadlineTimer_->start(static_cast<int>(std::min<uint64_t>(deadline_ - now, kDeadlineCheckMs)));
        return;
    }
    const int seconds = (AnswerTimeoutMs + 999) / 1000;
    if (requestOut_)
        Finish(mrUnknown, Format(Sjis("サーバー「%s」から %d 秒以内に答えがありませんでした。"), {ServerName(), seconds}));
    else if (server_.tls && ClientSocket->state() == QAbstractSocket::ConnectedState)
        Finish(mrAbort, Format(Sjis("サーバー「%s」との TLS のハンドシェイクが %d 秒以内に終わりませんでした。"),
                               {ServerName(), seconds}));
    else
        Finish(mrAbort, Format(Sjis("サーバー「%s」に %d 秒以内に接続できませんでした。"), {ServerName(), seconds}));
}

void TCommentForm::Finish(int result, const AnsiString &cause)
{
    DropSocket();
    ResultCause = cause;
    SetModalResult(result);
}

void TCommentForm::DropSocket()
{
    deadlineTimer_->stop();
    if (!ClientSocket)
        return;
    QTcpSocket *s = ClientSocket;
    ClientSocket = nullptr;
    s->disconnect(this);
    s->abort();
    s->deleteLater();
}

bool TCommentForm::eventFilter(QObject *watched, QEvent *event)
{
    // Once pressed, "アップロードする" is disabled and the focus falls on
    // "アップロードしない": a stray Space or Enter there would end the wait
    // and leave the outcome unknown. A click, the close box and Escape are
    // meant.
    if (ClientSocket && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select:
            return true;
        default:
            break;
        }
    }
    return TForm::eventFilter(watched, event);
}

void TCommentForm::done(int result)
{
    // Leaving while the request is out is not a decline: it may have been
    // stored.
    if (ClientSocket && requestOut_ && result == mrCancel) {
        result = mrUnknown;
        ResultCause = Sjis("答えを待たずにダイアログを閉じました。");
    }
    // Whatever ends the dialog ends its request: a late answer or error
    // never reaches a later showing.
    DropSocket();
    UploadBtn->setEnabled(true);
    PreviousResult = result;
    PreviousCause = ResultCause;
    TForm::done(result);
}
