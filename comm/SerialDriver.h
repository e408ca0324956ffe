#pragma once
// The operations the serial port component is written on. They mirror the
// serial calls of the platform the component was designed for, with its
// field meanings, flag bits and error numbers, so the component's logic and
// its tests read the same on every system. comm/posix/PosixSerialDriver.cpp
// implements them on termios; tests use a recording fake.
//
// Every driver reads received bytes itself as they arrive and keeps them
// for Read, so the watcher tells the main thread of them without waiting.
#include "platform/text/AnsiString.h"

#include <cstdint>
#include <memory>

// Line settings, laid out and flagged as the device control block.
struct TDCB {
    uint32_t DCBlength = sizeof(TDCB);
    uint32_t BaudRate = 0;
    uint32_t Flags = 0; // the DCB_ bits below
    uint16_t wReserved = 0;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 8;
    uint8_t Parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0; // 0 one, 1 one and a half, 2 two
    char XonChar = 17;
    char XoffChar = 19;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    uint16_t wReserved1 = 0;
};

inline constexpr uint32_t DCB_fBinary = 0x1;
inline constexpr uint32_t DCB_fParity = 0x2;
inline constexpr uint32_t DCB_fOutxCtsFlow = 0x4;
inline constexpr uint32_t DCB_fOutxDsrFlow = 0x8;
inline constexpr uint32_t DCB_fDtrControl = 0x30; // two bits, shift 4
inline constexpr uint32_t DCB_fDsrSensitivity = 0x40;
inline constexpr uint32_t DCB_fTXContinueOnXoff = 0x80;
inline constexpr uint32_t DCB_fOutX = 0x100;
inline constexpr uint32_t DCB_fInX = 0x200;
inline constexpr uint32_t DCB_fErrorChar = 0x400;
inline constexpr uint32_t DCB_fNull = 0x800;
inline constexpr uint32_t DCB_fRtsControl = 0x3000; // two bits, shift 12
inline constexpr uint32_t DCB_fAbortOnError = 0x4000;

inline constexpr uint32_t DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
inline constexpr uint32_t RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2,
                          RTS_CONTROL_TOGGLE = 3;

inline uint32_t DtrControlOf(const TDCB &d) { return (d.Flags & DCB_fDtrControl) >> 4; }
inline uint32_t RtsControlOf(const TDCB &d) { return (d.Flags & DCB_fRtsControl) >> 12; }

struct TCommTimeouts {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

struct TComStat {
    uint32_t Flags = 0;
    uint32_t cbInQue = 0;
    uint32_t cbOutQue = 0;
};

struct TCommConfig {
    uint32_t dwSize = 0;
    uint16_t wVersion = 0;
    uint16_t wReserved = 0;
    TDCB dcb;
    uint32_t dwProviderSubType = 0;
    uint32_t dwProviderOffset = 0;
    uint32_t dwProviderSize = 0;
    char16_t wcProviderData[2] = {};
};

inline constexpr uint32_t PST_RS232 = 1;

// Event bits.
inline constexpr uint32_t EV_RXCHAR = 0x1, EV_RXFLAG = 0x2, EV_TXEMPTY = 0x4, EV_CTS = 0x8,
                          EV_DSR = 0x10, EV_RLSD = 0x20, EV_BREAK = 0x40, EV_ERR = 0x80,
                          EV_RING = 0x100;

// Line error bits.
inline constexpr uint32_t CE_RXOVER = 0x1, CE_OVERRUN = 0x2, CE_RXPARITY = 0x4, CE_FRAME = 0x8,
                          CE_BREAK = 0x10;

// Error numbers the component reports.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
// The device exists but this user may not use it. Kept apart from
// ERROR_ACCESS_DENIED, which means another handle holds the port, because
// the user's remedy differs: rights, not waiting.
inline constexpr uint32_t ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr uint32_t ERROR_IO_DEVICE = 1117;

// PurgeComm flags.
inline constexpr uint32_t PURGE_TXABORT = 0x1, PURGE_RXABORT = 0x2, PURGE_TXCLEAR = 0x4,
                          PURGE_RXCLEAR = 0x8;

// Bytes that may wait behind a write still going out: room for every answer
// and command line, none for a flood the line never takes.
inline constexpr int32_t kMaxWriteBehind = 4096;

class SerialDriver {
public:
    virtual ~SerialDriver() = default;

    // Opens the device for exclusive use. Returns 0, or ERROR_FILE_NOT_FOUND
    // for a missing device, ERROR_ACCESS_DENIED for one another handle or
    // program holds, ERROR_PRIVILEGE_NOT_HELD for one this user may not
    // open, or another error number.
    virtual uint32_t Open(const AnsiString &device) = 0;
    // Closes the device; a write still going out is abandoned.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Each returns 0 or an error number.
    virtual uint32_t GetCommConfig(TCommConfig &config) = 0;
    virtual uint32_t GetCommState(TDCB &dcb) = 0;
    virtual uint32_t SetCommState(const TDCB &dcb) = 0;
    virtual uint32_t SetupComm(uint32_t inQueue, uint32_t outQueue) = 0;
    virtual uint32_t GetCommTimeouts(TCommTimeouts &t) = 0;
    virtual uint32_t SetCommTimeouts(const TCommTimeouts &t) = 0;
    virtual uint32_t SetCommMask(uint32_t mask) = 0;

