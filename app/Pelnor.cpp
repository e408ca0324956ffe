// Program start: the language (from the settings), the application's title
// in it, the four windows in their order (the main window first, which loads
// the settings), then the message loop.
#include "app/ProgramIcon.h"
#include "app/Startup.h"
#include "app/Unit1.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Lets the desktop match the windows to the installed menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.orvik.Pelnor"));
    QApplication::setWindowIcon(ProgramIcon());
    InstallLanguage(LanguageOf(TMenuForm::StoredLanguage(), QLocale::system()));
    QCoreApplication::setApplicationName(QCoreApplication::translate("TMenuForm", "ランキング登録"));
    CreateForms();
    ShowMainWindow();
    return app.exec();
}
