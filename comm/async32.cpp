// The serial port component: the watcher thread and the port's open,
// close, reads, writes, events and line settings.
#include "comm/async32.h"
#include "comm/WatcherPriority.h"

#include <QtGlobal>

// ---- watcher ----------------------------------------------------------------

TC32Thread::TC32Thread(SerialDriver *commHandle, TC32EventType monitorEvents)
    : CommHandle(commHandle), Notice([this](uint32_t events) {
          // The mask goes into the member first because DeliverEvents takes it from there.
          EventMask = events;
          DeliverEvents();
      })
{
    // The StopWait that ended an earlier watcher stays in force on the driver until it is reset.
    // Without this, the first wait of a second Open would return Stopped at once.
    CommHandle->ResetStop();
    // Set ordinals become the driver's event bits. For example 0x42 holds ordinals 1 (evCTS) and 6
    // (evRxChar), which gives EV_CTS | EV_RXCHAR = 0x9.
    uint32_t mask = 0;
    for (int e = evBreak; e <= evTxEmpty; ++e)
        if (monitorEvents & (1u << e))
            mask |= EventMaskTable[e];
    CommHandle->SetCommMask(mask);
}

TC32Thread::~TC32Thread() { Stop(); }

void TC32Thread::Start()
{
    thread_ = std::thread([this] { Execute(); });
}

void TC32Thread::StopWaiting() { CommHandle->StopWait(); }

void TC32Thread::Stop()
{
    // The stop holds for later waits too, so a watcher that is between two waits still ends and
    // the join returns. A second call, from the destructor after Close, finds nothing to join.
    Terminated = true;
    StopWaiting();
    Notice.Abandon();
    if (thread_.joinable())
        thread_.join();
}

void TC32Thread::Execute()
{
    RaiseCallingThreadPriority();

    for (;;) {
        uint32_t events = 0;
        const SerialDriver::WaitResult r = CommHandle->WaitCommEvent(events);
        if (r == SerialDriver::WaitResult::Stopped || r == SerialDriver::WaitResult::Failed)
            break;
        // A vanished device is told once, then the loop ends: it must not
        // be waited on again (it would answer at once, for ever).
        Notice.Notify(r == SerialDriver::WaitResult::Gone ? kEvDeviceGone : events);
        if (r == SerialDriver::WaitResult::Gone || Terminated)
            break;
    }
    // Runs on the watcher thread, so Stop's join also waits for it. Close shuts the device only
    // after that join.
    CommHandle->Purge(PURGE_RXABORT | PURGE_RXCLEAR);
}

void TC32Thread::DeliverEvents()
{
    // A handler may close the port, which destroys this object, so no member may be touched after
    // the call.
    if (OnEvents)
        OnEvents(this, EventMask);
}

// ---- component --------------------------------------------------------------

TCustomComm32::TCustomComm32(QObject *owner, std::unique_ptr<SerialDriver> driver)
    : QObject(owner), Driver(std::move(driver))
{
}

TCustomComm32::~TCustomComm32() { Close(); }

bool TCustomComm32::IsOpen() const { return Driver->IsOpen(); }

uint32_t TCustomComm32::Note(uint32_t err)
{
    // A later step that succeeds does not wipe an earlier error. If SetupComm gives 87 and the
    // steps after it give 0, OnOpen is told 87.
    if (err != ERROR_SUCCESS)
        LastError = err;
    return err;
}

