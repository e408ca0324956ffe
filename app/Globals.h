#pragma once
// What the layers below the main window know of the program's windows,
// without their widgets: the settings record, the four windows by name, and
// the main window's settings and window through two accessors.
#include "platform/text/AnsiString.h"

class QWidget;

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
    // The windows' language from the next start: "ja", "en" or "auto" (the
    // system's); empty when never chosen, which means Japanese.
    AnsiString Language;
};

// The four windows of the program, one instance each, created at start-up in
// this order and alive until the program ends.
class TMenuForm;
class TUploadForm;
class TSetupForm;
class TCommentForm;

extern TMenuForm *MenuForm;
extern TUploadForm *UploadForm;
extern TSetupForm *SetupForm;
extern TCommentForm *CommentForm;

// MenuForm->Config, the one instance of the settings.
TConfig &MenuFormConfig();
// MenuForm as the window that dialogs are placed over.
QWidget *MenuFormWindow();
