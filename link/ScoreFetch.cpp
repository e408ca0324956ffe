// One score file: fetch it with "get", receive it by XMODEM, read it and,
// when it names a game, offer the score for registration.
#include "link/ScoreFile.h"
#include "link/Sjis.h"
#include "link/Unit2.h"

#include "app/Globals.h"
#include "ranking/Unit4.h"
#include "platform/SysUtils.h"
#include "platform/TickCount.h"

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
        // A lost device has said so already; its failure is not the file's.
        if (Comm->IsOpen() && !cancelRequested_)
            Log(Sjis("ファイルの取得に失敗しました。"));
        return;
    }
    TMemoryStream stream;
    ReceiveXmodem(stream);
    if (cancelRequested_)
        return;
    if (Xmodem.XmEnd == TXmEnd::TooLarge)
        LogFmt(Sjis("%s が %d バイトを超えたため、受信を中止しました。"),
               {Name, static_cast<int32_t>(kXmMaxFileBytes)});
    if (WaitReply(kReplyLineTimeoutMs) != 200) {
        if (Comm->IsOpen() && !cancelRequested_)
            Log(Sjis("ファイルの受信に失敗しました。"));
        return;
    }
    TScoreFile &f = CommentForm->ScoreFile;
    if (ReadScoreFile(stream.Memory(), f) == TScoreFormat::Unknown) {
        LogFmt(Sjis("%s は形式が異なります"), {Name});
        return;
    }
    if (f.ID > 0)
        ConfirmUpload();
}

void TUploadForm::ConfirmUpload()
{
    // The close question stays in front: the score waits for its answer.
    while (closeQuestion_ && !cancelRequested_)
        WaitForEvents(GetTickCount() + 1000);
    if (cancelRequested_)
        return;
    switch (CommentForm->ShowModal()) {
    case mrOk:
        Log(Sjis("ランキングの登録に成功しました"));
        break;
    case mrAbort:
        Log(Sjis("ランキングの登録に失敗しました"));
        break;
    default:
        Log(Sjis("ランキングの登録を行いませんでした"));
        break;
    }
}