    enum class WaitResult { Events, Stopped, Gone, Failed };
    // Watcher thread: blocks until one of the masked events occurs (events
    // set), StopWait is called (Stopped), the device disappears (Gone) or
    // waiting fails (Failed). Never returns Events with events == 0.
    virtual WaitResult WaitCommEvent(uint32_t &events) = 0;
    // Any thread: makes the current and every later WaitCommEvent return
    // Stopped, until ResetStop.
    virtual void StopWait() = 0;
    virtual void ResetStop() = 0;

    // The line errors counted since the last call (CE_ bits), and the queue
    // counts now.
    virtual void ClearCommError(uint32_t &errors, TComStat &stat) = 0;

    // Bytes already queued, up to count; 0 when none; -1 on failure. Never
    // waits and never touches buf after it returns.
    virtual int32_t Read(void *buf, int32_t count) = 0;

    enum class WriteResult { Done, Pending, Failed };
    // Starts writing count bytes. Done: all written (written = count).
    // Pending: the bytes were taken and go out in the background
    // (written = 0); buf may be reused at once. While an earlier write is
    // still going out, the bytes are queued behind it (Pending) as long as
    // no more than kMaxWriteBehind bytes then wait. Failed: nothing taken.
    virtual WriteResult Write(const void *buf, int32_t count, int32_t &written) = 0;
    enum class PendingState { InProgress, Succeeded, Failed };
    // How the write that returned Pending has ended, without waiting.
    virtual PendingState PendingWrite() = 0;

    virtual uint32_t Purge(uint32_t flags) = 0;

    // Bytes written and not yet sent out; 0 where the device cannot tell.
    virtual int32_t QueuedOutput() { return 0; }
    // Any thread. EV_RXCHAR is reported once `bytes` are waiting, or once
    // no byte has arrived for holdMs, not for each arrival before that: a
    // reader that needs a known number of bytes is woken once for them. 1
    // (the start) reports every arrival. Bytes that were waiting when the
    // number went down are not reported again: the reader takes them
    // before it waits.
    virtual void SetInputWanted(int32_t bytes, uint32_t holdMs)
    {
        (void)bytes;
        (void)holdMs;
    }
    // Milliseconds since the newest received byte came in, on the tick
    // clock the owner's deadlines use (GetTickCount); 0 where the driver
    // cannot tell.
    virtual int64_t MsSinceInput() { return 0; }
    // During the owner's own wait: the line time of the most bytes the
    // device was seen to deliver at once (or its timer's period, the
    // longer), that is how long it may keep received bytes from the reader
    // while more stream in; 0 where the driver cannot tell, or has not seen
    // enough deliveries yet. On the owner's thread only, as WaitInput.
    virtual int64_t DeliveryLineUs() { return 0; }
    // True once the device has gone (hung up, unplugged), told at once,
    // before the watcher's report of it; false where the driver cannot tell.
    virtual bool DeviceGone() { return false; }
    // 0, or the error number with which the device refused low latency at
    // the last Open (a device without that setting does not refuse).
    virtual uint32_t LowLatencyRefused() const { return 0; }

    // The owner's own wait for input, for a transfer: a wake-up there costs
    // a fraction of one through the watcher and the owner's event loop.
    // Where the driver has none (the default), the watcher's way stays.
    virtual bool CanWaitInput() const { return false; }
    // Owner's thread. On: the watcher no longer reads input (it still
    // watches line errors, modem lines and the hang-up) and the owner takes
    // it with WaitInput; off: the watcher reads it again. Bytes waiting at
    // the switch stay for Read and are not reported again.
    virtual void SetOwnerReadsInput(bool on) { (void)on; }
    enum class InputResult { Ready, TimedOut, Gone, Failed };
    // Owner's thread, while it reads input itself: waits at most maxWaitMs
    // (0: one look) until the wanted bytes (SetInputWanted) wait or the
    // line has been quiet for the hold after some (Ready), the device has
    // gone (Gone) or waiting fails (Failed). Bytes waiting when it starts
    // (the owner takes what waits before it waits: these came as the
    // watcher handed over) count as arrived for it.
    virtual InputResult WaitInput(int maxWaitMs)
    {
        (void)maxWaitMs;
        return InputResult::Failed;
    }
};

// The driver for this system's serial devices.
std::unique_ptr<SerialDriver> MakeSystemSerialDriver();
