// handheld-sim: stands in for a WonderSwan running WonderWitch on the other
// end of the serial cable. It opens a pseudo-terminal, prints the slave
// device's path as its first line, and answers there as the handheld's
// command shell does: echo until "stty -echo", "ls /ram0", and
// "get /ram0/NAME", which sends the file with the checksum variant of XMODEM.
//
// Principles of operation: one thread, one poll() loop over the master side,
// a signalfd and a timerfd. Everything sent goes through one output queue.
// Paced to a line speed, each byte takes 10 bits of line time in either
// direction: a byte sent reaches the terminal only once its time on the line
// is over (in pieces of at most a UART's 16-byte FIFO, the last byte of a
// burst exactly on time), and a byte received is acted on only once its own
// line time has passed. The timerfd wakes the loop at those instants to the
// nanosecond, so no millisecond rounding or lap per byte stretches a
// transfer beyond the line's limit, nor lets it beat it. The simulator keeps its own
// descriptor of the slave open, so clients may close and reopen the device
// one after another. Faults for reliability tests are switched on by
// options; all are off by default. The random faults of --seed are drawn
// from a hash of the seed, the block and how often that block was sent, so
// two receivers given the same seed meet the same line.
//
// With --usb-latency the line ends in a model of an FTDI-type USB serial
// adapter at the host's side. Bytes off the line collect in the chip's
// buffer, which goes to the terminal whole when it holds a USB packet's
// worth (--usb-packet, 62 by default: 64 less two status bytes) or when the
// latency timer runs out. The timer restarts at each release, and runs on
// while the buffer is empty (the chip then sends only its status), so its
// phase is set by the last release. Bytes from the host reach the chip in
// 1 ms USB frames: a read's bytes start on the line at the next frame
// boundary, counted from the simulator's start. The transcript then also
// notes, as "act", the instant each received byte was acted on.
#include "SplitMix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#ifndef PELNOR_SAMPLE_RAM0
#define PELNOR_SAMPLE_RAM0 "ram0"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, FILL = 0x1A;
constexpr auto kNakWait = std::chrono::seconds(60);   // for the receiver's opening NAK
constexpr auto kAnswerWait = std::chrono::seconds(60); // for an answer to a block or EOT
constexpr int kMaxRetries = 10;
// Bytes a paced send hands over at once: a 16550 UART's receive FIFO.
constexpr size_t kLineFifo = 16;
// A timer wakes this much before the last byte of a burst is due; the rest
// is waited out on the clock. A wake-up is tens of microseconds late, and
// the receiver's answer waits for that byte.
constexpr auto kBurstEndMargin = std::chrono::microseconds(150);

struct Options {
    std::string link;
    std::string ram0 = PELNOR_SAMPLE_RAM0;
    long pace = 0;
    bool silent = false;
    int replyCode = 200;
    long corruptEvery = 0;
    long loseAckEvery = 0;
    long stallInBlock = 0;
    long hangupAfterBlocks = 0;
    bool noFinalReply = false;
    uint64_t seed = 0;
    double flipRate = 0;
    double loseAckRate = 0;
    double noiseRate = 0;
    std::string transcript;
    long usbLatencyMs = 0; // 0: no adapter model
    long usbPacket = 0;    // 0: not given
};

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: handheld-sim [--link PATH] [--ram0 DIR] [--pace BAUD] [--silent]\n"
                 "                    [--reply-code N] [--corrupt-every N] [--lose-ack-every N]\n"
                 "                    [--stall-in-block N] [--hangup-after-blocks N]\n"
                 "                    [--no-final-reply] [--transcript FILE]\n"
                 "                    [--usb-latency MS [--usb-packet N]] (with --pace)\n"
                 "                    [--seed N [--flip-rate P] [--lose-ack-rate P] [--noise-rate P]]\n");
}

bool ParseNumber(const char *s, long &out)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < 0)
        return false;
    out = v;
    return true;
}

// A probability: a number from 0 to 1.
bool ParseRate(const char *s, double &out)
{
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(s, &end);
    if (errno != 0 || end == s || *end != '\0' || !(v >= 0 && v <= 1))
        return false;
    out = v;
    return true;
}

