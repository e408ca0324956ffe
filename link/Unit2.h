#pragma once
// The upload window, in which the program talks to the handheld: it opens
// the port, greets the handheld's shell, lists /ram0, fetches every score
// file by XMODEM and offers each score for registration. Every report goes
// into its log and its status bar.
//
// Principles of operation: everything runs on the main thread. Received
// bytes reach RxFifo only on the main thread, through one door (ReadInput),
// so every wait here (a line, a reply, an XMODEM byte, a quiet line, the
// output's drain) reads the FIFO and, while it is empty, sleeps in the one
// wait (WaitForEvents) until the next event or its deadline. While a file
// is received, that wait is in its transfer mode where the driver allows
// it: it waits for the block on the device itself, outside the event loop,
// and runs the window's events at least every 100 ms between its waits. Lines are read by a TLineReader and files by a TXmodemReceiver,
// each over its link to this window. The port is read only as far as the FIFO has room: the rest
// waits in the driver (which pushes back on the sender) and is fetched as
// the readers make room, so no received byte is ever thrown away. The
// sequence is a chain of posted step messages, one piece of work each, so
// the window stays responsive and closing it ends the chain. A close the
// user confirms is one cancel request that every wait honours: a transfer
// sends CAN CAN, every wait returns, and the step that ran ends the session.
#include "comm/LxStream.h"
#include "comm/SerialDevice.h"
#include "comm/async32.h"
#include "link/LineReader.h"
#include "link/LinkTexts.h"
#include "link/Xmodem.h"
#include "platform/text/AnsiString.h"
#include "platform/ui/Forms.h"
#include "platform/text/MemoryStream.h"
#include "platform/text/StringList.h"
#include "platform/text/SysUtils.h"

#include <QEvent>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;

// The window's private messages.
inline constexpr int WM_UPLOAD_START = 0x0500;
inline constexpr int WM_UPLOAD_STEP = 0x0501;

enum TUploadStep : int32_t {
    usGreet = 0,
    usReadLine = 1,
    usAwaitGreeting = 2,
    usListFiles = 3,
    usAwaitListing = 4,
    usCollectNames = 5,
    usCheckList = 6,
    usFetchFile = 7,
    usFinish = 8,
};

// A posted window message with its two parameters.
class TUploadMessage : public QEvent {
public:
    static QEvent::Type TypeOf(int msg) { return static_cast<QEvent::Type>(QEvent::User + msg); }
    TUploadMessage(int msg, int32_t wParam, int32_t lParam)
        : QEvent(TypeOf(msg)), Msg(msg), WParam(wParam), LParam(lParam) {}
    int Msg;
    int32_t WParam;
    int32_t LParam;
};

// Packs a read of one line, followed by step N, into the message.
void ReadLineThen(TUploadMessage &Message, uint16_t N);

// Bottom bar of fixed-width panels, each with its own alignment.
class TStatusBar : public QWidget {
    Q_OBJECT
public:
    struct Panel {
        int Width;
        Qt::Alignment Alignment;
        QString Text;
        // Widens past Width to show its whole text, as far as the other
        // panels leave room in the bar.
        bool FitsText = false;
    };
    explicit TStatusBar(QWidget *parent = nullptr);
    QList<Panel> Panels;
    // Panel i's width and text as drawn (the text elided to the width).
    int DrawnWidth(int i) const;
    QString DrawnText(int i) const;

protected:
    void paintEvent(QPaintEvent *) override;
};

// What became of the files and scores of one upload.
struct TUploadTally {
    int32_t Registered = 0;
    int32_t Failed = 0;
    int32_t Unknown = 0;  // the request went out, no page decided it
    int32_t Declined = 0;
    int32_t Missed = 0;   // files that could not be fetched or received
    int32_t Listed = 0;   // score files the handheld listed
    int32_t Received = 0; // of them, files that arrived whole
    int32_t NoScore = 0;  // of those, files without a score to offer
};

class TUploadForm : public TForm {
    Q_OBJECT
public:
    explicit TUploadForm(QWidget *parent = nullptr);
    ~TUploadForm() override;

    TComm32 *Comm;
    TStatusBar *StatusBar;
    QPlainTextEdit *LogV;
    // The file being received and its bytes so far, apart from the status.
    QLabel *ProgressLabel;
    TUploadTally Tally;
    AnsiString StatusText;
    std::unique_ptr<TLxFIFOStream> RxFifo;
    TStringList ScoreFiles;
    int32_t Attempt = 0;
    AnsiString LastLine;

    // The line reader's bounds (see LineReader.h).
    static constexpr uint64_t kWaitReplyBoundMs = ::kWaitReplyBoundMs;
    static constexpr uint64_t kQuietBoundMs = ::kQuietBoundMs;
    static constexpr int32_t kRxFifoSize = 65536;
    static constexpr int32_t kRxChunk = 4096;
    // Log lines the window keeps (the latest); no real session comes near.
    static constexpr int kMaxLogLines = 1000;
    // How long the last bytes written (a cancel) may take to leave before
    // the port is closed, which discards what is still queued.
    static constexpr uint64_t kOutputDrainBoundMs = 500;
    // The longest one wait sleeps in the event loop before its caller looks
    // at its deadline and its state again.
    static constexpr uint64_t kWaitStepMs = 1000;
    // The longest the driver may hold input back for a wait that wants more.
    static constexpr uint64_t kMaxHoldMs = 60000;

    // Posts the start message, then runs the modal loop.
    int ShowModal() override;

