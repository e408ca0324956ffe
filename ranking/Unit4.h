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
// with mrUnknown: the server may have stored the score.
#include "platform/AnsiString.h"
#include "platform/Forms.h"

#include <QList>
#include <QSslError>

#include <cstdint>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSslCertificate;
class QTcpSocket;
class QTimer;

// One score as read from a score file.
struct TScoreFile {
    int32_t ID = 0;      // the game; a score is offered only when above 0
    AnsiString GameName; // shown, not sent
    int32_t Score = 0;
    AnsiString Code;     // sent with the score unchanged
};

// The request went out but no page decided the outcome: the server may
// have stored the score, or may not.
inline constexpr int mrUnknown = 4;

// Where the registrations go: a host and port, over TLS or plain HTTP.
struct RankingEndpoint {
    AnsiString host;
    uint16_t port = 80;
    bool tls = false;
};
// The program's server, or the one a "host", "host:port", "http://host[:port]"
// or "https://host[:port]" setting names (no port: 80, or 443 for https).
// An empty setting keeps the program's server; one that names no server
// (RankingServerProblem) gives an empty host: nothing can be sent.
RankingEndpoint RankingEndpointFor(const AnsiString &setting);
// Why a setting, blanks around it ignored, names no server (a Japanese
// sentence: a control character, a blank, a scheme other than http and
// https, a path, no host, a bad port); empty when it names one or is empty.
QString RankingServerProblem(const QString &setting);
inline constexpr char kRankingHost[] = "www.orvik.example";

// For tests only: certificate authorities trusted for registrations over
// TLS besides the system's; an empty list restores the system's alone. No
// setting, file or environment variable reaches it.
void SetExtraRankingAuthoritiesForTesting(const QList<QSslCertificate> &authorities);

// True when an e-mail address holds a blank anywhere (a space, a tab, an
// ideographic space): the ranking counts it as another player's address.
bool MailHasBlanks(const QString &mail);

// name=value pairs of the form, encoded and joined as the server expects.
AnsiString RankingBody(const TScoreFile &score, const AnsiString &name, const AnsiString &mail,
                       const AnsiString &comment);
// The whole request: the head's lines end in CR LF, Content-length counts
// the body, one LF after the body. The Host line names the host as
// connected to, with the port when it is not the scheme's own (80, or 443
// over TLS).
AnsiString RankingRequest(const RankingEndpoint &server, const AnsiString &body);
// The text between the first "<TITLE>" and the first "</TITLE>" (tags
// matched with case, positions in bytes), empty when there is none; with a
// "</TITLE>" but no "<TITLE>", the text from the seventh byte up to it.
AnsiString PageTitle(const AnsiString &page);
// The answer with a chunked body decoded as far as it has come: the page
// whose title is read. Any other answer as it is.
AnsiString AnswerPage(const AnsiString &answer);
// True for a 200 answer that ended too early: in its head, before its
// Content-Length, or before the last chunk.
bool AnswerCutShort(const AnsiString &answer);
// True for an answer after which the registration may be stored although
// it is no SUCCESS: a proxy's 502 or 504, or the ranking server's 503
// "ERROR" for a broken database connection.
bool AnswerMayHaveStored(const AnsiString &page);
// Why a page did not register, for the log: its status line and its title
// (tags in any case).
AnsiString AnswerCause(const AnsiString &page);
// Why the server's certificate was refused, for the log: each distinct
// reason once (an authority not trusted, expired, not yet valid, made out
// to another name, a key too small, any other check in the library's
// words).
AnsiString CertificateCause(const AnsiString &server, const AnsiString &host, const QList<QSslError> &errors);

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

    static AnsiString UrlEncode(const AnsiString &s);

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
    void CheckDeadline();

private:
    void Finish(int result, const AnsiString &cause = AnsiString());
    void DropSocket();
    // Decides by the answer so far; ended when the connection is over.
    void FinishByPage(bool ended);
    // A TLS connection that ended before the request went out: the
    // certificate was refused, or the handshake failed.
    void FailBeforeSending();
    void ShowOutcome(const QString &text, bool bad, const QString &detail);
    AnsiString ServerName() const;

    QTimer *deadlineTimer_;
    uint64_t deadline_ = 0;
    bool requestOut_ = false; // some of the request may have reached the server
    bool requestSent_ = false; // all of it has left this program
    RankingEndpoint server_;
    AnsiString answer_;
    QList<QSslError> sslErrors_; // why the certificate was refused, if it was
    AnsiString mailSentWithBlanks_; // the user chose to send this address as it is
};
