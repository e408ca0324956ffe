#pragma once
// Destroys the four windows that CreateForms (app/Startup.h) made, in
// reverse order, so that a test can create them again; the program itself
// leaves them to the end of the process.
#include "app/Globals.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "link/Unit2.h"
#include "ranking/Unit4.h"

inline void DestroyForms()
{
    delete CommentForm;
    CommentForm = nullptr;
    delete SetupForm;
    SetupForm = nullptr;
    delete UploadForm;
    UploadForm = nullptr;
    delete MenuForm;
    MenuForm = nullptr;
}
