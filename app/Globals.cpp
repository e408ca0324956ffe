#include "app/Globals.h"

TMenuForm *MenuForm = nullptr;
TUploadForm *UploadForm = nullptr;
TSetupForm *SetupForm = nullptr;
TCommentForm *CommentForm = nullptr;
