#include "ranking/Unit4.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "platform/ShiftJis.h"
#include "platform/SpeedButton.h"
#include "platform/SysUtils.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTcpSocket>
#include <QTimer>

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

} // namespace

RankingEndpoint RankingEndpointFor(const AnsiString &setting)
{
    RankingEndpoint e {kRankingHost, 80};
    const AnsiString s = setting.trimmed();
    if (s.isEmpty())
        return e;
    // The connection would go to the part before a NUL while the Host line
    // took all of it: a setting with a control byte names no server.
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return {AnsiString(), 80};
    const qsizetype colon = s.lastIndexOf(':');
    if (colon < 0) {
        e.host = s;
        return e;
    }
    bool ok = false;
    const uint port = s.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535 || colon == 0)
        return e;
    e.host = s.left(colon);
    e.port = static_cast<uint16_t>(port);
    return e;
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
    AnsiString host = server.host;
    if (server.port != 80)
        host += ":" + IntToStr(server.port);
    // Nothing from a setting may add a line of its own.
    host.replace('\r', "").replace('\n', "");
    return "POST /~orvik/witch/ranking.cgi HTTP/1.0\n"
           "User-Agent: Bramblecount/1.0 [ja] (Win32)\n"
           "Host: " + host + "\n"
           "Content-type: application/x-www-form-urlencoded\n"
           "Content-length: " + IntToStr(body.size()) + "\n"
           "\n" + body + "\n";
}

AnsiString PageTitle(const AnsiString &page)
{
    // Byte positions, 1-based, 0 when absent: the page need not be
    // Shift-JIS, so no byte may pair with the one after it.
    const int p1 = static_cast<int>(page.indexOf("<TITLE>")) + 1;
    const int p2 = static_cast<int>(page.indexOf("</TITLE>")) + 1;
    const int length = p2 - p1 - 7;
    if (length <= 0)
        return AnsiString();
    return page.mid(p1 + 7 - 1, length);
}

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

    answerTimer_ = new QTimer(this);
    answerTimer_->setSingleShot(true);
    connect(answerTimer_, &QTimer::timeout, this, &TCommentForm::AnswerTimeout);
    connect(UploadBtn, &QPushButton::clicked, this, &TCommentForm::UploadBtnClick);
    connect(NextBtn, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

TCommentForm::~TCommentForm() { DropSocket(); }

int TCommentForm::ShowModal()
{
    const TConfig &c = MenuForm->Config;
    NameEdit->setText(SjisToQString(c.Name));
    MailEdit->setText(SjisToQString(c.EMail));
    CommentEdit->setText(SjisToQString(c.Comment));
    GameEdit->setText(SjisToQString(ScoreFile.GameName));
    ScoreEdit->setText(QString::number(ScoreFile.Score));
    UploadBtn->setEnabled(true);
    CentreOver(this, MenuForm);
    CommentEdit->setFocus();
    return TForm::ShowModal();
}

void TCommentForm::UploadBtnClick()
{
    if (ClientSocket)
        return; // one request at a time
    const TConfig &c = MenuForm->Config;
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
    const RankingEndpoint server = RankingEndpointFor(c.RankingServer);
    if (server.host.isEmpty()) {
        // Reported like a host that cannot be reached; the log says why.
        qWarning("the RankingServer setting holds a control byte: nothing sent");
        Finish(mrAbort);
        return;
    }
    // The stored bytes, not the shown text: bytes that decode to no
    // character would come back as '?'.
    const AnsiString body = RankingBody(ScoreFile, c.Name, c.EMail, SjisOfShown(CommentEdit->text(), c.Comment));
    Request = RankingRequest(server, body);
    answer_.clear();
    UploadBtn->setEnabled(false);
    ClientSocket = new QTcpSocket(this);
    connect(ClientSocket, &QTcpSocket::connected, this, &TCommentForm::ClientSocketConnect);
    connect(ClientSocket, &QTcpSocket::readyRead, this, &TCommentForm::ClientSocketRead);
    connect(ClientSocket, &QTcpSocket::disconnected, this, &TCommentForm::ClientSocketClosed);
    connect(ClientSocket, &QTcpSocket::errorOccurred, this, &TCommentForm::ClientSocketError);
    answerTimer_->start(AnswerTimeoutMs);
    ClientSocket->connectToHost(QString::fromLatin1(server.host), server.port);
}

void TCommentForm::ClientSocketConnect()
{
    ClientSocket->write(Request);
    answerTimer_->start(AnswerTimeoutMs);
}

void TCommentForm::ClientSocketRead()
{
    if (!ClientSocket)
        return;
    answer_ += ClientSocket->read(kMaxAnswerBytes - answer_.size());
    answerTimer_->start(AnswerTimeoutMs);
    // The title decides as soon as it is complete; a page whose title comes
    // in a later segment is read on until it has.
    if (answer_.contains("</TITLE>") || answer_.size() >= kMaxAnswerBytes)
        Finish(PageTitle(answer_) == "SUCCESS" ? mrOk : mrAbort);
}

void TCommentForm::ClientSocketClosed()
{
    if (!ClientSocket)
        return;
    answer_ += ClientSocket->readAll().left(kMaxAnswerBytes - answer_.size());
    Finish(PageTitle(answer_) == "SUCCESS" ? mrOk : mrAbort);
}

void TCommentForm::ClientSocketError()
{
    if (!ClientSocket)
        return;
    // The server closing after its answer is the end of the answer, not an
    // error of the registration.
    if (ClientSocket->error() == QAbstractSocket::RemoteHostClosedError) {
        ClientSocketClosed();
        return;
    }
    Finish(mrAbort);
}

void TCommentForm::AnswerTimeout()
{
    if (ClientSocket)
        Finish(mrAbort);
}

void TCommentForm::Finish(int result)
{
    DropSocket();
    SetModalResult(result);
}

void TCommentForm::DropSocket()
{
    answerTimer_->stop();
    if (!ClientSocket)
        return;
    QTcpSocket *s = ClientSocket;
    ClientSocket = nullptr;
    s->disconnect(this);
    s->abort();
    s->deleteLater();
}

void TCommentForm::done(int result)
{
    // Whatever ends the dialog ends its request: a late answer or error
    // never reaches a later showing.
    DropSocket();
    UploadBtn->setEnabled(true);
    TForm::done(result);
}