void TCustomComm32::Open()
{
    Close();
    LastError = 0;
    // Cleared so that a failed open reports provider subtype 0, not the one of the device opened
    // before.
    FCommConfig = TCommConfig {};
    Note(Driver->Open(FDeviceName));
    if (IsOpen()) {
        // Counts successful opens, so that ProcessEvents can tell a port reopened by a handler
        // from the one its batch began with.
        ++OpenGeneration;
        Note(Driver->GetCommConfig(FCommConfig));
        Note(Driver->SetCommState(FCommConfig.dcb));
        Note(Driver->SetupComm(static_cast<uint32_t>(FReadBufferSize), static_cast<uint32_t>(FWriteBufferSize)));
        TCommTimeouts t;
        Note(Driver->GetCommTimeouts(t));
        t.ReadIntervalTimeout = 250;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = 0;
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = 0;
        Note(Driver->SetCommTimeouts(t));
        // The driver's state is read first, so fields that are not set below keep their present
        // values. The tables turn ordinals into values: cbr9600 is ordinal 6, and BaudRateTable[6]
        // is 9600.
        Note(Driver->GetCommState(FCommState));
        FCommState.BaudRate = BaudRateTable[FBaudRate];
        FCommState.Parity = ParityTable[FParity];
        FCommState.StopBits = StopBitsTable[FStopbits];
        FCommState.ByteSize = DataBitsTable[FDatabits];
        ApplyOptions(FCommState);
        ApplyFlowControl(FCommState);
        Note(Driver->SetCommState(FCommState));
        // The watcher starts after the last setting is made. It takes FMonitorEvents here, so a
        // change through SetMonitorEvents counts from the next Open. A failed step above does not
        // prevent the start: a nonzero Error can come with an open port.
        Thread = std::make_unique<TC32Thread>(Driver.get(), FMonitorEvents);
        Thread->OnEvents = [this](TC32Thread *sender, uint32_t events) { ProcessEvents(sender, events); };
        Thread->Start();
    }
    // Last, because the handler may itself close or reopen the port.
    DoOpen(static_cast<int32_t>(FCommConfig.dwProviderSubType), static_cast<int32_t>(LastError));
}

void TCustomComm32::Close()
{
    if (!IsOpen())
        return;
    // The watcher uses the driver through a plain pointer, so it must be joined before the device
    // is closed.
    if (Thread) {
        Thread->Stop();
        Thread.reset();
    }
    Driver->Close();
    // A write cut short by Close is over: the next open starts clean.
    WritePending = false;
    FOwnInput = false;
}

bool TCustomComm32::BeginOwnInput()
{
    if (!IsOpen() || !Driver->CanWaitInput())
        return false;
    Driver->SetOwnerReadsInput(true);
    FOwnInput = true;
    return true;
}

void TCustomComm32::EndOwnInput()
{
    // May be called without a successful BeginOwnInput, or after Close: the driver is then left
    // alone.
    if (FOwnInput && IsOpen())
        Driver->SetOwnerReadsInput(false);
    FOwnInput = false;
}

SerialDriver::InputResult TCustomComm32::WaitInput(int MaxWaitMs)
{
    if (!IsOpen() || !FOwnInput)
        return SerialDriver::InputResult::Failed;
    return Driver->WaitInput(MaxWaitMs);
}

int32_t TCustomComm32::Write(const void *Buffer, int32_t Count)
{
    if (!IsOpen())
        return -1;
    // The end of a background write is learned here, on the next call. If a first write returned 0
    // and then failed, the second call returns -1 without handing its bytes to the driver, and the
    // third is tried normally.
    if (WritePending) {
        switch (Driver->PendingWrite()) {
        case SerialDriver::PendingState::InProgress:
            // The driver queues these bytes behind it, or refuses them.
            break;
        case SerialDriver::PendingState::Succeeded:
            WritePending = false;
            break;
        case SerialDriver::PendingState::Failed:
            // Reported once; the write after this one goes through again.
            WritePending = false;
            return -1;
        }
    }
    int32_t written = 0;
    switch (Driver->Write(Buffer, Count, written)) {
    case SerialDriver::WriteResult::Done:
        return written;
    case SerialDriver::WriteResult::Pending:
        WritePending = true;
        return 0;
    // WritePending stays as it was: if an earlier write is still going, its result is still to be
    // asked for.
    case SerialDriver::WriteResult::Failed:
        break;
    }
    return -1;
}

