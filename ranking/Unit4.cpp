// The confirmation dialog: its controls, its showing, and the
// registration's connection, deadline and outcome.
#include "ranking/Unit4.h"
#include "app/Globals.h"
#include "platform/text/ShiftJis.h"
#include "platform/text/Translate.h"
#include "platform/ui/Glyphs.h"
#include "platform/text/SysUtils.h"
#include "platform/loop/TickCount.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <limits>

namespace {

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

} // namespace

TCommentForm::TCommentForm(QWidget *parent) : TForm(parent)
{
    setWindowTitle(tr("アップロードの確認"));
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
    GameLabel = AddLabel(tr("ゲーム名"), ReadOnlyPanel, 12, 16, GameEdit);
    NameLabel = AddLabel(tr("お名前"), ReadOnlyPanel, 12, 44, NameEdit);
    MailLabel = AddLabel(tr("メールアドレス"), ReadOnlyPanel, 12, 72, MailEdit);
    ScoreLabel = AddLabel(tr("スコア"), ReadOnlyPanel, 12, 100, ScoreEdit);

    WritablePanel = new QFrame(this);
    WritablePanel->setGeometry(0, 121, 392, 40);
    WritablePanel->setFrameShape(QFrame::NoFrame);
    CommentEdit = new QLineEdit(WritablePanel);
    CommentEdit->setGeometry(112, 4, 265, 20);
    // A default comment of any length is sent whole (the default limit is
    // 32767 characters).
    CommentEdit->setMaxLength(std::numeric_limits<int>::max());
    CommentLabel = AddLabel(tr("コメント"), WritablePanel, 12, 4, CommentEdit);
    Label1 = new QLabel(tr("（コメントの編集ができます）　　"), WritablePanel);
    Label1->setGeometry(0, 28, 392, 12);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    UploadBtn = new QPushButton(tr("アップロードする"), this);
    UploadBtn->setGeometry(84, 168, 149, 25);
    UploadBtn->setIcon(QIcon(OkDiamondGlyph()));
    UploadBtn->setAutoDefault(false);
    NextBtn = new QPushButton(tr("アップロードしない"), this);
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

    deadline_ = std::make_unique<TickTimer>([this] { DeadlinePassed(); });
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
        ShowOutcome(tr("前回の登録：成功"), false, cause);
        break;
    case mrAbort:
        ShowOutcome(tr("前回の登録：失敗"), true, cause);
        break;
    case mrUnknown:
        ShowOutcome(tr("前回の登録：結果不明"), true, cause);
        break;
    default:
        ShowOutcome(tr("前回：登録しませんでした"), false, cause);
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
    return ShownServerName(server_);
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
                                 tr("次の文字は Shift-JIS で表せないため送れません。"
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
                        SjisToQString(Args(TrSjis("TCommentForm", "メールアドレス「%1」の前後または途中に空白があります。"
                                                  "このまま送ると、ランキングでは空白のないアドレスとは別の人として扱われます。\n\n"
                                                  "直すには「アップロードしない」を押して、「設定変更」で直してください。"),
                                             {c.EMail})),
                        QMessageBox::NoButton, this);
        QPushButton *send = box.addButton(tr("このまま送る"), QMessageBox::AcceptRole);
        box.setDefaultButton(box.addButton(tr("送らない"), QMessageBox::RejectRole));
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
        Finish(mrAbort, Args(TrSjis("TCommentForm", "ランキングサーバーの設定「%1」は使えません。%2「設定変更」で直してください。"),
                               {ShownServerText(c.RankingServer),
                                QStringToSjis(RankingServerProblem(SjisToQString(c.RankingServer)))}));
        return;
    }
    if (server_.tls && !QSslSocket::supportsSsl()) {
#ifdef Q_OS_WIN
        // Schannel is always there; what can be missing is Qt's plugin for it.
        Finish(mrAbort, TrSjis("TCommentForm", "TLS を使えないため送りませんでした。プログラムのフォルダに"
                             " tls\\qschannelbackend.dll があるか確かめてください。"));
#else
        Finish(mrAbort, TrSjis("TCommentForm", "TLS を使えないため送りませんでした。Qt の OpenSSL のバックエンド"
                             " (libqt6network6 と libssl3) が入っているか確かめてください。"));
#endif
        return;
    }
    // The stored bytes, not the shown text: bytes that decode to no
    // character would come back as '?'.
    const AnsiString body = RankingBody(ScoreFile, c.Name, c.EMail, SjisOfShown(CommentEdit->text(), c.Comment));
    Request = RankingRequest(server_, body);
    answer_.clear();
    UploadBtn->setEnabled(false);
    ShowOutcome(tr("ランキングに送信しています…"), false, QString());
    QSslSocket *tls = nullptr;
    if (server_.tls) {
        tls = new QSslSocket(this);
        tls->setSslConfiguration(RankingTlsConfiguration());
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
    deadline_->Start(GetTickCount() + static_cast<uint64_t>(std::max(AnswerTimeoutMs, 0)));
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
}