bool ParseOptions(int argc, char **argv, Options &o)
{
    bool seeded = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char *&v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        const char *v = nullptr;
        long n = 0;
        double rate = 0;
        if (a == "--silent")
            o.silent = true;
        else if (a == "--no-final-reply")
            o.noFinalReply = true;
        else if (a == "--link" && value(v))
            o.link = v;
        else if (a == "--ram0" && value(v))
            o.ram0 = v;
        else if (a == "--transcript" && value(v))
            o.transcript = v;
        else if (a == "--pace" && value(v) && ParseNumber(v, n) && n > 0)
            o.pace = n;
        else if (a == "--reply-code" && value(v) && ParseNumber(v, n) && n <= 999)
            o.replyCode = static_cast<int>(n);
        else if (a == "--corrupt-every" && value(v) && ParseNumber(v, n) && n > 0)
            o.corruptEvery = n;
        else if (a == "--lose-ack-every" && value(v) && ParseNumber(v, n) && n > 0)
            o.loseAckEvery = n;
        else if (a == "--stall-in-block" && value(v) && ParseNumber(v, n) && n > 0)
            o.stallInBlock = n;
        else if (a == "--hangup-after-blocks" && value(v) && ParseNumber(v, n) && n > 0)
            o.hangupAfterBlocks = n;
        else if (a == "--seed" && value(v) && ParseNumber(v, n))
            o.seed = static_cast<uint64_t>(n), seeded = true;
        else if (a == "--flip-rate" && value(v) && ParseRate(v, rate))
            o.flipRate = rate;
        else if (a == "--lose-ack-rate" && value(v) && ParseRate(v, rate))
            o.loseAckRate = rate;
        else if (a == "--noise-rate" && value(v) && ParseRate(v, rate))
            o.noiseRate = rate;
        // An FTDI chip's timer takes 1 to 255 ms.
        else if (a == "--usb-latency" && value(v) && ParseNumber(v, n) && n >= 1 && n <= 255)
            o.usbLatencyMs = n;
        else if (a == "--usb-packet" && value(v) && ParseNumber(v, n) && n >= 1 && n <= 4096)
            o.usbPacket = n;
        else
            return false;
    }
    // Rates without a seed would be a run nobody can repeat; an adapter
    // without a line speed has no line to collect from.
    if (o.usbLatencyMs == 0 ? o.usbPacket != 0 : o.pace == 0)
        return false;
    if (o.usbPacket == 0)
        o.usbPacket = 62;
    return seeded || (o.flipRate == 0 && o.loseAckRate == 0 && o.noiseRate == 0);
}

class Simulator {
public:
    explicit Simulator(Options o) : opt_(std::move(o)) {}

    int Run();

private:
    enum class Mode { Shell, WaitNak, WaitAck, WaitEotAck, Stalled };

