#include "link/Xmodem.h"

#include "platform/TickCount.h"

#include <algorithm>

bool TXmodemReceiver::ReceiveXmodem(TMemoryStream &Stream)
{
    XmReceiving = true;
    XmRetries = kXmRetries;
    XmRoundBase = 0;
    XmLastBlock = 0;
    EotAnswered = false;
    NakOrCancel();
    while (XmReceiving) {
        if (!Link.LinkUp())
            return false;
        uint8_t b = 0;
        if (!Link.ReadByte(b)) {
            Idle();
            continue;
        }
        HandleByte(b, Stream);
    }
    return EotAnswered;
}

// Nothing waiting: act on a deadline that has passed, else wait for events
// until the nearest one.
void TXmodemReceiver::Idle()
{
    const uint64_t now = GetTickCount();
    switch (XmState) {
    case xsAwaitBlock:
        if (now > XmDeadline)
            NakOrCancel();
        else
            Link.Pump(XmDeadline + 1);
        break;
    case xsDrain:
        if (now > XmQuietDeadline || now > XmDeadline)
            EndDrain();
        else
            Link.Pump(std::min(XmQuietDeadline, XmDeadline) + 1);
        break;
    case xsEot:
        if (now > XmQuietDeadline) {
            Send(XM_ACK);
            XmReceiving = false;
            EotAnswered = true;
        } else {
            Link.Pump(XmQuietDeadline + 1);
        }
        break;
    default: // inside a block
        if (now > XmQuietDeadline)
            NakOrCancel();
        else
            Link.Pump(XmQuietDeadline + 1);
        break;
    }
}

void TXmodemReceiver::HandleByte(uint8_t b, TMemoryStream &Stream)
{
    switch (XmState) {
    case xsAwaitBlock:
        if (b == XM_SOH) {
            XmBlock[0] = b;
            XmState = xsNumber;
            XmQuietDeadline = GetTickCount() + kXmInBlockSilenceMs;
        } else if (b == XM_EOT) {
            XmState = xsEot;
            XmQuietDeadline = GetTickCount() + kXmEotQuietMs;
        }
        break;
    case xsEot:
        // The sender would be waiting for our answer: this EOT was noise,
        // and the byte after it is read as the wait for a block reads it.
        XmState = xsAwaitBlock;
        HandleByte(b, Stream);
        break;
    case xsNumber:
        XmBlock[1] = b;
        XmState = xsComplement;
        XmQuietDeadline = GetTickCount() + kXmInBlockSilenceMs;
        break;
    case xsComplement:
        XmBlock[2] = b;
        if ((b ^ XmBlock[1]) == 0xFF) {
            XmCount = 3;
            XmLeft = kXmBlockBytes;
            XmState = xsData;
            XmQuietDeadline = GetTickCount() + kXmInBlockSilenceMs;
        } else {
            StartDrain(true);
        }
        break;
    case xsData:
        XmBlock[XmCount++] = b;
        if (--XmLeft < 0)
            FinishBlock(Stream);
        else
            XmQuietDeadline = GetTickCount() + kXmInBlockSilenceMs;
        break;
    case xsDrain:
        XmQuietDeadline = GetTickCount() + kXmQuietBeforeNakMs;
        break;
    default:
        break;
    }
}

void TXmodemReceiver::FinishBlock(TMemoryStream &Stream)
{
    // Every complete block, good or bad, gives the sender fresh retries.
    XmRetries = kXmRetries;
    uint8_t sum = 0;
    for (int i = 3; i < 3 + kXmBlockBytes; ++i)
        sum = static_cast<uint8_t>(sum + XmBlock[i]);
    if (sum != XmBlock[3 + kXmBlockBytes]) {
        StartDrain(false);
        return;
    }
    // The answer goes out as soon as the block is stored: the sender waits
    // for it, and every millisecond here is line time lost.
    switch (StoreBlock(Stream)) {
    case bsStored:
        Send(XM_ACK);
        break;
    case bsNoPlace:
        Send(XM_NAK);
        break;
    case bsPastTheNext:
        // The sender went on past a block that never came (it took noise
        // for an ACK): the file would have a hole, and it cannot go back.
        CancelXmodem();
        return;
    }
    XmState = xsAwaitBlock;
    XmDeadline = GetTickCount() + kXmBlockWaitMs;
}

// Writes the block where its number puts it, the stream ending with it.
// Not for a block that has no place (numbered 0 before block 255), nor for
// one past the block after the last.
TXmodemReceiver::TBlockStore TXmodemReceiver::StoreBlock(TMemoryStream &Stream)
{
    const int64_t n = XmBlock[1];
    if (n == 0 && XmLastBlock % 256 == 255)
        XmRoundBase = XmLastBlock + 1;
    const int64_t block = XmRoundBase + n;
    if (block <= 0)
        return bsNoPlace;
    if (block > XmLastBlock + 1)
        return bsPastTheNext;
    Stream.SetSize(block * kXmBlockBytes);
    Stream.SetPosition((block - 1) * kXmBlockBytes);
    Stream.Write(XmBlock + 3, kXmBlockBytes);
    XmLastBlock = block;
    return bsStored;
}

void TXmodemReceiver::StartDrain(bool spendRetry)
{
    DrainSpendsRetry = spendRetry;
    XmState = xsDrain;
    const uint64_t now = GetTickCount();
    XmQuietDeadline = now + kXmQuietBeforeNakMs;
    // A line that never falls quiet is answered anyway after a block's wait.
    XmDeadline = now + kXmBlockWaitMs;
}

void TXmodemReceiver::EndDrain()
{
    if (DrainSpendsRetry) {
        NakOrCancel();
        return;
    }
    // A bad checksum costs the sender no retry.
    Send(XM_NAK);
    XmState = xsAwaitBlock;
    XmDeadline = GetTickCount() + kXmBlockWaitMs;
}

void TXmodemReceiver::NakOrCancel()
{
    if (--XmRetries < 0) {
        CancelXmodem();
        return;
    }
    Send(XM_NAK);
    XmState = xsAwaitBlock;
    XmDeadline = GetTickCount() + kXmBlockWaitMs;
}

void TXmodemReceiver::CancelXmodem()
{
    Send(XM_CAN);
    XmReceiving = false;
}
