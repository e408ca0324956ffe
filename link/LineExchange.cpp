// The line exchange with the handheld's shell: received bytes into RxFifo,
// command lines out, lines and reply codes in.
#include "link/Unit2.h"
#include "platform/text/Sjis.h"

#include "platform/text/SysUtils.h"
#include "platform/loop/TickCount.h"

#include <algorithm>

int32_t ReplyCode(const AnsiString &Line)
{
    if (Line.size() <= 3)
        return 0;
    for (int i = 0; i < 3; ++i)
        if (static_cast<uint8_t>(Line[i] - '0') >= 10)
            return 0;
    if (Line[3] != ' ')
        return 0;
    return StrToIntDef(Line.left(3), 0);
}

void TUploadForm::CommRxChar(TCustomComm32 *, int32_t Count)
{
    ReadInput(Count);
}

void TUploadForm::ReadInput(int32_t wanted)
{
    // Only as much as the FIFO can keep: the rest stays queued in the
    // driver, which holds it (and pushes back on the sender) until the
    // readers have made room.
    const int32_t room = kRxFifoSize - RxFifo->Available();
    const int32_t n = std::min({wanted, kRxChunk, room});
    if (n <= 0) {
        inputLeftInDriver_ = inputLeftInDriver_ || wanted > 0;
        return;
    }
    uint8_t buffer[kRxChunk];
    const int32_t r = Comm->Read(buffer, n);
    if (r == -1) {
        Log(Sjis("データの受信中にエラーが発生しました。"));
        return;
    }
    // Fits: this thread is the FIFO's only writer.
    RxFifo->Write(buffer, r);
    // A short read emptied the driver's queue; a full one left the rest of
    // what was wanted, and may have left more when nobody said how much.
    inputLeftInDriver_ = r == n && wanted > r;
}

void TUploadForm::SendLine(const AnsiString &Line)
{
    const AnsiString bytes = Line + "\r\n";
    if (Comm->Write(bytes.constData(), static_cast<int32_t>(bytes.size())) == -1)
        Log(Sjis("データの送信中にエラーが発生しました。"));
}

int32_t TUploadForm::SendRaw(const void *Buffer, int32_t Count)
{
    // The receiver's answers: one that cannot go out is told, not lost
    // unseen.
    const int32_t n = Comm->Write(Buffer, Count);
    if (n == -1)
        Log(Sjis("データの送信中にエラーが発生しました。"));
    return n;
}

void TUploadForm::ReadLine(uint32_t Timeout, AnsiString &Line)
{
    const bool noDeadline = Timeout == 0xFFFFFFFFu;
    const uint64_t deadline = GetTickCount() + Timeout;
    while (!cancelRequested_) {
        uint8_t b = 0;
        if (RxFifo->Read(&b, 1) == 1) {
            if (b == '\r') {
                Line = PendingLine;
                PendingLine.clear();
                return;
            }
            if (b < 0x20)
                continue;
            if (PendingLine.size() < kMaxPendingLine) {
                PendingLine.append(static_cast<char>(b));
            } else if (!lineTooLongTold_) {
                // Told once a session: a peer that never ends its line would
                // otherwise fill the log as well.
                lineTooLongTold_ = true;
                LogFmt(Sjis("受信した行が %d バイトを超えたため、超えた分を捨てます。"),
                       {static_cast<int32_t>(kMaxPendingLine)});
            }
            continue;
        }
        WaitForEvents(noDeadline ? GetTickCount() + 1000 : deadline + 1);
        if (!noDeadline && deadline < GetTickCount())
            break;
    }
    Line.clear();
}

int32_t TUploadForm::WaitReply(uint32_t Timeout)
{
    const uint64_t giveUp = GetTickCount() + kWaitReplyBoundMs;
    for (;;) {
        AnsiString s;
        ReadLine(Timeout, s);
        const int32_t reply = ReplyCode(s);
        if (reply > 0)
            return reply;
        // Nothing more can come from a closed port, the user is leaving, and
        // no caller may wait for ever.
        if ((!Comm->IsOpen() && RxFifo->Available() == 0) || cancelRequested_ || GetTickCount() > giveUp)
            return 0;
    }
}

uint64_t TUploadForm::QuietLineMs() const
{
    return XmEotQuietMs(BaudRateTable[Comm->BaudRate()]);
}

void TUploadForm::DropUntilQuiet()
{
    const uint64_t start = GetTickCount();
    uint64_t quietFrom = start;
    PendingLine.clear();
    while (!cancelRequested_ && Comm->IsOpen()) {
        const uint64_t now = GetTickCount();
        uint8_t b[256];
        if (RxFifo->Read(b, sizeof b) > 0) {
            quietFrom = now;
        } else if (now - quietFrom > QuietLineMs() || now - start > kQuietBoundMs) {
            break;
        } else {
            WaitForEvents(std::min(quietFrom + QuietLineMs(), start + kQuietBoundMs) + 1);
        }
    }
    PendingLine.clear();
}
