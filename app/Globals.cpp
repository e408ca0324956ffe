// The four windows' pointers, and what the layers below the main window
// reach of it through Globals.h.
#include "app/Globals.h"
#include "app/Unit1.h"

TMenuForm *MenuForm = nullptr;
TUploadForm *UploadForm = nullptr;
TSetupForm *SetupForm = nullptr;
TCommentForm *CommentForm = nullptr;

TConfig &MenuFormConfig() { return MenuForm->Config; }

QWidget *MenuFormWindow() { return MenuForm; }
