// The XMODEM receiver's state machine: the waits for a block, the checks of
// a block, the drain after a refused one, and the judging of an EOT (see
// Xmodem.h for the rules).
#include "link/Xmodem.h"

#include "platform/loop/TickCount.h"

#include <algorithm>

namespace {
constexpr uint8_t kBackspace = 0x08;

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Whether the bytes so far of a block that fell silent end with what a
// sender writes when it gives up: two CANs or more (lrzsz adds backspaces),
// or a reply line of the shell, three digits and a space, ended by CR (and
// LF). replyFrom is where that line begins, n when there is none.
bool EndsWithCancel(const uint8_t *b, int32_t n, int32_t &replyFrom)
{
    replyFrom = n;
    int32_t end = n;
    while (end > 0 && b[end - 1] == kBackspace)
        --end;
    if (end >= 2 && b[end - 1] == XM_CAN && b[end - 2] == XM_CAN)
        return true;
    end = n;
    if (end > 0 && b[end - 1] == '\n')
        --end;
    if (end == 0 || b[end - 1] != '\r')
        return false;
    int32_t start = end - 1;
    while (start > 0 && b[start - 1] >= 0x20)
        --start;
    if (end - 1 - start < 4 || !IsDigit(b[start]) || !IsDigit(b[start + 1]) || !IsDigit(b[start + 2]) ||
        b[start + 3] != ' ')
        return false;
    replyFrom = start;
    return true;
}
} // namespace

bool TXmodemReceiver::ReceiveXmodem(TMemoryStream &Stream)
{
    XmReceiving = true;
    XmRetries = kXmRetries;
    XmRoundBase = 0;
    XmLastBlock = 0;
    XmEnd = TXmEnd::Eot;
    NakOrCancel();
    while (XmReceiving) {
        if (!Link.LinkUp()) {
            End(TXmEnd::LinkDown);
            break;
        }
        if (Link.CancelRequested && Link.CancelRequested()) {
            CancelXmodem();
            XmEnd = TXmEnd::Cancelled;
            break;
        }
        if (XmState == xsEot && JudgeEot())
            continue;
        if (XmState == xsData) {
            // The rest of the block in one read, and never a byte past it.
            const int32_t n = Link.ReadBytes(XmBlock + XmCount, XmLeft + 1);
            if (n > 0)
                TakeData(n, Stream);
            else
                Idle();
            continue;
        }
        uint8_t b = 0;
        if (Link.ReadBytes(&b, 1) != 1) {
            Idle();
            continue;
        }
        HandleByte(b, Stream);
    }
    return XmEnd == TXmEnd::Eot;
}

void TXmodemReceiver::End(TXmEnd why)
{
    XmEnd = why;
    XmReceiving = false;
}

// Nothing waiting: act on a deadline that has passed, else wait for events
// until the nearest one.
void TXmodemReceiver::Idle()
{
    const uint64_t now = GetTickCount();
    switch (XmState) {
    case xsAwaitBlock:
        if (SenderMayBeGone && now > XmQuietUntil)
            SenderGone();
        else if (now > XmBlockStartDeadline)
            NakOrCancel();
        else
            // A whole block, or whatever came before the line fell quiet for
            // the wait after an EOT (an EOT, a cancel).
            Link.Pump((SenderMayBeGone ? std::min(XmQuietUntil, XmBlockStartDeadline) : XmBlockStartDeadline) + 1,
                      kXmBlockWireBytes, EotQuietMs());
        break;
    case xsDrain:
        if (now > XmQuietUntil || now > XmDrainLimit)
            EndDrain();
        else
            Link.Pump(std::min(XmQuietUntil, XmDrainLimit) + 1, 1, 0);
        break;
    case xsEot:
        if (now > XmQuietUntil)
            AnswerEotIfStillQuiet();
        else
            Link.Pump(XmQuietUntil + 1, 1, 0);
        break;
    default: // inside a block
        if (now > XmSilenceDeadline)
            BlockFellSilent();
        else
        {
            const int32_t wanted = BytesWanted();
            Link.Pump(XmSilenceDeadline + 1, wanted, XmLineTimeMs(wanted, LineSpeed) + kXmDeliverySlackMs);
        }
        break;
    }
}

// Inside a block: the bytes still to come before it can be judged.
int32_t TXmodemReceiver::BytesWanted() const
{
    switch (XmState) {
    case xsNumber:
        return kXmBlockWireBytes - 1;
    case xsComplement:
        return kXmBlockWireBytes - 2;
    case xsData:
        return XmLeft + 1;
    default:
        return 1;
    }
}

