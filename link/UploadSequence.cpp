// The upload sequence: a chain of step messages that the window posts to
// itself. Open the port, greet the shell until it answers, list /ram0, fetch
// every file whose name ends in ".SCR", report completion.
#include "link/Unit2.h"
#include "platform/text/Sjis.h"

#include "app/Globals.h"
#include "comm/SerialDevice.h"
#include "comm/SerialDriver.h"
#include "platform/loop/MessagePump.h"
#include "platform/text/SysUtils.h"
#include "platform/loop/TickCount.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>

namespace {
// Reads in one handshake attempt; the last one is read and not examined.
constexpr int32_t kGreetingReads = 20;
// The last attempt; attempts are numbered from 0.
constexpr int32_t kLastAttempt = 10;
} // namespace

void ReadLineThen(TUploadMessage &Message, uint16_t N)
{
    const uint32_t counter = static_cast<uint32_t>(Message.WParam) & 0xFFFFu;
    Message.WParam = static_cast<int32_t>((counter << 16) | N);
    Message.LParam = usReadLine;
}

int TUploadForm::ShowModal()
{
    Post(WM_UPLOAD_START, 0, 0);
    CentreOver(this, MenuFormWindow());
    return TForm::ShowModal();
}

void TUploadForm::Post(int msg, int32_t wParam, int32_t lParam)
{
    QCoreApplication::postEvent(this, new TUploadMessage(msg, wParam, lParam));
}

bool TUploadForm::event(QEvent *e)
{
    if (e->type() == TUploadMessage::TypeOf(WM_UPLOAD_START)) {
        WMUploadStart(*static_cast<TUploadMessage *>(e));
        return true;
    }
    if (e->type() == TUploadMessage::TypeOf(WM_UPLOAD_STEP)) {
        WMUploadStep(*static_cast<TUploadMessage *>(e));
        return true;
    }
    return TForm::event(e);
}

void TUploadForm::WMUploadStart(TUploadMessage &)
{
    LogV->clear();
    logLines_.clear();
    session_ = TSession::Idle;
    Lines.NewSession();
    inputLosses_ = 0;
    Tally = {};
    summaryDue_ = false;
    ProgressLabel->clear();
    SetStatus(LinkText::NotConnected());
    Comm->SetDeviceName(MenuFormConfig().COMPort);
    Comm->SetBaudRate(MenuFormConfig().LowSpeed ? cbr9600 : cbr38400);
    Comm->Open();
}

void TUploadForm::CommOpen(TCustomComm32 *, int32_t ProviderSubType, int32_t Error)
{
    if (Error != 0 && Comm->DeviceName().isEmpty()) {
        Log(LinkText::NoPortChosen());
    } else if (Error != 0) {
        // A device that opened but whose line could not be set is of no
        // use, and must not stay held behind a log that says "not opened".
        if (Comm->IsOpen())
            Comm->Close();
        Log(LinkText::NotOpened(Comm->DeviceName(), Error));
        if (const AnsiString advice = OpenErrorAdvice(Comm->DeviceName(), Error); !advice.isEmpty())
            Log(advice);
    } else {
        StatusText = ProviderText(ProviderSubType);
        Log(LinkText::Opened(Comm->DeviceName(), StatusText));
        if (const uint32_t refused = Comm->LowLatencyRefused(); refused != 0)
            Log(LinkText::NoLowLatency(Comm->DeviceName(), static_cast<int32_t>(refused)));
        Post(WM_UPLOAD_STEP, 0, usGreet);
    }
    UpdateStatusBar();
}