int32_t TCustomComm32::Read(void *Buffer, int32_t Count)
{
    if (!IsOpen())
        return -1;
    return Driver->Read(Buffer, Count);
}

int32_t TCustomComm32::OutputQueued() const
{
    if (!IsOpen())
        return 0;
    return Driver->QueuedOutput();
}

void TCustomComm32::ProcessEvents(TC32Thread *Sender, uint32_t Events)
{
    // Drops a batch from a watcher that is no longer the current one.
    if (!IsOpen() || Sender != Thread.get())
        return;
    // IsOpen alone would miss a handler that closed and reopened the port.
    const uint64_t generation = OpenGeneration;
    // Taken once for the whole batch, since the call starts the error count anew. OnRxChar and
    // OnError get these values, even if a handler before them has read bytes.
    Driver->ClearCommError(FCommErrors, FComStat);
    // Events that came together run in this order, not in order of arrival: 0x9 runs OnCTS, then
    // OnRxChar.
    static constexpr uint32_t order[] = {EV_BREAK, EV_CTS, EV_DSR, EV_ERR, EV_RING,
                                         EV_RLSD, EV_RXCHAR, EV_RXFLAG, EV_TXEMPTY};
    for (uint32_t bit : order) {
        if (!(Events & bit))
            continue;
        // Each event has its own try, so one handler's exception does not cost the others their
        // turn.
        try {
            DoEvent(bit);
        } catch (const std::exception &e) {
            HandleException(e.what());
        } catch (...) {
            HandleException("unknown exception");
        }
        // A handler that closed (or closed and reopened) the port ends the
        // batch: no handler runs for a port after its Close.
        if (!IsOpen() || OpenGeneration != generation)
            return;
    }
    // Comes after the port's own events, so input announced in the same batch is handled first. It
    // is skipped when one of those handlers closed the port.
    if ((Events & kEvDeviceGone) && OnDeviceLost)
        OnDeviceLost(this);
}

void TCustomComm32::HandleException(const char *what)
{
    qWarning("serial event handler raised: %s", what);
}

void TCustomComm32::DoEvent(uint32_t EventCode)
{
    switch (EventCode) {
    case EV_RXCHAR:
        if (OnRxChar)
            OnRxChar(this, static_cast<int32_t>(FComStat.cbInQue));
        break;
    case EV_RXFLAG:
        if (OnRxFlag)
            OnRxFlag(this);
        break;
    case EV_TXEMPTY:
        if (OnTxEmpty)
            OnTxEmpty(this);
        break;
    case EV_CTS:
        if (OnCTS)
            OnCTS(this);
        break;
    case EV_DSR:
        if (OnDSR)
            OnDSR(this);
        break;
    case EV_RLSD:
        if (OnRLSD)
            OnRLSD(this);
        break;
    case EV_BREAK:
        if (OnBreak)
            OnBreak(this);
        break;
    case EV_ERR:
        if (OnError)
            OnError(this, static_cast<int32_t>(FCommErrors));
        break;
    case EV_RING:
        if (OnRing)
            OnRing(this);
        break;
    default:
        break;
    }
}

void TCustomComm32::DoOpen(int32_t ProviderSubType, int32_t Error)
{
    if (OnOpen)
        OnOpen(this, ProviderSubType, Error);
}

void TCustomComm32::ApplyOptions(TDCB &dcb) const
{
    // Options not chosen are cleared, so none is left over from the device's earlier state.
    // FOptions 0x10 (osNullStrip) sets DCB_fNull and clears the other four flags.
    for (int o = osParityCheck; o <= osNullStrip; ++o) {
        if (FOptions & (1u << o))
            dcb.Flags |= OptionFlagTable[o];
        else
            dcb.Flags &= ~OptionFlagTable[o];
    }
}