// The quiet line after an EOT that shows it is one: no block streams in
// behind it. The slack is what this device was seen to need.
uint64_t TXmodemReceiver::EotQuietMs() const
{
    return XmLineTimeMs(kXmEotQuietBytes, LineSpeed) + XmDeliverySlackMs(Link.DeliveryUs ? Link.DeliveryUs() : 0);
}

// After an EOT, looks at what waits behind it without taking it. True when
// that settled the matter or the loop should wait on; false when the bytes
// are to be read as the wait for a block reads them (the EOT was noise), or
// when nothing waits.
bool TXmodemReceiver::JudgeEot()
{
    uint8_t ahead[3] = {};
    const int32_t n = Link.PeekBytes ? Link.PeekBytes(ahead, 3) : 0;
    if (n <= 0)
        return false;
    // A reply line may come after a line end or two (a shell's habit), but
    // no line end comes between its digits.
    bool digitSeen = false;
    for (int32_t i = 0; i < n; ++i) {
        const bool digit = ahead[i] >= '0' && ahead[i] <= '9';
        const bool lineEnd = ahead[i] == '\r' || ahead[i] == '\n';
        if (!digit && !(lineEnd && !digitSeen)) {
            AwaitBlock();
            return false;
        }
        digitSeen = digitSeen || digit;
    }
    // The beginning of a reply line: the sender did not wait for our answer,
    // so the EOT was real. Its line stays for the reader of lines.
    if (n == 3) {
        AnswerEot();
        return true;
    }
    const uint64_t now = GetTickCount();
    if (n > EotLookahead) {
        EotLookahead = n;
        XmQuietUntil = now + EotQuietMs();
    }
    if (now > XmQuietUntil)
        AnswerEotIfStillQuiet();
    else
        Link.Pump(XmQuietUntil + 1, 1, 0);
    return true;
}

// The quiet has lasted as far as the waits saw; the events may have run
// through its end, with bytes come meanwhile that no wait has read. One
// look first: what it finds is judged as any bytes behind an EOT.
void TXmodemReceiver::AnswerEotIfStillQuiet()
{
    if (Link.LookNow && Link.LookNow())
        return;
    AnswerEot();
}

void TXmodemReceiver::AnswerEot()
{
    Send(XM_ACK);
    End(TXmEnd::Eot);
}

void TXmodemReceiver::AwaitBlock()
{
    XmState = xsAwaitBlock;
    CanSeen = false;
    SenderMayBeGone = false;
}

// A block in progress fell silent. A sender that only paused answers the NAK
// with the rest of its block or the block again; one whose last bytes were
// its cancel has gone, and is not waited for through ten block waits.
void TXmodemReceiver::BlockFellSilent()
{
    // A header cut short holds one byte at most, no cancel.
    if (XmState == xsData)
        NakWatchingForCancel(3);
    else
        NakOrCancel();
}

// The NAK that a silent or refused block earns; when what came of it from
// XmBlock[from] on ends with the sender's cancel, a line that then stays
// quiet means the sender has gone.
void TXmodemReceiver::NakWatchingForCancel(int32_t from)
{
    int32_t replyFrom = 0;
    const bool cancelAtEnd =
        XmCount <= int32_t(sizeof XmBlock) && EndsWithCancel(XmBlock + from, XmCount - from, replyFrom);
    NakOrCancel();
    if (!cancelAtEnd || !XmReceiving)
        return;
    SenderMayBeGone = true;
    ReplyFrom = from + replyFrom;
    ReplyTo = XmCount;
    XmQuietUntil = GetTickCount() + kXmSenderGoneMs;
}

void TXmodemReceiver::SenderGone()
{
    // The reply line taken for block data is the reader of lines' to read.
    if (SenderMayBeGone && ReplyFrom < ReplyTo && Link.GiveBack)
        Link.GiveBack(XmBlock + ReplyFrom, ReplyTo - ReplyFrom);
    SenderMayBeGone = false;
    End(TXmEnd::SenderCancelled);
}