void TCommentForm::FinishByPage(bool ended)
{
    // Thrown away, the request would be lost under a page that cannot
    // be its answer.
    if (!requestSent_) {
        Finish(mrAbort, Args(TrSjis("TCommentForm", "サーバー「%1」が要求を受け取る前に答えを返しました。"), {ServerName()}));
        return;
    }
    const AnsiString page = AnswerPage(answer_);
    if (PageTitle(page) == "SUCCESS")
        Finish(mrOk);
    else if (AnswerMayHaveStored(page))
        Finish(mrUnknown, AnswerCause(page));
    // A script that stored the score and then died leaves its page unfinished.
    else if (ended && answer_.size() < kMaxAnswerBytes && AnswerCutShort(answer_))
        Finish(mrUnknown, Args(TrSjis("TCommentForm", "%1、ページが途中で切れています"), {AnswerCause(page)}));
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
        Finish(mrUnknown, Args(TrSjis("TCommentForm", "サーバー「%1」がページを返さずに接続を閉じました。"), {ServerName()}));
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
        Finish(mrUnknown, Args(TrSjis("TCommentForm", "サーバー「%1」との接続がページの届く前に切れました。"), {server}));
        return;
    }
    if (requestOut_) {
        FinishByPage(true);
        return;
    }
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        Finish(mrAbort, Args(TrSjis("TCommentForm", "サーバー「%1」が見つかりませんでした。"
                                    "「設定変更」でランキングサーバーの設定を確かめてください。"), {server}));
        break;
    case QAbstractSocket::ConnectionRefusedError:
        Finish(mrAbort, Args(TrSjis("TCommentForm", "サーバー「%1」に接続を断られました。"
                                    "ランキングサーバーが動いているか、「設定変更」のランキングサーバーの設定が合っているか確かめてください。"),
                               {server}));
        break;
    case QAbstractSocket::NetworkError:
        Finish(mrAbort, Args(TrSjis("TCommentForm", "サーバー「%1」へのネットワークがつながっていません。"), {server}));
        break;
    default:
        Finish(mrAbort, Args(TrSjis("TCommentForm", "サーバー「%1」に接続できませんでした。 (エラー %2)"), {server, int(error)}));
        break;
    }
}

void TCommentForm::ClientSocketSslErrors(const QList<QSslError> &errors) { sslErrors_ = errors; }

void TCommentForm::FailBeforeSending()
{
    if (!sslErrors_.isEmpty())
        Finish(mrAbort, CertificateCause(ServerName(), server_.host, sslErrors_));
    else
        Finish(mrAbort, Args(TrSjis("TCommentForm", "サーバー「%1」との TLS のハンドシェイクに失敗しました。"
                                    "TLS を話すサーバーか（http:// ではないか）確かめてください。"), {ServerName()}));
}

void TCommentForm::DeadlinePassed()
{
    if (!ClientSocket)
        return;
    const int seconds = (AnswerTimeoutMs + 999) / 1000;
    if (requestOut_)
        Finish(mrUnknown, Args(TrSjis("TCommentForm", "サーバー「%1」から %2 秒以内に答えがありませんでした。"), {ServerName(), seconds}));
    else if (server_.tls && ClientSocket->state() == QAbstractSocket::ConnectedState)
        Finish(mrAbort, Args(TrSjis("TCommentForm", "サーバー「%1」との TLS のハンドシェイクが %2 秒以内に終わりませんでした。"),
                               {ServerName(), seconds}));
    else
        Finish(mrAbort, Args(TrSjis("TCommentForm", "サーバー「%1」に %2 秒以内に接続できませんでした。"), {ServerName(), seconds}));
}

void TCommentForm::Finish(int result, const AnsiString &cause)
{
    DropSocket();
    ResultCause = cause;
    SetModalResult(result);
}

void TCommentForm::DropSocket()
{
    deadline_->Stop();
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
        ResultCause = TrSjis("TCommentForm", "答えを待たずにダイアログを閉じました。");
    }
    // Whatever ends the dialog ends its request: a late answer or error
    // never reaches a later showing.
    DropSocket();
    UploadBtn->setEnabled(true);
    PreviousResult = result;
    PreviousCause = ResultCause;
    TForm::done(result);
}
