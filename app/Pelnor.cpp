// Program start: the application's title, the four windows in their order
// (the main window first, which loads the settings), then the message loop.
#include "app/ProgramIcon.h"
#include "app/Startup.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ランキング登録"));
    // Lets the desktop match the windows to the installed menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.orvik.Pelnor"));
    QApplication::setWindowIcon(ProgramIcon());
    InstallQtJapanese();
    CreateForms();
    ShowMainWindow();
    return app.exec();
}
