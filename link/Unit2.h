#pragma once
// The upload window, in which the program talks to the handheld: it opens
// the port, greets the handheld's shell, lists /ram0, fetches every score
// file by XMODEM and offers each score for registration. Every report goes
// into its log and its status bar.
//
// Principles of operation: everything runs on the main thread. Received
// bytes reach RxFifo only while the main thread handles its events, so every
// wait here (a line, a reply, an XMODEM byte) reads the FIFO and, while it
// is empty, sleeps in the event loop until the next event or its deadline.
// The sequence is a chain of posted step messages, one piece of work each,
// so the window stays responsive and closing it ends the chain.
#include "comm/LxStream.h"
#include "comm/async32.h"
#include "link/Xmodem.h"
#include "platform/AnsiString.h"
#include "platform/Forms.h"
#include "platform/MemoryStream.h"
#include "platform/SerialProbe.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

#include <QEvent>
#include <QList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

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

// The log line after a device refused for lack of rights: who may use it
// and how this user gets the right (join its group, or ask the
// administrator when the group is root's or has no right itself).
AnsiString NoRightsAdvice(const AnsiString &device, const std::optional<SerialDeviceAccess> &access);

// The log line after "... を開けませんでした。" for an error of opening the
// device: what it means and what to do; empty for an error without one.
// Error 5 names the program that holds the device when /proc tells.
AnsiString OpenErrorAdvice(const AnsiString &device, int32_t error);

// Bottom bar of fixed-width panels, each with its own alignment.
class TStatusBar : public QWidget {
    Q_OBJECT
public:
    struct Panel {
        int Width;
        Qt::Alignment Alignment;
        QString Text;
    };
    explicit TStatusBar(QWidget *parent = nullptr);
    QList<Panel> Panels;

protected:
    void paintEvent(QPaintEvent *) override;
};

// The reply code of a line: three ASCII digits and a space open it; 0 for
// every other line.
int32_t ReplyCode(const AnsiString &Line);

// The status bar's texts for a port's settings.
AnsiString BaudRateText(TBaudRate rate);
AnsiString LineFormatText(TParity parity, TDatabits databits, TStopbits stopbits);
// The name of a communications provider subtype.
AnsiString ProviderText(int32_t ProviderSubType);

class TUploadForm : public TForm {
    Q_OBJECT
public:
    explicit TUploadForm(QWidget *parent = nullptr);
    ~TUploadForm() override;

    TComm32 *Comm;
    TStatusBar *StatusBar;
    QPlainTextEdit *LogV;
    AnsiString StatusText;
    std::unique_ptr<TLxFIFOStream> RxFifo;
    AnsiString PendingLine;
    TStringList ScoreFiles;
    int32_t Attempt = 0;
    AnsiString LastLine;

    // How long a reply may take in all before WaitReply gives up.
    static constexpr uint64_t kWaitReplyBoundMs = 10000;
    static constexpr int32_t kRxFifoSize = 65536;
    static constexpr int32_t kRxChunk = 4096;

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

    // The line exchange.
    void SendLine(const AnsiString &Line);
    int32_t SendRaw(const void *Buffer, int32_t Count);
    // A line up to CR, control bytes dropped; empty when no CR came before
    // Timeout ms passed with nothing waiting (what came stays pending).
    void ReadLine(uint32_t Timeout, AnsiString &Line);
    // The next reply code, each line read with Timeout; 0 once the port is
    // closed or after kWaitReplyBoundMs without one.
    int32_t WaitReply(uint32_t Timeout);

    // XMODEM.
    bool ReceiveXmodem(TMemoryStream &Stream);
    TXmodemReceiver Xmodem;

    // Score files.
    void FetchScoreFile(const AnsiString &Name);
    void ParseScoreTable(TMemoryStream &Stream);
    void ParseScoreValues(TMemoryStream &Stream);
    void ConfirmUpload();

    // The sequence.
    void WMUploadStart(TUploadMessage &Message);
    void WMUploadStep(TUploadMessage &Message);
    void FormCloseQuery(QObject *Sender, bool &CanClose);
    // Asks whether to end the transfer and close; answers QMessageBox::Yes
    // or No. Unset: the standard question box.
    std::function<int(const QString &text)> AskToClose;

public slots:
    void reject() override;

protected:
    bool event(QEvent *e) override;

private:
    void FormCreate();
    void FormDestroy();
    void Post(int msg, int32_t wParam, int32_t lParam);
    // Runs events until untilMs on the tick clock, or until one arrives.
    void WaitForEvents(uint64_t untilMs);
    void StepAwaitGreeting(TUploadMessage &Message);
    void StepCollectNames(TUploadMessage &Message);

    QList<AnsiString> logLines_;
    bool rxOverflowing_ = false;
    bool inStep_ = false;
    bool closeRequested_ = false;
};