    bool OpenTerminal();
    void OnInput(const uint8_t *p, size_t n);
    void OnShellByte(uint8_t b);
    void RunCommand(const std::string &line);
    void OnTransferByte(uint8_t b);
    void OnTimeout();
    void Reply(int code, const std::string &text);
    void Send(const uint8_t *p, size_t n);
    void Send(const std::string &s) { Send(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }
    void SendByte(uint8_t b) { Send(&b, 1); }
    void StartTransfer(std::vector<uint8_t> data);
    void SendBlock();
    void AdvanceBlock();
    // The random draw for one kind of fault at the current send of the
    // current block; the nth of several draws of the same kind.
    uint64_t Draw(char kind, uint64_t nth = 0) const;
    bool Happens(char kind, double rate) const
    {
        return rate > 0 && static_cast<double>(Draw(kind) >> 11) * 0x1.0p-53 < rate;
    }
    void SendNoise();
    void FinishTransfer(bool ok);
    bool FlushSome(); // false when the terminal is gone
    bool Usb() const { return opt_.usbLatencyMs > 0; }
    void AdvanceChip(Clock::time_point now);
    void Release(Clock::time_point at);
    bool FlushPackets();
    // One write to the terminal: the bytes it took, 0 when it takes none
    // now (it is full), -1 when it is gone.
    ssize_t WriteTerminal(const uint8_t *data, size_t n);
    bool OutputDone() const { return out_.empty() && chip_.empty() && packets_.empty(); }
    Clock::time_point NextFrame(Clock::time_point t) const;
    void TakeInput(const uint8_t *p, size_t n);
    void ActOnInput();
    Clock::time_point NextWake() const;
    void ArmTimer(Clock::time_point at);
    void Log(const char *dir, const uint8_t *p, size_t n, Clock::time_point at);
    std::vector<std::string> ListRam0() const;

    Options opt_;
    int master_ = -1;
    int slaveKeep_ = -1;
    std::string slavePath_;
    FILE *transcript_ = nullptr;
    Clock::time_point start_ = Clock::now();

    std::deque<uint8_t> out_;
    // Pacing: one byte's line time; when the byte at the head of out_ starts
    // on the line; when the line is free after the last byte handed over.
    Clock::duration byteTime_ {};
    Clock::time_point outStart_ {};
    Clock::time_point outFree_ {};
    bool outBlocked_ = false; // the terminal took no more: wait for POLLOUT
    // The adapter: bytes off the line in its buffer; when its latency timer
    // last started; releases the terminal has not taken yet, one write each.
    std::deque<uint8_t> chip_;
    Clock::time_point chipTimer_ {};
    std::deque<std::vector<uint8_t>> packets_;
    Clock::duration usbLatency_ {};
    // Received bytes still on the line, each with the instant it is in.
    std::deque<std::pair<uint8_t, Clock::time_point>> in_;
    Clock::time_point inFree_ {};
    // While a received byte is acted on: the instant it was in. An answer
    // starts on the line from there, as a handheld that answers at once
    // would, however late this loop got round to it.
    Clock::time_point actingAt_ {};
    int timerFd_ = -1;

    Mode mode_ = Mode::Shell;
    bool echo_ = true;
    bool lastWasCr_ = false;
    std::string line_;

    std::vector<uint8_t> file_;
    size_t blockCount_ = 0;
    size_t block_ = 0; // index of the block being sent
    long sendsOfBlock_ = 0; // how often it was sent (or the EOT, at the end)
    int retries_ = 0;
    long acks_ = 0;
    long dataBytes_ = 0;
    long blocksSent_ = 0;
    bool hangupPending_ = false;
    Clock::time_point deadline_ {};
};

bool Simulator::OpenTerminal()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        std::perror("handheld-sim: pseudo-terminal");
        return false;
    }
    const char *name = ptsname(master_);
    if (!name)
        return false;
    slavePath_ = name;
    // Our own descriptor of the slave: clients come and go without the
    // terminal hanging up between them.
    slaveKeep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t {};
    if (slaveKeep_ >= 0 && tcgetattr(slaveKeep_, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(slaveKeep_, TCSANOW, &t);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

void Simulator::Log(const char *dir, const uint8_t *p, size_t n, Clock::time_point at)
{
    if (!transcript_ || n == 0)
        return;
    double t = std::chrono::duration<double>(at - start_).count();
    std::fprintf(transcript_, "%.6f %s", t, dir);
    for (size_t i = 0; i < n; ++i)
        std::fprintf(transcript_, " %02X", p[i]);
    std::fputc('\n', transcript_);
    std::fflush(transcript_);
}

void Simulator::Send(const uint8_t *p, size_t n)
{
    if (opt_.pace > 0 && out_.empty())
        outStart_ = std::max(actingAt_ != Clock::time_point {} ? actingAt_ : Clock::now(), outFree_);
    out_.insert(out_.end(), p, p + n);
}

void Simulator::Reply(int code, const std::string &text)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d ", code);
    Send(buf + text + "\r\n");
}

std::vector<std::string> Simulator::ListRam0() const
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(opt_.ram0.c_str())) {
        while (dirent *e = ::readdir(d)) {
            std::string path = opt_.ram0 + "/" + e->d_name;
            struct stat st {};
            if (e->d_name[0] != '.' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes just read: logged at once (when the other end sent them); paced,
// acted on once each has spent its time on the line.
void Simulator::TakeInput(const uint8_t *p, size_t n)
{
    const Clock::time_point now = Clock::now();
    Log("in", p, n, now);
    if (opt_.silent)
        return;
    if (opt_.pace <= 0) {
        OnInput(p, n);
        return;
    }
    const Clock::time_point from = Usb() ? NextFrame(now) : now;
    for (size_t i = 0; i < n; ++i) {
        inFree_ = std::max(from, inFree_) + byteTime_;
        in_.emplace_back(p[i], inFree_);
    }
    ActOnInput();
}

void Simulator::ActOnInput()
{
    const Clock::time_point now = Clock::now();
    while (!in_.empty() && in_.front().second <= now) {
        const uint8_t b = in_.front().first;
        actingAt_ = in_.front().second;
        in_.pop_front();
        if (Usb())
            Log("act", &b, 1, actingAt_);
        OnInput(&b, 1);
    }
    actingAt_ = {};
}

void Simulator::OnInput(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (mode_ == Mode::Shell)
            OnShellByte(p[i]);
        else
            OnTransferByte(p[i]);
    }
}

void Simulator::OnShellByte(uint8_t b)
{
    // A terminal's echo: CR comes back as CR LF (before the command's
    // answer), and the LF of a CR LF is not echoed again.
    const bool lfAfterCr = b == '\n' && lastWasCr_;
    lastWasCr_ = b == '\r';
    if (echo_ && !lfAfterCr)
        Send(b == '\r' ? std::string("\r\n") : std::string(1, static_cast<char>(b)));
    if (b == '\r') {
        std::string line;
        line.swap(line_);
        if (!line.empty())
            RunCommand(line);
    } else if (b >= 0x20) {
        if (line_.size() < 4096)
            line_ += static_cast<char>(b);
    }
}

void Simulator::RunCommand(const std::string &line)
{
    if (line == "stty -echo") {
        echo_ = false;
        Reply(opt_.replyCode, opt_.replyCode == 200 ? "echo off" : "refused");
        return;
    }
    if (line == "ls /ram0") {
        Reply(125, "listing /ram0");
        for (const std::string &name : ListRam0())
            Send(name + "\r\n");
        Reply(200, "end of listing");
        return;
    }
    const std::string get = "get /ram0/";
    if (line.compare(0, get.size(), get) == 0) {
        const std::string name = line.substr(get.size());
        const std::vector<std::string> names = ListRam0();
        // Only names the listing shows: nothing outside /ram0 can be asked for.
        if (name.empty() || std::find(names.begin(), names.end(), name) == names.end()) {
            Reply(550, "no such file");
            return;
        }
        std::ifstream in(opt_.ram0 + "/" + name, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            Reply(550, "cannot read file");
            return;
        }
        Reply(125, "sending " + name);
        StartTransfer(std::move(data));
        return;
    }
    Reply(500, "unknown command");
}

void Simulator::StartTransfer(std::vector<uint8_t> data)
{
    file_ = std::move(data);
    blockCount_ = (file_.size() + 127) / 128;
    block_ = 0;
    sendsOfBlock_ = 0;
    retries_ = 0;
    blocksSent_ = 0;
    mode_ = Mode::WaitNak;
    deadline_ = Clock::now() + kNakWait;
}

uint64_t Simulator::Draw(char kind, uint64_t nth) const
{
    uint64_t h = SplitMix(opt_.seed);
    h = SplitMix(h ^ static_cast<uint64_t>(kind));
    h = SplitMix(h ^ block_);
    h = SplitMix(h ^ static_cast<uint64_t>(sendsOfBlock_));
    return SplitMix(h ^ nth);
}

// A burst of 1 to 16 random bytes. It is sent only where the receiver waits
// for a block: after an answer was read, before the block (or EOT) it asked for.
void Simulator::SendNoise()
{
    if (!Happens('n', opt_.noiseRate))
        return;
    const size_t n = 1 + Draw('l') % 16;
    for (size_t i = 0; i < n; ++i)
        SendByte(static_cast<uint8_t>(Draw('b', i)));
}

void Simulator::AdvanceBlock()
{
    ++block_;
    sendsOfBlock_ = 0;
    retries_ = 0;
}

void Simulator::SendBlock()
{
    ++sendsOfBlock_;
    SendNoise();
    if (block_ >= blockCount_) {
        SendByte(EOT);
        mode_ = Mode::WaitEotAck;
        deadline_ = Clock::now() + kAnswerWait;
        return;
    }
    uint8_t pkt[132];
    const uint8_t number = static_cast<uint8_t>((block_ + 1) & 0xFF);
    pkt[0] = SOH;
    pkt[1] = number;
    pkt[2] = static_cast<uint8_t>(number ^ 0xFF);
    uint8_t sum = 0;
    for (size_t i = 0; i < 128; ++i) {
        size_t at = block_ * 128 + i;
        uint8_t b = at < file_.size() ? file_[at] : FILL;
        sum = static_cast<uint8_t>(sum + b);
        pkt[3 + i] = b;
    }
    pkt[131] = sum;
    // A line fault: one bit of every Nth data byte flips after the sum was
    // made, so the receiver sees a bad checksum.
    if (opt_.corruptEvery > 0)
        for (size_t i = 0; i < 128; ++i)
            if (++dataBytes_ % opt_.corruptEvery == 0)
                pkt[3 + i] ^= 0x01;
    // A random fault: one bit anywhere in the block, at most one per send.
    if (Happens('f', opt_.flipRate)) {
        const uint64_t bit = Draw('p') % (sizeof pkt * 8);
        pkt[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    }
    ++blocksSent_;
    if (opt_.stallInBlock > 0 && blocksSent_ == opt_.stallInBlock) {
        Send(pkt, 64); // and then nothing: a hung device
        mode_ = Mode::Stalled;
        return;
    }
    Send(pkt, sizeof pkt);
    mode_ = Mode::WaitAck;
    deadline_ = Clock::now() + kAnswerWait;
    if (opt_.hangupAfterBlocks > 0 && blocksSent_ >= opt_.hangupAfterBlocks)
        hangupPending_ = true;
}

void Simulator::FinishTransfer(bool ok)
{
    mode_ = Mode::Shell;
    file_.clear();
    line_.clear();
    if (opt_.noFinalReply)
        return;
    if (ok)
        Reply(200, "transfer complete");
    else
        Reply(550, "transfer aborted");
}

void Simulator::OnTransferByte(uint8_t b)
{
    switch (mode_) {
    case Mode::WaitNak:
        if (b == NAK)
            SendBlock();
        else if (b == CAN)
            FinishTransfer(false);
        break;
    case Mode::WaitAck:
        if (b == ACK) {
            ++acks_;
            if ((opt_.loseAckEvery > 0 && acks_ % opt_.loseAckEvery == 0) || Happens('a', opt_.loseAckRate)) {
                SendBlock(); // as if the ACK never came: the same block again
                break;
            }
            AdvanceBlock();
            SendBlock();
        } else if (b == NAK) {
            if (++retries_ > kMaxRetries) {
                Send(std::string("\x18\x18", 2));
                FinishTransfer(false);
            } else {
                SendBlock();
            }
        } else if (b == CAN) {
            FinishTransfer(false);
        }
        break;
    case Mode::WaitEotAck:
        if (b == ACK) {
            FinishTransfer(true);
        } else if (b == NAK) {
            if (++retries_ > kMaxRetries)
                FinishTransfer(false);
            else
                SendBlock(); // the EOT again
        } else if (b == CAN) {
            FinishTransfer(false);
        }
        break;
    case Mode::Stalled:
        if (b == CAN)
            FinishTransfer(false);
        break;
    case Mode::Shell:
        break;
    }
}

void Simulator::OnTimeout()
{
    if (mode_ == Mode::WaitNak || mode_ == Mode::WaitAck || mode_ == Mode::WaitEotAck) {
        if (Clock::now() >= deadline_) {
            Send(std::string("\x18\x18", 2));
            FinishTransfer(false);
        }
    }
}

Clock::time_point Simulator::NextFrame(Clock::time_point t) const
{
    constexpr Clock::duration frame = std::chrono::milliseconds(1);
    return start_ + (t - start_ + frame - Clock::duration(1)) / frame * frame;
}

void Simulator::Release(Clock::time_point at)
{
    packets_.emplace_back(chip_.begin(), chip_.end());
    chip_.clear();
    chipTimer_ = at;
}

// Runs the adapter up to now on the model's own instants, however late the
// loop got here: a byte enters the chip once its line time is over, and what
// the chip holds goes out at the instant it is full or the timer runs out.
void Simulator::AdvanceChip(Clock::time_point now)
{
    for (;;) {
        const Clock::time_point arrival = out_.empty() ? Clock::time_point::max() : outStart_ + byteTime_;
        const Clock::time_point expiry = chipTimer_ + usbLatency_;
        if (expiry <= now && expiry < arrival) {
            if (chip_.empty()) // idle: the timer's last start before the next byte, or now
                chipTimer_ += (std::min(now, arrival) - chipTimer_) / usbLatency_ * usbLatency_;
            else
                Release(expiry);
            continue;
        }
        if (arrival > now)
            return;
        chip_.push_back(out_.front());
        out_.pop_front();
        outStart_ = outFree_ = arrival;
        if (chip_.size() >= static_cast<size_t>(opt_.usbPacket))
            Release(arrival);
    }
}

ssize_t Simulator::WriteTerminal(const uint8_t *data, size_t n)
{
    for (;;) {
        const ssize_t w = ::write(master_, data, n);
        if (w >= 0) {
            outBlocked_ = false;
            return w;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return -1;
        outBlocked_ = true;
        return 0;
    }
}

bool Simulator::FlushPackets()
{
    while (!packets_.empty()) {
        std::vector<uint8_t> &pkt = packets_.front();
        const ssize_t w = WriteTerminal(pkt.data(), pkt.size());
        if (w < 0)
            return false;
        if (w == 0 && outBlocked_)
            return true;
        Log("out", pkt.data(), static_cast<size_t>(w), Clock::now());
        pkt.erase(pkt.begin(), pkt.begin() + w);
        if (pkt.empty())
            packets_.pop_front();
    }
    return true;
}

bool Simulator::FlushSome()
{
    if (Usb()) {
        AdvanceChip(Clock::now());
        return FlushPackets();
    }
    while (!out_.empty()) {
        size_t n = std::min(out_.size(), static_cast<size_t>(4096));
        if (opt_.pace > 0) {
            // Only bytes whose line time is over; and a whole FIFO's worth, or
            // the end of what is queued, so that a burst's last byte is on
            // time and the ones before it cost no extra wake-ups.
            const size_t want = std::min(out_.size(), kLineFifo);
            const Clock::time_point wantAt = outStart_ + static_cast<long>(want) * byteTime_;
            if (want == out_.size() && Clock::now() < wantAt && Clock::now() + kBurstEndMargin >= wantAt)
                while (Clock::now() < wantAt) {
                }
            const auto due = static_cast<size_t>((Clock::now() - outStart_) / byteTime_);
            if (due < want)
                return true;
            n = std::min(n, due);
        }
        uint8_t buf[4096];
        std::copy(out_.begin(), out_.begin() + static_cast<long>(n), buf);
        const ssize_t w = WriteTerminal(buf, n);
        if (w < 0)
            return false;
        if (w == 0 && outBlocked_)
            return true;
        Log("out", buf, static_cast<size_t>(w), Clock::now());
        out_.erase(out_.begin(), out_.begin() + w);
        if (opt_.pace > 0) {
            outStart_ += w * byteTime_;
            outFree_ = outStart_;
        }
    }
    return true;
}

// The next instant the loop has something to do without news from a
// descriptor: paced bytes due out or in, or the transfer's deadline.
Clock::time_point Simulator::NextWake() const
{
    Clock::time_point at = Clock::time_point::max();
    if (Usb() && !outBlocked_ && !OutputDone()) {
        // The instant the chip is full, or its timer's next run-out with
        // bytes in it.
        const size_t need = static_cast<size_t>(opt_.usbPacket) - chip_.size();
        if (out_.size() >= need)
            at = outStart_ + static_cast<long>(need) * byteTime_;
        Clock::time_point expiry = chipTimer_ + usbLatency_;
        if (chip_.empty() && !out_.empty()) {
            const Clock::time_point first = outStart_ + byteTime_;
            if (first > expiry)
                expiry += (first - chipTimer_ + usbLatency_ - Clock::duration(1)) / usbLatency_ * usbLatency_ -
                          usbLatency_;
        }
        at = std::min(at, expiry);
    } else if (opt_.pace > 0 && !out_.empty() && !outBlocked_) {
        const size_t want = std::min(out_.size(), kLineFifo);
        at = outStart_ + static_cast<long>(want) * byteTime_;
        if (want == out_.size())
            at -= kBurstEndMargin;
    }
    if (!in_.empty())
        at = std::min(at, in_.front().second);
    if (mode_ == Mode::WaitNak || mode_ == Mode::WaitAck || mode_ == Mode::WaitEotAck)
        at = std::min(at, deadline_);
    return at;
}

void Simulator::ArmTimer(Clock::time_point at)
{
    itimerspec spec {};
    if (at != Clock::time_point::max()) {
        // An instant already past still needs a wake: the nearest one.
        const auto ns = std::max<int64_t>(
            1, std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    // steady_clock is CLOCK_MONOTONIC here: absolute times, no drift.
    ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

int Simulator::Run()
{
    if (!opt_.transcript.empty()) {
        transcript_ = std::fopen(opt_.transcript.c_str(), "w");
        if (!transcript_) {
            std::perror("handheld-sim: transcript");
            return 2;
        }
    }
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigprocmask(SIG_BLOCK, &sigs, nullptr);
    int sfd = signalfd(-1, &sigs, SFD_CLOEXEC);
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (sfd < 0 || timerFd_ < 0) {
        std::perror("handheld-sim: signalfd, timerfd");
        return 2;
    }
    if (opt_.pace > 0)
        byteTime_ = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL / opt_.pace));
    usbLatency_ = std::chrono::milliseconds(opt_.usbLatencyMs);
    chipTimer_ = start_;
    if (!OpenTerminal())
        return 2;
    if (!opt_.link.empty()) {
        ::unlink(opt_.link.c_str());
        if (::symlink(slavePath_.c_str(), opt_.link.c_str()) != 0) {
            std::perror("handheld-sim: link");
            return 2;
        }
    }
    std::printf("%s\n", slavePath_.c_str());
    std::fflush(stdout);

    int status = 0;
    for (;;) {
        pollfd p[3] = {{sfd, POLLIN, 0}, {master_, POLLIN, 0}, {timerFd_, POLLIN, 0}};
        // Unpaced, bytes go whenever the terminal takes them; paced, when
        // the timer says they are due, unless the terminal was full.
        if (!OutputDone() && (opt_.pace <= 0 || outBlocked_))
            p[1].events |= POLLOUT;
        ArmTimer(NextWake());
        int r = ::poll(p, 3, -1);
        if (r < 0 && errno != EINTR) {
            std::perror("handheld-sim: poll");
            status = 1;
            break;
        }
        if (r > 0 && (p[0].revents & POLLIN))
            break;
        if (r > 0 && (p[1].revents & POLLIN)) {
            uint8_t buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0)
                TakeInput(buf, static_cast<size_t>(n));
        }
        // The terminal takes bytes again: the timer paces them from here,
        // or a POLLOUT that stays ready would wake the loop at once, again
        // and again, until the next byte is due.
        if (r > 0 && (p[1].revents & POLLOUT))
            outBlocked_ = false;
        if (r > 0 && (p[2].revents & POLLIN)) {
            uint64_t expirations;
            [[maybe_unused]] ssize_t n = ::read(timerFd_, &expirations, sizeof expirations);
        }
        ActOnInput();
        OnTimeout();
        if (!FlushSome()) {
            std::perror("handheld-sim: write");
            status = 1;
            break;
        }
        if (hangupPending_ && OutputDone()) {
            // The cable is pulled: the client sees its device vanish.
            std::fprintf(stderr, "handheld-sim: hung up after %ld blocks\n", blocksSent_);
            break;
        }
    }
    if (!opt_.link.empty())
        ::unlink(opt_.link.c_str());
    if (slaveKeep_ >= 0)
        ::close(slaveKeep_);
    ::close(master_);
    if (transcript_)
        std::fclose(transcript_);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        Usage(stderr);
        return 2;
    }
    return Simulator(o).Run();
}
