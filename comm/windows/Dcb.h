/*
 * Converts line settings both ways between TDCB, which packs its switches into one Flags word, and
 * the Win32 DCB, which gives each switch its own bit-field. The driver passes settings through
 * Win32DcbOf on their way to SetCommState, and reads a port's state back through TDcbOf when it
 * opens the port or reports its configuration. Neither function keeps state or checks values, so a
 * field handled in one direction needs its counterpart in the other.
 */
#pragma once
// The component's line settings and Windows' own device control block,
// field for field. Include it after comm/SerialDriver.h and windows.h.

inline DCB Win32DcbOf(const TDCB &d)
{
    DCB w {};
    w.DCBlength = sizeof w;
    w.BaudRate = d.BaudRate;
    // Windows takes nothing but binary mode.
    w.fBinary = TRUE;
    // The switches are one bit wide, so each masked flag is compared with 0 first: a mask result
    // of binary 10, assigned directly, would be stored as 0.
    w.fParity = (d.Flags & DCB_fParity) != 0;
    w.fOutxCtsFlow = (d.Flags & DCB_fOutxCtsFlow) != 0;
    w.fOutxDsrFlow = (d.Flags & DCB_fOutxDsrFlow) != 0;
    w.fDtrControl = DtrControlOf(d);
    w.fDsrSensitivity = (d.Flags & DCB_fDsrSensitivity) != 0;
    w.fTXContinueOnXoff = (d.Flags & DCB_fTXContinueOnXoff) != 0;
    w.fOutX = (d.Flags & DCB_fOutX) != 0;
    w.fInX = (d.Flags & DCB_fInX) != 0;
    w.fErrorChar = (d.Flags & DCB_fErrorChar) != 0;
    w.fNull = (d.Flags & DCB_fNull) != 0;
    w.fRtsControl = RtsControlOf(d);
    w.fAbortOnError = (d.Flags & DCB_fAbortOnError) != 0;
    w.XonLim = d.XonLim;
    w.XoffLim = d.XoffLim;
    w.ByteSize = d.ByteSize;
    w.Parity = d.Parity;
    w.StopBits = d.StopBits;
    w.XonChar = d.XonChar;
    w.XoffChar = d.XoffChar;
    w.ErrorChar = d.ErrorChar;
    w.EofChar = d.EofChar;
    w.EvtChar = d.EvtChar;
    return w;
}

inline TDCB TDcbOf(const DCB &w)
{
    TDCB d;
    d.BaudRate = w.BaudRate;
    // DTR and RTS control hold two-bit modes, so they are shifted into place: RTS_CONTROL_TOGGLE,
    // 3, becomes 0x3000.
    d.Flags = (w.fBinary ? DCB_fBinary : 0) | (w.fParity ? DCB_fParity : 0) |
              (w.fOutxCtsFlow ? DCB_fOutxCtsFlow : 0) | (w.fOutxDsrFlow ? DCB_fOutxDsrFlow : 0) |
              (static_cast<uint32_t>(w.fDtrControl) << 4) | (w.fDsrSensitivity ? DCB_fDsrSensitivity : 0) |
              (w.fTXContinueOnXoff ? DCB_fTXContinueOnXoff : 0) | (w.fOutX ? DCB_fOutX : 0) |
              (w.fInX ? DCB_fInX : 0) | (w.fErrorChar ? DCB_fErrorChar : 0) | (w.fNull ? DCB_fNull : 0) |
              (static_cast<uint32_t>(w.fRtsControl) << 12) | (w.fAbortOnError ? DCB_fAbortOnError : 0);
    d.XonLim = w.XonLim;
    d.XoffLim = w.XoffLim;
    d.ByteSize = w.ByteSize;
    d.Parity = w.Parity;
    d.StopBits = w.StopBits;
    d.XonChar = w.XonChar;
    d.XoffChar = w.XoffChar;
    d.ErrorChar = w.ErrorChar;
    d.EofChar = w.EofChar;
    d.EvtChar = w.EvtChar;
    return d;
}