void TXmodemReceiver::HandleByte(uint8_t b, TMemoryStream &Stream)
{
    switch (XmState) {
    case xsAwaitBlock:
        // The sender is still talking.
        if (SenderMayBeGone)
            XmQuietUntil = GetTickCount() + kXmSenderGoneMs;
        if (b == XM_SOH) {
            SenderMayBeGone = false;
            XmBlock[0] = b;
            XmState = xsNumber;
            XmSilenceDeadline = GetTickCount() + kXmInBlockSilenceMs;
        } else if (b == XM_EOT) {
            XmState = xsEot;
            EotLookahead = 0;
            // The quiet the EOT was held back for counts.
            const uint64_t quiet = EotQuietMs();
            XmQuietUntil = GetTickCount() + quiet - std::min(quiet, Link.QuietMs ? Link.QuietMs() : 0);
        } else if (b == XM_CAN && CanSeen) {
            // The sender gave up; nothing more of this file will come.
            SenderGone();
            return;
        }
        // One CAN alone is noise; two in a row are the sender's cancel.
        CanSeen = b == XM_CAN;
        break;
    case xsEot:
        // The sender would be waiting for our answer: this EOT was noise,
        // and the byte after it is read as the wait for a block reads it.
        AwaitBlock();
        HandleByte(b, Stream);
        break;
    case xsNumber:
        XmBlock[1] = b;
        XmState = xsComplement;
        XmSilenceDeadline = GetTickCount() + kXmInBlockSilenceMs;
        break;
    case xsComplement:
        XmBlock[2] = b;
        if ((b ^ XmBlock[1]) == 0xFF) {
            XmCount = 3;
            XmLeft = kXmBlockBytes;
            XmState = xsData;
            XmSilenceDeadline = GetTickCount() + kXmInBlockSilenceMs;
        } else {
            StartDrain(true);
        }
        break;
    case xsDrain:
        XmQuietUntil = GetTickCount() + XmQuietBeforeNakMs(LineSpeed);
        // What follows a bad header is kept while it fits, to be judged.
        if (DrainSpendsRetry && XmCount < int32_t(sizeof XmBlock))
            XmBlock[XmCount] = b;
        if (DrainSpendsRetry && XmCount <= int32_t(sizeof XmBlock))
            ++XmCount;
        break;
    default:
        break;
    }
}

// n more bytes of the block arrived, already in place; one look at the
// clock for all of them.
void TXmodemReceiver::TakeData(int32_t n, TMemoryStream &Stream)
{
    XmCount += n;
    XmLeft -= n;
    if (XmLeft < 0)
        FinishBlock(Stream);
    else
        XmSilenceDeadline = GetTickCount() + kXmInBlockSilenceMs;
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
        XmEnd = TXmEnd::PastTheNext;
        return;
    case bsTooLarge:
        // A sender that never ends would fill the memory.
        CancelXmodem();
        XmEnd = TXmEnd::TooLarge;
        return;
    }
    AwaitBlock();
    XmBlockStartDeadline = GetTickCount() + kXmBlockWaitMs;
}

// Writes the block where its number puts it, the stream ending with it.
// Not for a block that has no place (numbered 0 before block 255), nor for
// one past the block after the last, nor for one past the largest file.
TXmodemReceiver::TBlockStore TXmodemReceiver::StoreBlock(TMemoryStream &Stream)
{
    const int64_t n = XmBlock[1];
    int64_t roundBase = XmRoundBase;
    if (n == 0 && XmLastBlock % 256 == 255)
        roundBase = XmLastBlock + 1;
    const int64_t block = roundBase + n;
    if (block <= 0)
        return bsNoPlace;
    if (block > XmLastBlock + 1)
        return bsPastTheNext;
    if (block * kXmBlockBytes > kXmMaxFileBytes)
        return bsTooLarge;
    XmRoundBase = roundBase;
    Stream.SetSize(block * kXmBlockBytes);
    Stream.SetPosition((block - 1) * kXmBlockBytes);
    Stream.Write(XmBlock + 3, kXmBlockBytes);
    XmLastBlock = block;
    return bsStored;
}

void TXmodemReceiver::StartDrain(bool spendRetry)
{
    DrainSpendsRetry = spendRetry;
    if (spendRetry)
        XmCount = 3;
    XmState = xsDrain;
    const uint64_t now = GetTickCount();
    XmQuietUntil = now + XmQuietBeforeNakMs(LineSpeed);
    // A line that never falls quiet is answered anyway after a block's wait.
    XmDrainLimit = now + kXmBlockWaitMs;
}

void TXmodemReceiver::EndDrain()
{
    if (DrainSpendsRetry) {
        // A sender that gave up where a header was due made it a bad one.
        NakWatchingForCancel(1);
        return;
    }
    // A bad checksum costs the sender no retry.
    Send(XM_NAK);
    AwaitBlock();
    XmBlockStartDeadline = GetTickCount() + kXmBlockWaitMs;
}

void TXmodemReceiver::NakOrCancel()
{
    if (--XmRetries < 0) {
        CancelXmodem();
        XmEnd = TXmEnd::RetriesSpent;
        return;
    }
    Send(XM_NAK);
    AwaitBlock();
    XmBlockStartDeadline = GetTickCount() + kXmBlockWaitMs;
}

void TXmodemReceiver::CancelXmodem()
{
    // Most senders, lrzsz's among them, take only two CANs in a row.
    Send(XM_CAN);
    Send(XM_CAN);
    End(TXmEnd::Cancelled);
}
