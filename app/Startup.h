#pragma once
#include "platform/text/AnsiString.h"

class QLocale;

// Loads Qt's own Japanese texts (the buttons and boxes Qt draws itself), for
// Japanese windows whatever the locale; false when they are not installed.
bool InstallQtJapanese();

// The languages the windows speak.
enum class TLanguage { Japanese, English };
// The language a stored choice means: "en" English; "auto" English for a
// system locale that is not Japanese; anything else, and no choice, Japanese.
TLanguage LanguageOf(const AnsiString &stored, const QLocale &system);
// Loads the program's texts in language and Qt's own to match: for Japanese
// qtbase_ja (the source texts are Japanese already), for English the
// program's English translation and Qt's defaults. False when a file is
// missing. Called once, before the windows are made.
bool InstallLanguage(TLanguage language);
// Creates MenuForm, UploadForm, SetupForm and CommentForm in this order; the
// settings are loaded while MenuForm is created, before the others exist.
void CreateForms();
// Shows the main window centred on the screen.
void ShowMainWindow();
