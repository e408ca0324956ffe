#pragma once
// The reader of the shell's lines: lines up to CR, the reply codes they
// open with, and the quiet line wanted before a command. It knows nothing
// of the port or the window: bytes come from a source that never waits, and
// while nothing is waiting it hands control to a pump that runs the
// program's events until a given moment, as the XMODEM receiver does (the
// real pump sleeps in the event loop; a test's moves a fake clock and feeds
// scripted bytes). Time comes from the tick clock.
#include "link/Xmodem.h"
#include "platform/text/AnsiString.h"

#include <cstdint>
#include <functional>

// How long a reply may take in all before WaitReply gives up.
inline constexpr uint64_t kWaitReplyBoundMs = 10000;
// A partial line is kept up to this many bytes: far above any line the
// shell sends, far below what a line that never ends would take.
inline constexpr qsizetype kMaxPendingLine = 4096;
// The longest wait for a quiet line before a command; a line that never
// falls quiet gets the command anyway.
inline constexpr uint64_t kQuietBoundMs = 1000;
// ReadLine's time-out that means "until a line ends".
inline constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;
// How far a wait without a deadline sleeps before it looks again.
inline constexpr uint64_t kNoDeadlineStepMs = 1000;

// The reply code of a line: three ASCII digits and a space open it; 0 for
// every other line.
int32_t ReplyCode(const AnsiString &Line);

struct TLineLink {
    // Takes up to count waiting bytes into the buffer: how many, 0 at once
    // when none is waiting.
    std::function<int32_t(uint8_t *, int32_t count)> ReadBytes;
    // How many bytes are waiting to be read.
    std::function<int32_t()> Waiting;
    // Runs pending events; when none is pending, waits for one, but not past
    // untilMs on the tick clock.
    std::function<void(uint64_t untilMs)> Pump;
    // False once the line is gone (port closed): nothing more can arrive.
    std::function<bool()> LinkUp;
    // True once the owner wants every wait ended (the user is closing).
    std::function<bool()> CancelRequested;
    // A line for the owner's log.
    std::function<void(const AnsiString &)> Tell;
};

class TLineReader {
public:
    explicit TLineReader(TLineLink link) : Link(std::move(link)) {}

    // The line's speed in bits per second, for the quiet wait.
    void SetLineSpeed(uint32_t bitsPerSecond);
    // A new session: an overlong line is told again.
    void NewSession() { lineTooLongTold_ = false; }

    // A line up to CR, control bytes dropped; empty when no CR came before
    // Timeout ms passed with nothing waiting (what came stays pending).
    void ReadLine(uint32_t Timeout, AnsiString &Line);
    // The next reply code, each line read with Timeout; 0 once the line is
    // gone with nothing left to read, a cancel is requested, or after
    // kWaitReplyBoundMs without one.
    int32_t WaitReply(uint32_t Timeout);
    // Drops what has arrived (what waits and the partial line) until the
    // line has been quiet for a moment, at most kQuietBoundMs.
    void DropUntilQuiet();
    // The quiet that counts as a silent line at the line's speed.
    uint64_t QuietLineMs() const;

    // The line received so far, up to kMaxPendingLine bytes.
    AnsiString PendingLine;

private:
    TLineLink Link;
    uint32_t LineSpeed = kXmDefaultLineSpeed;
    bool lineTooLongTold_ = false;
};