    // Log and status.
    void Log(const AnsiString &S);
    void LogFmt(const AnsiString &Format, std::initializer_list<FormatArg> Args);
    void SetStatus(const AnsiString &S);
    void SetStatusLog(const AnsiString &Status, const AnsiString &LogText);
    void UpdateStatusBar();
    // Every line logged since the log was last cleared, as bytes.
    const QList<AnsiString> &LogLines() const { return logLines_; }

    // Port events.
    void CommError(TCustomComm32 *Sender, int32_t Errors);
    void CommRxChar(TCustomComm32 *Sender, int32_t Count);
    void CommOpen(TCustomComm32 *Sender, int32_t ProviderSubType, int32_t Error);
    void CommDeviceLost(TCustomComm32 *Sender);

    // The line exchange, over the line reader.
    void SendLine(const AnsiString &Line);
    int32_t SendRaw(const void *Buffer, int32_t Count);
    TLineReader Lines;
    // The line received so far: the reader's.
    AnsiString &PendingLine = Lines.PendingLine;
    // A line up to CR, control bytes dropped; empty when no CR came before
    // Timeout ms passed with nothing waiting (what came stays pending).
    void ReadLine(uint32_t Timeout, AnsiString &Line);
    // The next reply code, each line read with Timeout; 0 once the port is
    // closed, a cancel is requested, or after kWaitReplyBoundMs without one.
    int32_t WaitReply(uint32_t Timeout);
    // Drops what has arrived (the FIFO, the partial line and what the
    // driver holds) until the line has been quiet for a moment, at most
    // kQuietBoundMs: leftovers of an earlier session, of late greetings or
    // of one file must not reach the next reply.
    void DropUntilQuiet();
    // Each read of a line (a greeting's, the listing's, a reply's) waits
    // this long for input.
    static constexpr uint32_t kLineTimeoutMs = 100;

    // XMODEM.
    bool ReceiveXmodem(TMemoryStream &Stream);
    // The longest the progress shown stays unchanged while bytes arrive,
    // and the shortest time between two changes.
    static constexpr uint64_t kProgressEveryMs = 100;
    TXmodemReceiver Xmodem;

    // Score files.
    void FetchScoreFile(const AnsiString &Name);
    void ConfirmUpload();

    // The sequence.
    void WMUploadStart(TUploadMessage &Message);
    void WMUploadStep(TUploadMessage &Message);
    // The close box or Escape while the port is open: asks whether to end
    // the session, without stopping the line (the transfer's waits go on
    // while the question is shown). One question at a time, in front.
    void FormCloseQuery();
    // The user's answer: Yes ends whatever runs and closes the window; No
    // leaves the session as it was.
    void CloseAnswered(int answer);
    // Answers the close question at once instead of showing the box (for
    // tests): QMessageBox::Yes or No. Unset: the box.
    std::function<int(const QString &text)> AskToClose;

public slots:
    void reject() override;

protected:
    bool event(QEvent *e) override;

private:
    void FormCreate();
    void FormDestroy();
    void Post(int msg, int32_t wParam, int32_t lParam);
    // The one wait: runs events until untilMs on the tick clock, or until
    // one arrives (input: bytesWanted of it, or what came before the line
    // was quiet for holdMs, where the driver can hold input back); first
    // fetches input waiting in the driver when the FIFO has room. During a
    // transfer the input is waited for on the device instead, and what came
    // is fetched at once.
    void WaitForEvents(uint64_t untilMs, int32_t bytesWanted = 1, uint64_t holdMs = 0);
    // The one door of input into RxFifo: reads from the port what the FIFO
    // has room for, at most wanted bytes (INT32_MAX: as many as wait).
    void ReadInput(int32_t wanted);
    // The session's one state. A step runs from its message until it
    // returns; a confirmed close makes every wait return and the step that
    // runs end the session, or ends it at once between steps.
    enum class TSession { Idle, Step, StepCancelled, Ending };
    bool StepRunning() const { return session_ == TSession::Step || session_ == TSession::StepCancelled; }
    bool Stopping() const { return session_ == TSession::StepCancelled || session_ == TSession::Ending; }
    // A step may run and the next be posted: the window is shown, the port
    // open and no close confirmed.
    bool SessionGoesOn() const { return isVisible() && Comm->IsOpen() && !Stopping(); }
    void StepAwaitGreeting(TUploadMessage &Message);
    void StepCollectNames(TUploadMessage &Message);
    // The chain has stopped: what it kept of a partial line is freed and,
    // with the port closed, whatever it left unread is dropped.
    void EndOfSequence();
    // The end of a session's log: the files, then the scores.
    void LogSummary();
    // After a confirmed close: the cancel has left, the port closes, the
    // window closes.
    void EndSession();
    // Waits until what was written has left the port, at most
    // kOutputDrainBoundMs.
    void DrainOutput();
    void ShowProgress(bool now);

    AnsiString progressName_;                  // the file ReceiveXmodem is taking
    QString progressTitle_;                    // its name as the window shows it
    const TMemoryStream *progressStream_ = nullptr;
    uint64_t progressShownAt_ = 0;
    QList<AnsiString> logLines_;
    TSession session_ = TSession::Idle;
    QPointer<QMessageBox> closeQuestion_; // the close question on screen, or null
    bool summaryDue_ = false;        // files were listed; their summary is not logged yet
    int32_t inputLosses_ = 0;        // overruns the driver reported this session
};
