#pragma once
// The confirmation dialog: shows one score with the user's name and e-mail
// address, takes a comment, and registers the score with the ranking server
// by an HTTP/1.0 form post on a TCP connection of its own, inside TLS when
// the server setting says https:// (the certificate checked against the
// system's authorities and the host name before a byte of the request goes
// out; never plain HTTP instead). The title of the answer page decides:
// "SUCCESS" ends the dialog with mrOk, anything else or a network or TLS
// failure before the request went out with mrAbort; "アップロードしない" or
// the close box with mrCancel, nothing sent. Once the request is out, a
// time-out, a close without a page or the user giving up on the wait end it
// with mrUnknown: the server may have stored the score. What it sends and
// how it reads the answer is the protocol's (RankingRequest.h).
#include "platform/text/AnsiString.h"
#include "platform/ui/Forms.h"
#include "ranking/RankingRequest.h"

#include <QList>
#include <QSslError>

#include <cstdint>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTcpSocket;
class TickTimer;

// The request went out but no page decided the outcome: the server may
// have stored the score, or may not.
inline constexpr int mrUnknown = 4;

class TCommentForm : public TForm {
    Q_OBJECT
public:
    explicit TCommentForm(QWidget *parent = nullptr);
    ~TCommentForm() override;

    QFrame *WritablePanel;
    QLabel *CommentLabel;
    QLineEdit *CommentEdit;
    QFrame *ReadOnlyPanel;
    QLabel *MailLabel, *NameLabel, *GameLabel, *ScoreLabel;
    QLineEdit *MailEdit, *GameEdit, *NameEdit, *ScoreEdit;
    QPushButton *NextBtn;
    QPushButton *UploadBtn;
    QLabel *Label1;
    QTcpSocket *ClientSocket = nullptr; // the request under way, if any

    TScoreFile ScoreFile;
    AnsiString Request;

    // The whole registration's bound, from the press of "アップロードする" to the
    // title: name lookup, connection, request and answer all fall inside it.
    int AnswerTimeoutMs = 30000;
    // The most of an answer that is read.
    static constexpr int kMaxAnswerBytes = 64 * 1024;

    // Why the last showing failed or stayed unknown, one line for the log
    // (Shift-JIS); empty after a registration or a decline.
    AnsiString ResultCause;
    // The outcome of the registration before this showing, told in the
    // dialog itself so that a failure is never hidden behind it; mrNone
    // when there was none.
    int PreviousResult = mrNone;
    AnsiString PreviousCause;
    QLabel *OutcomeLabel;
    // A window that the dialog should not cover when the screen has room.
    QWidget *KeepClearOf = nullptr;

    // Fills the fields from the settings and ScoreFile, then shows the
    // dialog modally: 1 registered, 3 failed, 2 not sent, 4 not known.
    int ShowModal() override;

    // The form encoding of the request's values.
    static AnsiString UrlEncode(const AnsiString &s) { return ::UrlEncode(s); }

public slots:
    void UploadBtnClick();
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void ClientSocketConnect();
    void ClientSocketWritten();
    void ClientSocketRead();
    void ClientSocketClosed();
    void ClientSocketError();
    void ClientSocketSslErrors(const QList<QSslError> &errors);

private:
    void Finish(int result, const AnsiString &cause = AnsiString());
    void DropSocket();
    // Decides by the answer so far; ended when the connection is over.
    void FinishByPage(bool ended);
    // A TLS connection that ended before the request went out: the
    // certificate was refused, or the handshake failed.
    void FailBeforeSending();
    // The whole registration's bound ran out, on the tick clock.
    void DeadlinePassed();
    void ShowOutcome(const QString &text, bool bad, const QString &detail);
    AnsiString ServerName() const;

    std::unique_ptr<TickTimer> deadline_; // armed from the press to the outcome
    bool requestOut_ = false; // some of the request may have reached the server
    bool requestSent_ = false; // all of it has left this program
    RankingEndpoint server_;
    AnsiString answer_;
    QList<QSslError> sslErrors_; // why the certificate was refused, if it was
    AnsiString mailSentWithBlanks_; // the user chose to send this address as it is
};
