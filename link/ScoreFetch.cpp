// One score file: fetch it with "get", receive it by XMODEM, read it and,
// when it names a game, offer the score for registration.
#include "link/ScoreFile.h"
#include "link/Sjis.h"
#include "link/Unit2.h"

#include "app/Globals.h"
#include "ranking/Unit4.h"
#include "platform/SysUtils.h"

namespace {
// Each read of a reply line waits this long for input.
constexpr uint32_t kReplyLineTimeoutMs = 100;
} // namespace

void TUploadForm::FetchScoreFile(const AnsiString &Name)
{
    SendLine("get /ram0/" + Name);
    if (WaitReply(kReplyLineTimeoutMs) != 125) {
        // A lost device has said so already; its failure is not the file's.
        if (Comm->IsOpen())
            Log(Sjis("ファイルの取得に失敗しました。"));
        return;
    }
    TMemoryStream stream;
    ReceiveXmodem(stream);
    if (WaitReply(kReplyLineTimeoutMs) != 200) {
        if (Comm->IsOpen())
            Log(Sjis("ファイルの受信に失敗しました。"));
        return;
    }
    stream.SetPosition(kScoreHeaderSize);
    TScoreFile &f = CommentForm->ScoreFile;
    ResetScoreFile(f);
    switch (ScoreFormatOf(stream.Memory())) {
    case TScoreFormat::Table:
        ParseScoreTable(stream);
        break;
    case TScoreFormat::Values:
        ParseScoreValues(stream);
        break;
    case TScoreFormat::Unknown:
        LogFmt(Sjis("%s は形式が異なります"), {Name});
        return;
    }
    if (f.ID > 0)
        ConfirmUpload();
}

void TUploadForm::ParseScoreTable(TMemoryStream &Stream)
{
    ParseScoreTableLines(ScoreLines(Stream.Memory()), CommentForm->ScoreFile);
}

void TUploadForm::ParseScoreValues(TMemoryStream &Stream)
{
    ParseScoreValueLines(ScoreLines(Stream.Memory()), CommentForm->ScoreFile);
}

void TUploadForm::ConfirmUpload()
{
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
