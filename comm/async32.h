#pragma once
// The serial port component. It owns one port: opens it by device name for
// exclusive use, configures speed, framing, flow control and time-outs,
// writes and reads bytes, and reports the port's events as handlers on the
// main thread. A watcher thread waits for port events while the port is
// open and tells the main thread of them without waiting (the driver keeps
// the received bytes), where they run as one batch when the main thread
// next handles its pending events.
//
// Close never waits for the main thread: it abandons the notice (events
// told but not run are dropped), stops the watcher, joins it, then closes
// the device. After Close returns no handler of the component runs until
// the next Open, also when Close is called from inside a handler.
#include "comm/SerialDriver.h"
#include "platform/text/AnsiString.h"
#include "comm/EventNotice.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

enum TBaudRate : uint8_t {
    cbr110, cbr300, cbr600, cbr1200, cbr2400, cbr4800, cbr9600, cbr14400,
    cbr19200, cbr38400, cbr56000, cbr57600, cbr115200, cbr128000, cbr256000
};
enum TParity : uint8_t { paNone, paOdd, paEven, paMark, paSpace };
enum TStopbits : uint8_t { sb10, sb15, sb20 };
enum TDatabits : uint8_t { da4, da5, da6, da7, da8 };
enum TFlowControl : uint8_t { fcNone, fcCTS, fcDTR, fcSoftware, fcDefault };
enum TComm32Option : uint8_t { osParityCheck, osDsrSensitivity, osIgnoreXOff, osErrorChar, osNullStrip };
enum TC32EventState : uint8_t { evBreak, evCTS, evDSR, evError, evRing, evRlsd, evRxChar, evRxFlag, evTxEmpty };

// Sets held as bits: bit n is the member with ordinal n.
using TC32EventType = uint16_t;
using TComm32Options = uint8_t;
constexpr uint16_t EventBit(TC32EventState e) { return static_cast<uint16_t>(1u << e); }
constexpr uint8_t OptionBit(TComm32Option o) { return static_cast<uint8_t>(1u << o); }
inline constexpr TC32EventType kAllEvents = 0x1FF;

// Conversion tables, indexed by ordinal.
inline constexpr uint32_t BaudRateTable[] = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                             19200, 38400, 56000, 57600, 115200, 128000, 256000};
inline constexpr uint8_t ParityTable[] = {0, 1, 2, 3, 4};
inline constexpr uint8_t StopBitsTable[] = {0, 1, 2};
inline constexpr uint8_t DataBitsTable[] = {4, 5, 6, 7, 8};
inline constexpr uint32_t OptionFlagTable[] = {DCB_fParity, DCB_fDsrSensitivity, DCB_fTXContinueOnXoff,
                                               DCB_fErrorChar, DCB_fNull};
inline constexpr uint32_t EventMaskTable[] = {EV_BREAK, EV_CTS, EV_DSR, EV_ERR, EV_RING,
                                              EV_RLSD,  EV_RXCHAR, EV_RXFLAG, EV_TXEMPTY};

// Not an event of the port: the watcher's last batch when the device is gone.
inline constexpr uint32_t kEvDeviceGone = 0x80000000u;

class TCustomComm32;
class TC32Thread;

using TC32OpenEvent = std::function<void(TCustomComm32 *Sender, int32_t ProviderSubType, int32_t Error)>;
using TC32ErrorEvent = std::function<void(TCustomComm32 *Sender, int32_t Errors)>;
using TC32RxCharEvent = std::function<void(TCustomComm32 *Sender, int32_t Count)>;
using TNotifyEvent = std::function<void(TCustomComm32 *Sender)>;
using TC32ThreadEvent = std::function<void(TC32Thread *Sender, uint32_t Events)>;

// The watcher: waits for port events and tells the main thread of them
// without waiting; events coalesce until the main thread runs them, and the
// bytes they announce wait in the driver.
class TC32Thread {
public:
    TC32Thread(SerialDriver *commHandle, TC32EventType monitorEvents);
    ~TC32Thread();
    TC32Thread(const TC32Thread &) = delete;
    TC32Thread &operator=(const TC32Thread &) = delete;

    void Start();
    // Any thread: ends the current and every later wait.
    void StopWaiting();
    // Main thread: no batch is delivered any more, then the thread is joined.
    void Stop();

    SerialDriver *const CommHandle;
    uint32_t EventMask = 0;
    TC32ThreadEvent OnEvents;

private:
    void Execute();
    void DeliverEvents();

    std::atomic<bool> Terminated{false};
    TEventNotice Notice;
    std::thread thread_;
};

class TCustomComm32 : public QObject {
    Q_OBJECT
public:
    explicit TCustomComm32(QObject *owner = nullptr,
                           std::unique_ptr<SerialDriver> driver = MakeSystemSerialDriver());
    ~TCustomComm32() override;

