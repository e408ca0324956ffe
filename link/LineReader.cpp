// The reader of the shell's lines over its link: lines, reply codes and the
// quiet line before a command.
#include "link/LineReader.h"

#include "link/LinkTexts.h"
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

void TLineReader::SetLineSpeed(uint32_t bitsPerSecond)
{
    LineSpeed = bitsPerSecond > 0 ? bitsPerSecond : kXmDefaultLineSpeed;
}

uint64_t TLineReader::QuietLineMs() const
{
    return XmEotQuietMs(LineSpeed);
}

void TLineReader::ReadLine(uint32_t Timeout, AnsiString &Line)
{
    const bool noDeadline = Timeout == kNoTimeout;
    const uint64_t deadline = GetTickCount() + Timeout;
    while (!Link.CancelRequested()) {
        uint8_t b = 0;
        if (Link.ReadBytes(&b, 1) == 1) {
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
                Link.Tell(LinkText::LineTooLong(static_cast<int32_t>(kMaxPendingLine)));
            }
            continue;
        }
        Link.Pump(noDeadline ? GetTickCount() + kNoDeadlineStepMs : deadline + 1);
        if (!noDeadline && deadline < GetTickCount())
            break;
    }
    Line.clear();
}

int32_t TLineReader::WaitReply(uint32_t Timeout)
{
    const uint64_t giveUp = GetTickCount() + kWaitReplyBoundMs;
    for (;;) {
        AnsiString s;
        ReadLine(Timeout, s);
        const int32_t reply = ReplyCode(s);
        if (reply > 0)
            return reply;
        // Nothing more can come from a line that is gone, the user is
        // leaving, and no caller may wait for ever.
        if ((!Link.LinkUp() && Link.Waiting() == 0) || Link.CancelRequested() || GetTickCount() > giveUp)
            return 0;
    }
}

void TLineReader::DropUntilQuiet()
{
    const uint64_t start = GetTickCount();
    uint64_t quietFrom = start;
    PendingLine.clear();
    while (!Link.CancelRequested() && Link.LinkUp()) {
        const uint64_t now = GetTickCount();
        uint8_t b[256];
        if (Link.ReadBytes(b, sizeof b) > 0) {
            quietFrom = now;
        } else if (now - quietFrom > QuietLineMs() || now - start > kQuietBoundMs) {
            break;
        } else {
            Link.Pump(std::min(quietFrom + QuietLineMs(), start + kQuietBoundMs) + 1);
        }
    }
    PendingLine.clear();
}
