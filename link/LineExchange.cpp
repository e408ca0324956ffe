// The line exchange with the handheld's shell: received bytes into RxFifo,
// command lines out, and the window's line operations over its reader.
#include "link/Unit2.h"
#include "platform/text/Sjis.h"

#include "platform/text/SysUtils.h"
#include "platform/loop/TickCount.h"

#include <algorithm>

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
    if (n <= 0)
        return;
    uint8_t buffer[kRxChunk];
    const int32_t r = Comm->Read(buffer, n);
    if (r == -1) {
        Log(LinkText::ReceiveError());
        return;
    }
    // Fits: this thread is the FIFO's only writer.
    RxFifo->Write(buffer, r);
}

void TUploadForm::SendLine(const AnsiString &Line)
{
    const AnsiString bytes = Line + "\r\n";
    if (Comm->Write(bytes.constData(), static_cast<int32_t>(bytes.size())) == -1 && !Comm->DeviceGone())
        Log(LinkText::SendError());
}

int32_t TUploadForm::SendRaw(const void *Buffer, int32_t Count)
{
    // The receiver's answers: one that cannot go out is told, not lost
    // unseen; a device that has gone is told as such, once, by its event.
    const int32_t n = Comm->Write(Buffer, Count);
    if (n == -1 && !Comm->DeviceGone())
        Log(LinkText::SendError());
    return n;
}

void TUploadForm::ReadLine(uint32_t Timeout, AnsiString &Line)
{
    Lines.ReadLine(Timeout, Line);
}

int32_t TUploadForm::WaitReply(uint32_t Timeout)
{
    return Lines.WaitReply(Timeout);
}

void TUploadForm::DropUntilQuiet()
{
    Lines.SetLineSpeed(BaudRateTable[Comm->BaudRate()]);
    Lines.DropUntilQuiet();
}
