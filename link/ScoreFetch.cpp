// One score file: fetch it with "get", receive it by XMODEM, read it and,
// when it names a game, offer the score for registration.
#include "link/ScoreFile.h"
#include "link/Unit2.h"
#include "platform/text/Sjis.h"

#include "app/Globals.h"
#include "ranking/Unit4.h"
#include "platform/text/SysUtils.h"
#include "platform/loop/TickCount.h"

namespace {
// Each read of a reply line waits this long for input.
constexpr uint32_t kReplyLineTimeoutMs = 100;
} // namespace

void TUploadForm::FetchScoreFile(const AnsiString &Name)
{
    // What is left of the last file (the end of its reply, the rest of a
    // cancelled transfer) must not reach this file's reply line.
    DropUntilQuiet();
    if (cancelRequested_)
        return;
    SendLine("get /ram0/" + Name);
    if (WaitReply(kReplyLineTimeoutMs) != 125) {
        Tally.Missed += 1;
        // A lost device has said so already; its failure is not the file's.
        if (Comm->IsOpen() && !cancelRequested_)
            Log(Sjis("ファイルの取得に失敗しました。"));
        return;
    }
    TMemoryStream stream;
    progressName_ = Name;
    // Only a transfer that ended with the sender's EOT is a whole file; the
    // reply is read all the same, so the line stays in step.
    const bool received = ReceiveXmodem(stream);
    if (cancelRequested_)
        return;
    if (Xmodem.XmEnd == TXmEnd::TooLarge)
        LogFmt(Sjis("%s が %d バイトを超えたため、受信を中止しました。"),
               {Name, static_cast<int32_t>(kXmMaxFileBytes)});
    if (WaitReply(kReplyLineTimeoutMs) != 200 || !received) {
        Tally.Missed += 1;
        if (Comm->IsOpen() && !cancelRequested_)
            Log(Sjis("ファイルの受信に失敗しました。"));
        return;
    }
    TScoreFile &f = CommentForm->ScoreFile;
    if (ReadScoreFile(stream.Memory(), f) == TScoreFormat::Unknown) {
        Tally.NoScore += 1;
        LogFmt(Sjis("%s は形式が異なります"), {Name});
        return;
    }
    if (f.ID > 0) {
        ConfirmUpload();
        return;
    }
    // Every file ends with a line of its own, this one too.
    Tally.NoScore += 1;
    LogFmt(Sjis("%s には登録するスコアがありません (ゲーム ID %d)"), {Name, f.ID});
}

void TUploadForm::ConfirmUpload()
{
    // The close question stays in front: the score waits for its answer.
    while (closeQuestion_ && !cancelRequested_)
        WaitForEvents(GetTickCount() + 1000);
    if (cancelRequested_)
        return;
    // The dialog tells the outcome of the one before it, within this upload.
    if (Tally.Registered + Tally.Failed + Tally.Unknown + Tally.Declined == 0)
        CommentForm->PreviousResult = mrNone;
    CommentForm->KeepClearOf = this;
    const int result = CommentForm->ShowModal();
    switch (result) {
    case mrOk:
        Tally.Registered += 1;
        Log(Sjis("ランキングの登録に成功しました"));
        return;
    case mrAbort:
        Tally.Failed += 1;
        Log(Sjis("ランキングの登録に失敗しました"));
        break;
    case mrUnknown:
        Tally.Unknown += 1;
        // Only a server that drops repeats makes sending again harmless:
        // the line says what is known, the advice after the cause how to
        // find out before sending again.
        Log(Sjis("ランキングに登録された可能性がありますが、結果はわかりません"));
        break;
    default:
        Tally.Declined += 1;
        Log(Sjis("ランキングの登録を行いませんでした"));
        return;
    }
    if (!CommentForm->ResultCause.isEmpty())
        Log(Sjis("　原因: ") + CommentForm->ResultCause);
    if (result == mrUnknown)
        Log(Sjis("　ランキングのページで登録されたか確かめてから、登録し直してください。"
                 "付属のランキングサーバーなら、同じ登録は一度だけ記録されます。"));
}

AnsiString FileTallyText(const TUploadTally &t)
{
    return Format(Sjis("ファイルの結果: %d 件中、受信 %d 件 (うちスコアのないもの %d 件)、受信できなかったもの %d 件"),
                  {t.Listed, t.Received, t.NoScore, t.Listed - t.Received});
}

AnsiString TallyText(const TUploadTally &t)
{
    return Format(Sjis("ランキング登録の結果: 成功 %d 件、失敗 %d 件、結果不明 %d 件、登録しなかったもの %d 件"),
                  {t.Registered, t.Failed, t.Unknown, t.Declined});
}