void TCustomComm32::ApplyFlowControl(TDCB &dcb) const
{
    // Clears all the flow control fields before setting them, so nothing of the previous choice
    // remains. For fcCTS the result is 0x4 | 2 << 12 | 1 << 4 = 0x2014.
    auto set = [&dcb](bool ctsFlow, uint32_t rts, bool dsrFlow, uint32_t dtr, bool outX, bool inX) {
        uint32_t f = dcb.Flags & ~(DCB_fOutxCtsFlow | DCB_fRtsControl | DCB_fOutxDsrFlow | DCB_fDtrControl |
                                   DCB_fOutX | DCB_fInX);
        if (ctsFlow)
            f |= DCB_fOutxCtsFlow;
        if (dsrFlow)
            f |= DCB_fOutxDsrFlow;
        if (outX)
            f |= DCB_fOutX;
        if (inX)
            f |= DCB_fInX;
        f |= (rts << 12) | (dtr << 4);
        dcb.Flags = f;
    };
    switch (FFlowControl) {
    case fcNone:
        set(false, RTS_CONTROL_TOGGLE, false, DTR_CONTROL_ENABLE, false, false);
        break;
    case fcCTS:
        set(true, RTS_CONTROL_HANDSHAKE, false, DTR_CONTROL_ENABLE, false, false);
        break;
    case fcDTR:
        set(false, RTS_CONTROL_ENABLE, true, DTR_CONTROL_HANDSHAKE, false, false);
        break;
    case fcSoftware:
        set(false, RTS_CONTROL_ENABLE, false, DTR_CONTROL_ENABLE, true, true);
        // Under the other choices dcb keeps the characters it came with.
        dcb.XonChar = FXonChar;
        dcb.XoffChar = FXoffChar;
        break;
    // Leaves dcb untouched, so the flow control read from the driver goes back as it was.
    case fcDefault:
        break;
    }
}

template <typename F>
void TCustomComm32::ApplyIfOpen(F change)
{
    // With the port closed, the setter's stored field is enough: Open applies it.
    if (!IsOpen())
        return;
    // Reads the current state first, so that writing the whole block back changes just the one
    // setting.
    Driver->GetCommState(FCommState);
    change(FCommState);
    Driver->SetCommState(FCommState);
}

void TCustomComm32::SetBaudRate(TBaudRate v)
{
    FBaudRate = v;
    ApplyIfOpen([v](TDCB &d) { d.BaudRate = BaudRateTable[v]; });
}

void TCustomComm32::SetParity(TParity v)
{
    FParity = v;
    ApplyIfOpen([v](TDCB &d) { d.Parity = ParityTable[v]; });
}

void TCustomComm32::SetStopbits(TStopbits v)
{
    FStopbits = v;
    // The table gives the driver's code, not a number of bits: sb10 becomes 0 and sb20 becomes 2.
    ApplyIfOpen([v](TDCB &d) { d.StopBits = StopBitsTable[v]; });
}

void TCustomComm32::SetDatabits(TDatabits v)
{
    FDatabits = v;
    ApplyIfOpen([v](TDCB &d) { d.ByteSize = DataBitsTable[v]; });
}

void TCustomComm32::SetFlowControl(TFlowControl v)
{
    // Must be stored before ApplyIfOpen, because ApplyFlowControl reads the field.
    FFlowControl = v;
    ApplyIfOpen([this](TDCB &d) { ApplyFlowControl(d); });
}

void TCustomComm32::SetXonChar(char v)
{
    FXonChar = v;
    // On an open port the character is set whatever the flow control, while Open itself applies it
    // just for fcSoftware.
    ApplyIfOpen([v](TDCB &d) { d.XonChar = v; });
}

void TCustomComm32::SetXoffChar(char v)
{
    FXoffChar = v;
    ApplyIfOpen([v](TDCB &d) { d.XoffChar = v; });
}

void TCustomComm32::SetOptions(TComm32Options v)
{
    // Replaces the whole set, and must come first because ApplyOptions reads it.
    FOptions = v;
    ApplyIfOpen([this](TDCB &d) { ApplyOptions(d); });
}
