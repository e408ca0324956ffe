#pragma once
// The receiving half of XMODEM, checksum variant, 128-byte blocks. It knows
// nothing of the port: bytes come from a source that never waits, answers go
// to a sink, time comes from the monotonic tick, and while nothing is waiting
// it hands control to a pump that runs the program's events until a given
// moment (the real pump sleeps on the device for the wanted bytes, running
// the events between; a test's moves a fake clock and feeds scripted
// bytes).
//
// Principles of operation: the transfer opens with NAK and ends with the
// sender's EOT (answered with ACK, result true), or with CAN CAN once ten
// NAKs in a row went unanswered, the file grew past what a handheld can
// hold, or the user asked to stop (result false); two CANs in a row from the
// sender while a block is awaited end it too, and so does a sender that gave
// up inside a block (below). Every good block is written
// at the place its number gives, so a repeated block changes nothing and a
// lower number cuts the stream back; a number past the next one ends the
// transfer with CAN CAN (the sender went on without a block, and the file
// would have a hole). Four rules make it safe on a real line:
//  - a block in progress that falls silent for a second counts as a time-out;
//    when its bytes so far end with the sender's cancel (two CANs or more,
//    backspaces after them) or with a reply line of the shell, and the line
//    then stays quiet for another second after the NAK, the sender has gone:
//    the file ends at once, and that reply line goes back to the reader of
//    lines (a sender that only paused sends on, and its block is taken); a
//    cancel where the header was due makes a bad header, and the bytes after
//    it are judged the same way once its drain is over;
//  - a refused block (bad complement or checksum) is answered only once the
//    line has been quiet for a block's line time and an adapter's delivery
//    slack, so the rest of it is never taken for the start of a block or
//    for EOT, and a sender that resends on a timer of its own still gets
//    its answer between two copies;
//  - block numbers continue past 255 (0 after 255 is block 256);
//  - an EOT ends the transfer only once the line has stayed quiet after it
//    for a few byte times and the delivery slack, or once the bytes after it
//    begin a reply line (a line end or two, then three digits, left waiting
//    for the reader of lines): a sender waits for the answer to its EOT, so
//    any other byte that follows at once shows the EOT was line noise before
//    the next block.
// Inside a complete block or a drain every byte is data, CAN included.
#include "platform/text/MemoryStream.h"

#include <cstdint>
#include <functional>

inline constexpr uint8_t XM_SOH = 0x01, XM_EOT = 0x04, XM_ACK = 0x06, XM_NAK = 0x15, XM_CAN = 0x18;

// How long the sender may take to start a block (or send EOT) after a NAK
// or an ACK.
inline constexpr uint64_t kXmBlockWaitMs = 10000;
// NAKs in a row before the receiver gives up.
inline constexpr int32_t kXmRetries = 10;
inline constexpr int32_t kXmBlockBytes = 128;
// SOH, number, complement, data, checksum.
inline constexpr int32_t kXmBlockWireBytes = kXmBlockBytes + 4;
// Silence inside a block that counts as a time-out.
inline constexpr uint64_t kXmInBlockSilenceMs = 1000;
// How late received bytes may reach us after they crossed the line: an
// adapter without low latency holds them up to 16 ms, USB frames add 1 ms,
// and chips other than FTDI's have timers of their own.
inline constexpr uint64_t kXmDeliverySlackMs = 20;
// Bytes of line time after an EOT within which the next block's first bytes
// would show that the EOT was noise.
inline constexpr int32_t kXmEotQuietBytes = 4;
// How long the line may stay quiet after the NAK for a block that fell
// silent with the sender's cancel or its reply line at its end, before the
// sender counts as gone. A sender that only paused has sent the rest of its
// block by then, or the block again.
inline constexpr uint64_t kXmSenderGoneMs = 1000;
// The largest file taken: a handheld's /ram0 is far smaller.
inline constexpr int64_t kXmMaxFileBytes = 1024 * 1024;
// The line speed assumed until the owner sets one: the slower of the two a
// handheld uses, so every quiet wait is long enough.
inline constexpr uint32_t kXmDefaultLineSpeed = 9600;