    bool IsOpen() const;
    // Closes the port if open, opens DeviceName, configures it and starts the
    // watcher. Always ends with exactly one OnOpen call before it returns:
    // Error 0 means the port is open and configured.
    void Open();
    void Close();
    // Bytes written at once, 0 when they go out in the background (behind
    // an earlier write that is still going, if any), -1 when they are not
    // sent: on failure, or when more than kMaxWriteBehind bytes would wait.
    // A write that ended in failure is reported once as -1 by the next
    // call, whose bytes are not sent, and later writes go through again.
    int32_t Write(const void *Buffer, int32_t Count);
    // Bytes read from what is queued (at most Count), or -1. Never waits.
    int32_t Read(void *Buffer, int32_t Count);
    // Bytes written that have not left yet (0 when closed). Never waits.
    int32_t OutputQueued() const;
    // True once the device has gone, even before OnDeviceLost runs: a write
    // that failed for it is the loss that event tells, not an error of its own.
    bool DeviceGone() const { return IsOpen() && Driver->DeviceGone(); }
    // 0, or the error number with which the device refused low latency
    // when it was opened; the port works either way, a USB adapter slower.
    uint32_t LowLatencyRefused() const { return Driver->LowLatencyRefused(); }
    // How many received bytes the next wait is for: OnRxChar runs once that
    // many are queued, or once the line has been quiet for HoldMs, where
    // the driver can hold them (1, the start: for every arrival). Bytes
    // queued before the call are not announced again. Never waits.
    void SetRxWanted(int32_t Bytes, uint32_t HoldMs) { Driver->SetInputWanted(Bytes, HoldMs); }
    // A transfer's own wait (main thread): while it is on, the watcher no
    // longer reads input and WaitInput waits for it, outside the event
    // loop. False where the driver has no such wait: the watcher's events
    // then bring the input as before.
    bool BeginOwnInput();
    void EndOwnInput();
    bool OwnInput() const { return FOwnInput; }
    // Waits at most MaxWaitMs for the bytes SetRxWanted asked for (or what
    // came before the line was quiet for its hold); they are then read as
    // any others. Never runs a handler.
    SerialDriver::InputResult WaitInput(int MaxWaitMs);
    // How long the line has been quiet, as far as the driver can tell, on
    // the tick clock (0: not known, or not open).
    uint64_t RxQuietMs() const
    {
        const int64_t ms = IsOpen() ? Driver->MsSinceInput() : 0;
        return ms > 0 ? static_cast<uint64_t>(ms) : 0;
    }
    // The line time of the largest delivery the device was seen to make
    // during the own input, in microseconds (0: not known, or not open).
    uint64_t RxDeliveryUs() const
    {
        const int64_t us = IsOpen() && FOwnInput ? Driver->DeliveryLineUs() : 0;
        return us > 0 ? static_cast<uint64_t>(us) : 0;
    }

    // Properties.
    AnsiString DeviceName() const { return FDeviceName; }
    void SetDeviceName(const AnsiString &v) { FDeviceName = v; }
    TBaudRate BaudRate() const { return FBaudRate; }
    void SetBaudRate(TBaudRate v);
    TParity Parity() const { return FParity; }
    void SetParity(TParity v);
    TStopbits Stopbits() const { return FStopbits; }
    void SetStopbits(TStopbits v);
    TDatabits Databits() const { return FDatabits; }
    void SetDatabits(TDatabits v);
    TC32EventType MonitorEvents() const { return FMonitorEvents; }
    void SetMonitorEvents(TC32EventType v) { FMonitorEvents = v; }
    int32_t ReadBufferSize() const { return FReadBufferSize; }
    void SetReadBufferSize(int32_t v) { FReadBufferSize = v; }
    int32_t WriteBufferSize() const { return FWriteBufferSize; }
    void SetWriteBufferSize(int32_t v) { FWriteBufferSize = v; }
    TFlowControl FlowControl() const { return FFlowControl; }
    void SetFlowControl(TFlowControl v);
    char XonChar() const { return FXonChar; }
    void SetXonChar(char v);
    char XoffChar() const { return FXoffChar; }
    void SetXoffChar(char v);
    TComm32Options Options() const { return FOptions; }
    void SetOptions(TComm32Options v);

    TC32OpenEvent OnOpen;
    TNotifyEvent OnBreak, OnCTS, OnDSR;
    TC32ErrorEvent OnError;
    TNotifyEvent OnRing, OnRLSD;
    TC32RxCharEvent OnRxChar;
    TNotifyEvent OnRxFlag, OnTxEmpty;
    // The device disappeared (an adapter unplugged, the other end of a
    // pseudo-terminal closed): told once; the watcher has ended. The owner
    // is expected to Close.
    TNotifyEvent OnDeviceLost;

    // Writes the FlowControl choice into dcb.
    void ApplyFlowControl(TDCB &dcb) const;
    // One batch of events from the watcher (main thread).
    void ProcessEvents(TC32Thread *Sender, uint32_t Events);

    const TComStat &ComStat() const { return FComStat; }
    uint32_t CommErrors() const { return FCommErrors; }
    const TDCB &CommState() const { return FCommState; }

protected:
    virtual void DoEvent(uint32_t EventCode);
    virtual void DoOpen(int32_t ProviderSubType, int32_t Error);
    // An exception that escaped a handler during a batch; the batch goes on.
    virtual void HandleException(const char *what);

private:
    template <typename F>
    void ApplyIfOpen(F change);
    void ApplyOptions(TDCB &dcb) const;
    uint32_t Note(uint32_t err); // keeps the last nonzero error of a step

    std::unique_ptr<SerialDriver> Driver;
    TComStat FComStat;
    TDCB FCommState;
    TCommConfig FCommConfig;
    std::unique_ptr<TC32Thread> Thread;
    uint32_t FCommErrors = 0;
    bool WritePending = false;
    bool FOwnInput = false;
    uint32_t LastError = 0;
    uint64_t OpenGeneration = 0; // tells a batch of an earlier open from the current one

    AnsiString FDeviceName = "COM2";
    TBaudRate FBaudRate = cbr9600;
    TParity FParity = paNone;
    TStopbits FStopbits = sb10;
    TDatabits FDatabits = da8;
    TC32EventType FMonitorEvents = kAllEvents;
    int32_t FReadBufferSize = 4096;
    int32_t FWriteBufferSize = 2048;
    TFlowControl FFlowControl = fcDefault;
    char FXonChar = 17;
    char FXoffChar = 19;
    TComm32Options FOptions = 0;
};

class TComm32 : public TCustomComm32 {
    Q_OBJECT
public:
    using TCustomComm32::TCustomComm32;
};
