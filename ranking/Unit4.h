#pragma once
// The confirmation dialog: shows one score with the user's name and e-mail
// address, takes a comment, and registers the score with the ranking server
// by an HTTP/1.0 form post on a TCP connection of its own. The title of the
// answer page decides: "SUCCESS" ends the dialog with mrOk, anything else or
// a network failure before the request went out with mrAbort; "アップロードしない"
// or the close box with mrCancel, nothing sent. Once the request is out, a
// time-out, a close without a page or the user giving up on the wait end it
// with mrUnknown: the server may have stored the score.
#include "platform/AnsiString.h"
#include "platform/Forms.h"

#include <cstdint>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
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

// Where the registrations go.
struct RankingEndpoint {
    AnsiString host;
    uint16_t port = 80;
};
// The program's server, or the one the "host" or "host:port" setting names
// (an empty setting or one with a bad port keeps the program's server; one
// holding a control byte gives an empty host: nothing can be sent).
RankingEndpoint RankingEndpointFor(const AnsiString &setting);
inline constexpr char kRankingHost[] = "www.orvik.example";

// name=value pairs of the form, encoded and joined as the server expects.
AnsiString RankingBody(const TScoreFile &score, const AnsiString &name, const AnsiString &mail,
                       const AnsiString &comment);
// The whole request: LF line ends, no CR anywhere, Content-length counting
// the body, one more LF after the body. The Host line names the host as
// connected to, with the port when it is not 80.
AnsiString RankingRequest(const RankingEndpoint &server, const AnsiString &body);
// The text between the first "<TITLE>" and the first "</TITLE>" (tags
// matched with case, positions in bytes), empty when there is none; with a
// "</TITLE>" but no "<TITLE>", the text from the seventh byte up to it.
AnsiString PageTitle(const AnsiString &page);
// Why a page did not register, for the log: its status line and its title.
AnsiString AnswerCause(const AnsiString &page);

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

private slots:
    void ClientSocketConnect();
    void ClientSocketRead();
    void ClientSocketClosed();
    void ClientSocketError();
    void CheckDeadline();

private:
    void Finish(int result, const AnsiString &cause = AnsiString());
    void DropSocket();
    void FinishByPage();
    void ShowOutcome(const QString &text, bool bad, const QString &detail);
    AnsiString ServerName() const;

    QTimer *deadlineTimer_;
    uint64_t deadline_ = 0;
    bool requestOut_ = false; // some of the request may have reached the server
    RankingEndpoint server_;
    AnsiString answer_;
};