// Line time of n bytes at bps bits per second, 10 bits a byte, rounded up.
constexpr uint64_t XmLineTimeMs(int64_t n, uint32_t bps)
{
    return static_cast<uint64_t>((n * 10 * 1000 + bps - 1) / bps);
}
// Quiet line wanted before a refused block is answered.
constexpr uint64_t XmQuietBeforeNakMs(uint32_t bps)
{
    return XmLineTimeMs(kXmBlockWireBytes, bps) + kXmDeliverySlackMs;
}
// Quiet line wanted after an EOT before it is answered.
constexpr uint64_t XmEotQuietMs(uint32_t bps) { return XmLineTimeMs(kXmEotQuietBytes, bps) + kXmDeliverySlackMs; }
// The delivery slack for a device whose deliveries have been seen: while a
// stream comes (the block that a corrupted SOH began), the next delivery
// follows within the largest one's line time. A quarter more and 2 ms for
// USB frames and late wake-ups; never less than kXmLeastSlackMs, for gaps
// the wake-ups did not see (a starved USB frame, late kernel work), nor
// more than for an unknown device.
inline constexpr uint64_t kXmLeastSlackMs = 8;
constexpr uint64_t XmDeliverySlackMs(uint64_t deliveryUs)
{
    if (deliveryUs == 0)
        return kXmDeliverySlackMs;
    const uint64_t ms = (deliveryUs * 5 / 4 + 999) / 1000 + 2;
    return ms < kXmLeastSlackMs ? kXmLeastSlackMs : ms < kXmDeliverySlackMs ? ms : kXmDeliverySlackMs;
}

struct TXmodemLink {
    // Takes up to count waiting bytes into the buffer: how many, 0 at once
    // when none is waiting, also none held back by the owner's driver (the
    // silence inside a block is judged by this).
    std::function<int32_t(uint8_t *, int32_t count)> ReadBytes;
    // One answer byte to the sender; a failed write is the owner's to tell
    // (the time-outs end a transfer the sender no longer hears).
    std::function<void(uint8_t)> SendByte;
    // Runs pending events; when none is pending, waits for one, but not past
    // untilMs on the tick clock. bytesWanted is how many bytes would let the
    // receiver go on (a whole block, the rest of one; 1 elsewhere): arrivals
    // of fewer need not end the wait until the line has been quiet for
    // holdMs, so a block costs one wake-up, not one for each piece the line
    // delivers.
    std::function<void(uint64_t untilMs, int32_t bytesWanted, uint64_t holdMs)> Pump;
    // False once the line is gone (port closed): the transfer ends at once,
    // result false, since nothing more can arrive or be sent.
    std::function<bool()> LinkUp;
    // Copies up to count waiting bytes without taking them; how many. Unset:
    // nothing can be looked at ahead.
    std::function<int32_t(uint8_t *, int32_t count)> PeekBytes;
    // True once the owner wants the transfer ended (the user is closing):
    // the receiver cancels at its next pass. Unset: never.
    std::function<bool()> CancelRequested;
    // How long the line has been quiet since the newest byte arrived, as
    // far as the owner can tell (bytes held back by a wait that wanted more
    // arrive late), on the tick clock. Unset or 0: not known.
    std::function<uint64_t()> QuietMs;
    // Bytes that belong to the reader of lines (a reply line the sender
    // wrote where the rest of a block was due), to be read before anything
    // that waits. Unset: they are dropped.
    std::function<void(const uint8_t *, int32_t count)> GiveBack;
    // The line time of the largest delivery the owner's device was seen to
    // make during this transfer, in microseconds: how long it may keep
    // bytes back while more stream in. Unset or 0: not known, and every
    // quiet wait allows for the slowest adapter.
    std::function<uint64_t()> DeliveryUs;
    // Takes what the device has now, without waiting: true when bytes came.
    // Unset: what the waits took is all there is.
    std::function<bool()> LookNow;
};

