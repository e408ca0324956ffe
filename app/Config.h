#pragma once
#include "platform/AnsiString.h"

// The program's settings. Strings are Shift-JIS as the user typed them.
struct TConfig {
    AnsiString Name;
    AnsiString EMail;
    AnsiString Comment;   // put into the confirmation dialog at each showing
    AnsiString COMPort;   // device path of the serial port; empty when none was chosen
    bool LowSpeed = false; // 9600 bps instead of 38400
    bool AutoClose = false; // close the upload window after a sequence that succeeded
    bool SaveToIni = false; // INI file beside the program, else the per-user store
    // Optional "host" or "host:port" of a self-hosted ranking server; empty
    // for the program's own address.
    AnsiString RankingServer;
};
