#pragma once
// Loads Qt's own Japanese texts (the buttons and boxes Qt draws itself), as
// the program speaks Japanese whatever the locale; false when they are not
// installed.
bool InstallQtJapanese();
// Creates MenuForm, UploadForm, SetupForm and CommentForm in this order; the
// settings are loaded while MenuForm is created, before the others exist.
void CreateForms();
// Shows the main window centred on the screen.
void ShowMainWindow();
