// One score file: fetch it with "get", receive it by XMODEM, read it and,
// when it names a game, offer the score for registration.
#include "link/ScoreFile.h"
#include "link/Unit2.h"
#include "platform/text/Sjis.h"

#include "app/Globals.h"
#include "ranking/Unit4.h"
#include "platform/text/SysUtils.h"
#include "platform/loop/TickCount.h"

void TUploadForm::FetchScoreFile(const AnsiString &Name)
{
    // What is left of the last file (the end of its reply, the rest of a
    // cancelled transfer) must not reach this file's reply line.
    DropUntilQuiet();
    if (Stopping())
        return;
    SendLine("get /ram0/" + Name);
    if (WaitReply(kLineTimeoutMs) != 125) {
        Tally.Missed += 1;
        // A lost device has said so already; its failure is not the file's.
        if (Comm->IsOpen() && !Stopping())
            Log(LinkText::FetchFailed());
        return;
    }
    TMemoryStream stream;
    progressName_ = Name;
    // Only a transfer that ended with the sender's EOT is a whole file; the
    // reply is read all the same, so the line stays in step.
    const bool received = ReceiveXmodem(stream);
    if (Stopping())
        return;
    if (Xmodem.XmEnd == TXmEnd::TooLarge)
        Log(LinkText::TooLarge(Name, static_cast<int32_t>(kXmMaxFileBytes)));
    if (WaitReply(kLineTimeoutMs) != 200 || !received) {
        Tally.Missed += 1;
        if (Comm->IsOpen() && !Stopping())
            Log(LinkText::ReceiveFailed());
        return;
    }
    TScoreFile &f = CommentForm->ScoreFile;
    if (ReadScoreFile(stream.Memory(), f) == TScoreFormat::Unknown) {
        Tally.NoScore += 1;
        Log(LinkText::UnknownFormat(Name));
        return;
    }
    if (f.ID > 0) {
        ConfirmUpload();
        return;
    }
    // Every file ends with a line of its own, this one too.
    Tally.NoScore += 1;
    Log(LinkText::NoScoreToRegister(Name, f.ID));
}

void TUploadForm::ConfirmUpload()
{
    // The close question stays in front: the score waits for its answer.
    while (closeQuestion_ && !Stopping())
        WaitForEvents(GetTickCount() + kWaitStepMs);
    if (Stopping())
        return;
    // The dialog tells the outcome of the one before it, within this upload.
    if (Tally.Registered + Tally.Failed + Tally.Unknown + Tally.Declined == 0)
        CommentForm->PreviousResult = mrNone;
    CommentForm->KeepClearOf = this;
    const int result = CommentForm->ShowModal();
    switch (result) {
    case mrOk:
        Tally.Registered += 1;
        Log(LinkText::Registered());
        return;
    case mrAbort:
        Tally.Failed += 1;
        Log(LinkText::RegistrationFailed());
        break;
    case mrUnknown:
        Tally.Unknown += 1;
        // Only a server that drops repeats makes sending again harmless:
        // the line says what is known, the advice after the cause how to
        // find out before sending again.
        Log(LinkText::RegistrationUnknown());
        break;
    default:
        Tally.Declined += 1;
        Log(LinkText::NotRegistered());
        return;
    }
    if (!CommentForm->ResultCause.isEmpty())
        Log(LinkText::Cause(CommentForm->ResultCause));
    if (result == mrUnknown)
        Log(LinkText::CheckBeforeRetry());
}
