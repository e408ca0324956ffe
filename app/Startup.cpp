// The program's start: the language of the program's and Qt's texts, the four windows created in
// their order, and the main window shown.
#include "app/Startup.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "link/Unit2.h"
#include "ranking/Unit4.h"

#include <QCoreApplication>
#include <QLocale>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>

bool InstallQtJapanese()
{
    // Parented to the application because installTranslator takes no ownership: the translator
    // must outlive this call for its texts to stay in use.
    auto *t = new QTranslator(QCoreApplication::instance());
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The load is tried first, so a translator that failed to load is never installed and can be
    // deleted at once.
    if (!t->load(QStringLiteral("qtbase_ja"), dir) || !QCoreApplication::installTranslator(t)) {
        qWarning("Qt's Japanese texts (qtbase_ja) are missing from %s", qPrintable(dir));
        delete t;
        return false;
    }
    return true;
}

TLanguage LanguageOf(const AnsiString &stored, const QLocale &system)
{
    if (stored == "en")
        return TLanguage::English;
    // With "auto", a ja_JP system gives Japanese and a fr_FR one English.
    if (stored == "auto")
        return system.language() == QLocale::Japanese ? TLanguage::Japanese : TLanguage::English;
    return TLanguage::Japanese;
}

bool InstallLanguage(TLanguage language)
{
    if (language == TLanguage::Japanese)
        return InstallQtJapanese();
    auto *t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QStringLiteral(":/i18n/pelnor_en.qm")) || !QCoreApplication::installTranslator(t)) {
        qWarning("the program's English texts are missing");
        delete t;
        return false;
    }
    return true;
}

void CreateForms()
{
    // The global is still null while this constructor runs, so code reached from it, LoadConfig
    // included, cannot go through MenuForm or MenuFormConfig().
    MenuForm = new TMenuForm;
    UploadForm = new TUploadForm;
    SetupForm = new TSetupForm;
    CommentForm = new TCommentForm;
}

void ShowMainWindow()
{
    // With 1920x1040 available at (0, 0), the centre (959, 519) less half of 180x120 puts the
    // corner at (869, 459).
    if (QScreen *s = QGuiApplication::primaryScreen())
        MenuForm->move(s->availableGeometry().center() - QPoint(MenuForm->width() / 2, MenuForm->height() / 2));
    MenuForm->show();
}