// Why a transfer ended.
enum class TXmEnd {
    Eot,             // the sender's EOT, answered: the only success
    RetriesSpent,    // ten NAKs in a row went unanswered
    PastTheNext,     // a block numbered past the next one
    TooLarge,        // the file grew past kXmMaxFileBytes
    SenderCancelled, // the sender gave up: two CANs in a row, or a cancel inside a block
    Cancelled,       // the owner asked to stop
    LinkDown,        // the port closed under the transfer
};

class TXmodemReceiver {
public:
    explicit TXmodemReceiver(TXmodemLink link) : Link(std::move(link)) {}

    // The line's speed in bits per second, for the quiet waits.
    void SetLineSpeed(uint32_t bitsPerSecond) { LineSpeed = bitsPerSecond > 0 ? bitsPerSecond : kXmDefaultLineSpeed; }

    // Runs one whole transfer into Stream (empty when called); true when it
    // ended with the sender's EOT. XmEnd says why it ended.
    bool ReceiveXmodem(TMemoryStream &Stream);
    // Spends one retry: NAK and a new wait for a block, or CAN CAN once the
    // retries are spent.
    void NakOrCancel();
    // CAN CAN (senders need two in a row), and the receive loop ends.
    void CancelXmodem();

    // The block as it came: [0] SOH, [1] number, [2] complement, [3..130]
    // data, [131] checksum.
    uint8_t XmBlock[256] = {};
    // Where the next byte of the block goes; in the drain after a bad
    // header, of what follows it, and past the array once that overflowed.
    int32_t XmCount = 0;
    int32_t XmLeft = 0;      // block bytes still to come, less one
    int32_t XmState = 0;     // see the states below
    int32_t XmRetries = 0;   // NAKs left before CAN
    bool XmReceiving = false;
    TXmEnd XmEnd = TXmEnd::Eot;
    uint64_t XmBlockStartDeadline = 0; // end of the wait for a block to begin (or EOT)
    uint64_t XmSilenceDeadline = 0;    // end of the silence allowed inside a block
    uint64_t XmDrainLimit = 0;         // a drain that never falls quiet ends here
    uint64_t XmQuietUntil = 0;         // the line counts as quiet from here (drain, after EOT)
    int64_t XmRoundBase = 0; // block number of the block numbered 0 in the current round of 256
    int64_t XmLastBlock = 0; // number of the block that ends the stream

    enum : int32_t {
        xsAwaitBlock = 1, // waiting for SOH or EOT
        xsNumber = 2,     // expecting the block number
        xsComplement = 3, // expecting its complement
        xsData = 4,       // data bytes and checksum
        xsDrain = 5,      // refused block: dropping bytes until the line is quiet
        xsEot = 6,        // EOT read: answered once the line stays quiet
    };

private:
    void Send(uint8_t b) { Link.SendByte(b); }
    void End(TXmEnd why);
    void Idle();
    bool JudgeEot();
    void AnswerEot();
    void AnswerEotIfStillQuiet();
    void AwaitBlock();
    void BlockFellSilent();
    void NakWatchingForCancel(int32_t from);
    void SenderGone();
    void HandleByte(uint8_t b, TMemoryStream &Stream);
    void TakeData(int32_t n, TMemoryStream &Stream);
    int32_t BytesWanted() const;
    uint64_t EotQuietMs() const;
    void FinishBlock(TMemoryStream &Stream);
    enum TBlockStore { bsStored, bsNoPlace, bsPastTheNext, bsTooLarge };
    TBlockStore StoreBlock(TMemoryStream &Stream);
    void StartDrain(bool spendRetry);
    void EndDrain();

    TXmodemLink Link;
    uint32_t LineSpeed = kXmDefaultLineSpeed;
    bool DrainSpendsRetry = false;
    bool CanSeen = false;       // the last byte awaited as a block start was CAN
    // A block fell silent with a cancel at its end and was NAKed: a line that
    // stays quiet until XmQuietUntil means the sender has gone.
    bool SenderMayBeGone = false;
    int32_t ReplyFrom = 0, ReplyTo = 0; // its reply line in XmBlock, if any
    int32_t EotLookahead = 0;   // bytes seen waiting after the EOT
};
