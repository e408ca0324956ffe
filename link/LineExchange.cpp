// The line exchange with the handheld's shell: received bytes into RxFifo,
// command lines out, lines and reply codes in.
#include "link/Sjis.h"
#include "link/Unit2.h"

#include "platform/SysUtils.h"
#include "platform/TickCount.h"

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
    uint8_t buffer[kRxChunk];
    const int32_t n = std::min(Count, kRxChunk);
    const int32_t r = Comm->Read(buffer, n);
    if (r == -1) {
        Log(Sjis("データの受信中にエラーが発生しました。"));
        return;
    }
    try {
        RxFifo->Write(buffer, r);
        // Told again only once the reader has made room.
        if (RxFifo->Available() <= kRxFifoSize / 2)
            rxOverflowing_ = false;
    } catch (const EBufferOverFlow &) {
        // Nobody is reading (the bytes came after a sequence stopped): drop
        // the chunk rather than let the error escape into the port's
        // watcher, and say so once until bytes fit again.
        if (!rxOverflowing_)
            Log(Sjis("受信バッファがいっぱいになったため、以降に受信したデータを捨てます。"));
        rxOverflowing_ = true;
    }
}

void TUploadForm::SendLine(const AnsiString &Line)
{
    const AnsiString bytes = Line + "\r\n";
    if (Comm->Write(bytes.constData(), static_cast<int32_t>(bytes.size())) == -1)
        Log(Sjis("データの送信中にエラーが発生しました。"));
}

int32_t TUploadForm::SendRaw(const void *Buffer, int32_t Count)
{
    return Comm->Write(Buffer, Count);
}

void TUploadForm::ReadLine(uint32_t Timeout, AnsiString &Line)
{
    const bool noDeadline = Timeout == 0xFFFFFFFFu;
    const uint64_t deadline = GetTickCount() + Timeout;
    for (;;) {
        uint8_t b = 0;
        if (RxFifo->Read(&b, 1) == 1) {
            if (b == '\r') {
                Line = PendingLine;
                PendingLine.clear();
                return;
            }
            if (b >= 0x20)
                PendingLine.append(static_cast<char>(b));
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
        // Nothing more can come from a closed port, and no caller may wait
        // for ever.
        if ((!Comm->IsOpen() && RxFifo->Available() == 0) || GetTickCount() > giveUp)
            return 0;
    }
}
