#pragma once
// The receiving half of XMODEM, checksum variant, 128-byte blocks. It knows
// nothing of the port: bytes come from a source that never waits, answers go
// to a sink, time comes from the monotonic tick, and while nothing is waiting
// it hands control to a pump that runs the program's events until a given
// moment (the real pump sleeps in the event loop; a test's moves a fake
// clock and feeds scripted bytes).
//
// Principles of operation: the transfer opens with NAK and ends with the
// sender's EOT (answered with ACK, result true) or with CAN once ten NAKs in
// a row went unanswered (result false). Every good block is written at the
// place its number gives, so a repeated block changes nothing and a lower
// number cuts the stream back; a number past the next one ends the transfer
// with CAN (the sender went on without a block, and the file would have a
// hole). Three rules make it safe on a real line:
//  - a block in progress that falls silent for a second counts as a time-out;
//  - a refused block (bad complement or checksum) is answered only once the
//    line has been quiet for a second, so the rest of it is never taken for
//    the start of a block or for EOT;
//  - block numbers continue past 255 (0 after 255 is block 256);
//  - an EOT ends the transfer only once the line has stayed quiet after it
//    for a moment: a sender waits for the answer to its EOT, so a byte that
//    follows at once shows the EOT was line noise before the next block.
#include "platform/MemoryStream.h"

#include <cstdint>
#include <functional>

inline constexpr uint8_t XM_SOH = 0x01, XM_EOT = 0x04, XM_ACK = 0x06, XM_NAK = 0x15, XM_CAN = 0x18;

// How long the sender may take to start a block (or send EOT) after a NAK
// or an ACK.
inline constexpr uint64_t kXmBlockWaitMs = 10000;
// NAKs in a row before the receiver gives up.
inline constexpr int32_t kXmRetries = 10;
inline constexpr int32_t kXmBlockBytes = 128;
// Silence inside a block that counts as a time-out.
inline constexpr uint64_t kXmInBlockSilenceMs = 1000;
// Quiet line wanted before a refused block is answered.
inline constexpr uint64_t kXmQuietBeforeNakMs = 1000;
// Quiet line wanted after an EOT before it is answered: several times the
// gap between two pieces of a burst at 9600 bps (16 bytes, 17 ms).
inline constexpr uint64_t kXmEotQuietMs = 100;

struct TXmodemLink {
    // One waiting byte: true with it, false at once when none is waiting.
    std::function<bool(uint8_t &)> ReadByte;
    // One answer byte to the sender; a failed write goes unnoticed (the
    // time-outs end a transfer the sender no longer hears).
    std::function<void(uint8_t)> SendByte;
    // Runs pending events; when none is pending, waits for one, but not past
    // untilMs on the tick clock.
    std::function<void(uint64_t untilMs)> Pump;
    // False once the line is gone (port closed): the transfer ends at once,
    // result false, since nothing more can arrive or be sent.
    std::function<bool()> LinkUp;
};

class TXmodemReceiver {
public:
    explicit TXmodemReceiver(TXmodemLink link) : Link(std::move(link)) {}

    // Runs one whole transfer into Stream (empty when called).
    bool ReceiveXmodem(TMemoryStream &Stream);
    // Spends one retry: NAK and a new wait for a block, or CAN once the
    // retries are spent.
    void NakOrCancel();
    // CAN, and the receive loop ends.
    void CancelXmodem();

    // The block as it came: [0] SOH, [1] number, [2] complement, [3..130]
    // data, [131] checksum.
    uint8_t XmBlock[256] = {};
    int32_t XmCount = 0;     // where the next byte of the block goes
    int32_t XmLeft = 0;      // block bytes still to come, less one
    int32_t XmState = 0;     // see the states below
    int32_t XmRetries = 0;   // NAKs left before CAN
    bool XmReceiving = false;
    uint64_t XmDeadline = 0; // end of the wait for a block (or of a drain)
    uint64_t XmQuietDeadline = 0; // end of the silence allowed in a block, or wanted before a NAK or an EOT's ACK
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
    void Idle();
    void HandleByte(uint8_t b, TMemoryStream &Stream);
    void FinishBlock(TMemoryStream &Stream);
    enum TBlockStore { bsStored, bsNoPlace, bsPastTheNext };
    TBlockStore StoreBlock(TMemoryStream &Stream);
    void StartDrain(bool spendRetry);
    void EndDrain();

    TXmodemLink Link;
    bool DrainSpendsRetry = false;
    bool EotAnswered = false; // the transfer ended with the sender's EOT
};