void TUploadForm::WMUploadStep(TUploadMessage &Message)
{
    // A step left over from a sequence that was ended (the port closed, the
    // window hidden) has nothing to talk to.
    if (!SessionGoesOn())
        return;
    session_ = TSession::Step;
    switch (static_cast<uint32_t>(Message.LParam)) {
    case usGreet:
        Attempt = Message.WParam;
        SetStatus(LinkText::AwaitingReply());
        // Replies of an earlier session, or of whatever the port was before,
        // may still be on their way: the greeting's answer must be its own.
        if (Attempt == 0)
            DropUntilQuiet();
        if (Stopping() || !Comm->IsOpen())
            break;
        SendLine("stty -echo");
        Message.WParam = 0;
        ReadLineThen(Message, usAwaitGreeting);
        break;
    case usReadLine: {
        ReadLine(kLineTimeoutMs, LastLine);
        const uint32_t w = static_cast<uint32_t>(Message.WParam);
        Message.LParam = static_cast<int32_t>(w & 0xFFFFu);
        Message.WParam = static_cast<int32_t>(w >> 16) + 1;
        break;
    }
    case usAwaitGreeting:
        StepAwaitGreeting(Message);
        break;
    case usListFiles:
        SetStatus(LinkText::Listing());
        // A shell that started late answers every greeting that waited for
        // it: those answers must not be taken for the listing's.
        DropUntilQuiet();
        if (Stopping() || !Comm->IsOpen())
            break;
        ScoreFiles.clear();
        SendLine("ls /ram0");
        Message.WParam = 0;
        ReadLineThen(Message, usAwaitListing);
        break;
    case usAwaitListing: {
        const int32_t code = ReplyCode(LastLine);
        if (code == 0 || code == 125) {
            ReadLineThen(Message, usCollectNames);
        } else {
            Log(LastLine);
            Message.LParam = 0;
        }
        break;
    }
    case usCollectNames:
        StepCollectNames(Message);
        break;
    case usCheckList:
        if (ScoreFiles.isEmpty()) {
            SetStatusLog(LinkText::NoScoreFileStatus(), LinkText::NoScoreFile());
            Message.LParam = 0;
        } else {
            Tally.Listed = static_cast<int32_t>(ScoreFiles.size());
            summaryDue_ = true;
            Message.WParam = 0;
            Message.LParam = usFetchFile;
        }
        break;
    case usFetchFile: {
        const AnsiString name = ScoreFiles.value(Message.WParam);
        SetStatus(LinkText::Processing(name));
        const int32_t missed = Tally.Missed;
        FetchScoreFile(name);
        if (Tally.Missed == missed && !Stopping())
            Tally.Received += 1;
        Message.WParam += 1;
        Message.LParam = Message.WParam == ScoreFiles.size() ? usFinish : usFetchFile;
        break;
    }
    case usFinish:
        if (inputLosses_ > 0) {
            // The listing or a file may lack what was lost: not a clean end.
            SetStatus(LinkText::DoneWithLosses());
            Log(LinkText::InputLost(inputLosses_));
        } else if (Tally.Received < Tally.Listed) {
            SetStatus(LinkText::DoneWithMissedFiles());
        } else {
            SetStatus(LinkText::Done());
        }
        LogSummary();
        Comm->Close();
        Message.LParam = 0;
        // Closing by itself would hide a failure (or a loss) from the user.
        if (MenuFormConfig().AutoClose && Tally.Failed == 0 && Tally.Unknown == 0 && Tally.Missed == 0 &&
            inputLosses_ == 0)
            close();
        break;
    default:
        Message.LParam = 0;
        break;
    }
    const bool cancelled = session_ == TSession::StepCancelled;
    session_ = TSession::Idle;
    // The device went away during the step: its file has been counted now.
    if (summaryDue_ && !Comm->IsOpen() && !cancelled)
        LogSummary();
    if (cancelled) {
        EndSession();
        return;
    }
    if (SessionGoesOn() && Message.LParam > 0)
        Post(WM_UPLOAD_STEP, Message.WParam, Message.LParam);
    else
        EndOfSequence();
}

void TUploadForm::EndOfSequence()
{
    PendingLine = AnsiString();
    // Nothing more can come once the port is closed: what the session left
    // unread must not answer the next session's greeting.
    if (!Comm->IsOpen())
        RxFifo->Seek(INT32_MAX, 1);
}

