#include "app/Startup.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "link/Unit2.h"
#include "ranking/Unit4.h"

#include <QGuiApplication>
#include <QScreen>

void CreateForms()
{
    MenuForm = new TMenuForm;
    UploadForm = new TUploadForm;
    SetupForm = new TSetupForm;
    CommentForm = new TCommentForm;
}

void ShowMainWindow()
{
    if (QScreen *s = QGuiApplication::primaryScreen())
        MenuForm->move(s->availableGeometry().center() - QPoint(MenuForm->width() / 2, MenuForm->height() / 2));
    MenuForm->show();
}

void DestroyForms()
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
