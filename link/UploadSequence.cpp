// The upload sequence: a chain of step messages that the window posts to
// itself. Open the port, greet the shell until it answers, list /ram0, fetch
// every file whose name ends in ".SCR", report completion.
#include "link/Sjis.h"
#include "link/Unit2.h"

#include "app/Globals.h"
#include "app/Unit1.h"
#include "comm/SerialDriver.h"
#include "platform/SerialProbe.h"
#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPlainTextEdit>

namespace {
// Reads in one handshake attempt; the last one is read and not examined.
constexpr int32_t kGreetingReads = 20;
// The last attempt; attempts are numbered from 0.
constexpr int32_t kLastAttempt = 10;
// Each read of a line waits this long for input.
constexpr uint32_t kLineTimeoutMs = 100;
} // namespace

void ReadLineThen(TUploadMessage &Message, uint16_t N)
{
    const uint32_t counter = static_cast<uint32_t>(Message.WParam) & 0xFFFFu;
    Message.WParam = static_cast<int32_t>((counter << 16) | N);
    Message.LParam = usReadLine;
}

AnsiString NoRightsAdvice(const AnsiString &device, const std::optional<SerialDeviceAccess> &access)
{
    if (!access)
        return Format(Sjis("%s を使う権限がありません。"), {device});
    if (access->groupIsRoot || !access->groupMayUse)
        return Format(Sjis("%s を使う権限がありません。 (所有者 %s、グループ %s) 管理者に使えるようにしてもらってください。"),
                      {device, access->owner, access->group});
    if (access->joinedNotActive)
        return Format(Sjis("%s を使う権限がありません。グループ %s には加わっていますが、まだ有効になっていません。ログインし直してください。"),
                      {device, access->group});
    return Format(Sjis("%s を使う権限がありません。このデバイスはグループ %s のものです。"
                       "端末で「sudo usermod -aG %s $USER」と入力してグループに加わり、ログインし直してください。"),
                  {device, access->group, access->group});
}

AnsiString OpenErrorAdvice(const AnsiString &device, int32_t error)
{
    switch (static_cast<uint32_t>(error)) {
    case ERROR_FILE_NOT_FOUND:
        return Sjis("デバイスが見つかりません。アダプターがつながっているか、「設定変更」で選んだポートが合っているか確かめてください。");
    case ERROR_ACCESS_DENIED:
        if (const auto holder = SerialDeviceHolderOf(device))
            return Format(Sjis("%s (プロセス番号 %d) がこのデバイスを使っています。そのプログラムを終了してから、もう一度試してください。"),
                          {holder->name, holder->pid});
        return Sjis("ほかのプログラムがこのデバイスを使っています。そのプログラムを終了してから、もう一度試してください。");
    case ERROR_PRIVILEGE_NOT_HELD:
        return NoRightsAdvice(device, SerialDeviceAccessOf(device));
    default:
        return AnsiString();
    }
}

int TUploadForm::ShowModal()
{
    Post(WM_UPLOAD_START, 0, 0);
    CentreOver(this, MenuForm);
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
    SetStatus(Sjis("未接続"));
    Comm->SetDeviceName(MenuForm->Config.COMPort);
    Comm->SetBaudRate(MenuForm->Config.LowSpeed ? cbr9600 : cbr38400);
    Comm->Open();
}

void TUploadForm::CommOpen(TCustomComm32 *, int32_t ProviderSubType, int32_t Error)
{
    if (Error != 0 && Comm->DeviceName().isEmpty()) {
        Log(Sjis("ポートが選ばれていません。「設定変更」で COM ポートを選んでください。"));
    } else if (Error != 0) {
        LogFmt(Sjis("%s を開けませんでした。 (Error: %d)"), {Comm->DeviceName(), Error});
        if (const AnsiString advice = OpenErrorAdvice(Comm->DeviceName(), Error); !advice.isEmpty())
            Log(advice);
    } else {
        StatusText = ProviderText(ProviderSubType);
        LogFmt(Sjis("%s を %s デバイスとして開きました。"), {Comm->DeviceName(), StatusText});
        Post(WM_UPLOAD_STEP, 0, usGreet);
    }
    UpdateStatusBar();
}

void TUploadForm::WMUploadStep(TUploadMessage &Message)
{
    // A step left over from a sequence that was ended (the port closed, the
    // window hidden) has nothing to talk to.
    if (!isVisible() || !Comm->IsOpen())
        return;
    inStep_ = true;
    switch (static_cast<uint32_t>(Message.LParam)) {
    case usGreet:
        Attempt = Message.WParam;
        SetStatus(Sjis("応答を待っています"));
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
        SetStatus(Sjis("ファイルの一覧を取得中"));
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
            SetStatusLog("ScoreFile not found", Sjis(" /ram0 からスコアファイルが見つかりませんでした。"));
            Message.LParam = 0;
        } else {
            Message.WParam = 0;
            Message.LParam = usFetchFile;
        }
        break;
    case usFetchFile: {
        const AnsiString name = ScoreFiles.value(Message.WParam);
        SetStatus(name + Sjis(" を処理中"));
        FetchScoreFile(name);
        Message.WParam += 1;
        Message.LParam = Message.WParam == ScoreFiles.size() ? usFinish : usFetchFile;
        break;
    }
    case usFinish:
        SetStatus(Sjis("アップロードが完了しました"));
        Comm->Close();
        Message.LParam = 0;
        if (MenuForm->Config.AutoClose)
            close();
        break;
    default:
        Message.LParam = 0;
        break;
    }
    inStep_ = false;
    if (isVisible() && Comm->IsOpen() && Message.LParam > 0)
        Post(WM_UPLOAD_STEP, Message.WParam, Message.LParam);
    // A close asked for during the step takes effect now that it is over;
    // the step just posted runs behind the question.
    if (closeRequested_) {
        closeRequested_ = false;
        reject();
    }
}

void TUploadForm::StepAwaitGreeting(TUploadMessage &Message)
{
    if (Message.WParam >= kGreetingReads) {
        Message.LParam = 0;
        if (Attempt == kLastAttempt) {
            // The bar tells the end, not a wait that is over; as after the
            // last file, it keeps the port's settings once the port closes.
            SetStatusLog(Sjis("応答がありません"), Sjis("WonderSwan/WonderWitch からの応答がありません。"));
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

void TUploadForm::FormCloseQuery(QObject *, bool &CanClose)
{
    if (!Comm->IsOpen())
        return;
    QString text = SjisToQString(Sjis("現在通信を行っています。\r\n通信を中断して終了してよろしいか？"));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const int answer = AskToClose ? AskToClose(text)
                                  : QMessageBox::question(this, QCoreApplication::applicationName(), text,
                                                          QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::No) {
        CanClose = false;
        return;
    }
    Comm->Close();
}

void TUploadForm::reject()
{
    // The close box, Escape and the sequence's own close all come here.
    if (inStep_) {
        closeRequested_ = true;
        return;
    }
    bool canClose = true;
    FormCloseQuery(this, canClose);
    if (canClose)
        TForm::reject();
}