void TUploadForm::LogSummary()
{
    summaryDue_ = false;
    Log(FileTallyText(Tally));
    Log(TallyText(Tally));
}

void TUploadForm::StepAwaitGreeting(TUploadMessage &Message)
{
    if (Message.WParam >= kGreetingReads) {
        Message.LParam = 0;
        if (Attempt == kLastAttempt) {
            // The bar tells the end, not a wait that is over; as after the
            // last file, it keeps the port's settings once the port closes.
            SetStatusLog(LinkText::NoReplyStatus(), LinkText::NoReply());
            Comm->Close();
        } else {
            Post(WM_UPLOAD_STEP, Attempt + 1, usGreet);
        }
        return;
    }
    const int32_t code = ReplyCode(LastLine);
    if (code == 0 || code == 125) {
        ReadLineThen(Message, usAwaitGreeting);
    } else if (code == 200) {
        Message.LParam = usListFiles;
    } else {
        Log(LastLine);
        Message.LParam = 0;
    }
}

void TUploadForm::StepCollectNames(TUploadMessage &Message)
{
    if (ReplyCode(LastLine) == 200) {
        Message.LParam = usCheckList;
        return;
    }
    if (AnsiUpperCase(ExtractFileExt(LastLine)) == ".SCR")
        ScoreFiles.append(LastLine);
    ReadLineThen(Message, usCollectNames);
}

void TUploadForm::FormCloseQuery()
{
    if (closeQuestion_) {
        closeQuestion_->raise();
        closeQuestion_->activateWindow();
        return;
    }
    QString text = SjisToQString(LinkText::CloseQuestion());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (AskToClose) {
        CloseAnswered(AskToClose(text));
        return;
    }
    // Not exec(): a modal loop of its own inside a wait would hold the
    // receiver, and the handheld would hear no ACK until the answer.
    auto *box = new QMessageBox(QMessageBox::Question, QCoreApplication::applicationName(), text,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    closeQuestion_ = box;
    connect(box, &QMessageBox::finished, this, [this, box](int result) {
        if (closeQuestion_ != box)
            return; // withdrawn: the session ended while it was shown
        closeQuestion_ = nullptr;
        CloseAnswered(result);
    });
    box->open();
}

void TUploadForm::CloseAnswered(int answer)
{
    if (answer == QMessageBox::No)
        return;
    // A step that runs ends the session once its waits have returned; the
    // transfer among them sends its cancel first.
    if (StepRunning())
        session_ = TSession::StepCancelled;
    else
        EndSession();
}

void TUploadForm::EndSession()
{
    session_ = TSession::Ending;
    if (Comm->IsOpen()) {
        DrainOutput();
        Comm->Close();
    }
    EndOfSequence();
    UpdateStatusBar();
    summaryDue_ = false;
    // Honoured: nothing of the session waits any more.
    session_ = TSession::Idle;
    TForm::reject();
}

void TUploadForm::DrainOutput()
{
    // No event tells that the output queue ran empty: each wait lasts as
    // long as what is queued takes on the line (and the adapter's slack),
    // ends sooner on any event, and is looked at again.
    const uint64_t giveUp = GetTickCount() + kOutputDrainBoundMs;
    const uint32_t bps = BaudRateTable[Comm->BaudRate()];
    for (int32_t queued; Comm->IsOpen() && (queued = Comm->OutputQueued()) > 0;) {
        const uint64_t now = GetTickCount();
        if (now > giveUp)
            break;
        WaitForEvents(std::min(now + XmLineTimeMs(queued, bps) + kXmDeliverySlackMs, giveUp + 1));
    }
}

void TUploadForm::reject()
{
    // The close box, Escape and the sequence's own close all come here.
    if (Comm->IsOpen()) {
        FormCloseQuery();
        return;
    }
    // The port closed while the question was shown: it has nothing to ask.
    if (QMessageBox *box = closeQuestion_) {
        closeQuestion_ = nullptr;
        box->close();
    }
    TForm::reject();
}
