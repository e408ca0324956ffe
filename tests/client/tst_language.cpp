// The windows' language: what a stored choice means under each system
// locale, what the settings dialog stores, and that the choice gives every
// window its texts in that language (a few of each), Qt's own included.
#include "DestroyForms.h"
#include "ProgramFolder.h"
#include "app/Startup.h"
#include "link/LinkTexts.h"
#include "platform/store/TestHooks.h"
#include "platform/text/Sjis.h"
#include "platform/ui/SpeedButton.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

using Bytes = QByteArray;

// Each test gets an empty temporary folder that serves as both the program's folder and the user's
// configuration folder, so the INI file a test writes is the one the program's code works with.
// One test asks LanguageOf() directly. The dialog test writes an INI, presses the settings
// dialog's save through SetupForm and reads the file back. The window test writes an INI, installs
// the language it asks for, and only then creates the forms whose texts it compares. The forms and
// the translators belong to the whole process, so cleanup() must remove them before the next row.
class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void languageOfTheSetting_data();
    void languageOfTheSetting();
    void dialogStoresTheChoice_data();
    void dialogStoresTheChoice();
    void windowsSpeakTheChosenLanguage_data();
    void windowsSpeakTheChosenLanguage();

private:
    // Built from dir_ at each call, so it follows the folder of the current row. The base name
    // matches the executable path set in init().
    QString ini() const { return dir_->filePath("pelnor.INI"); }
    void put(const Bytes &content);
    Bytes get() const;
    // Held by pointer so that init() can replace it. The assignment deletes the previous folder
    // with its files.
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestLanguage::init()
{
    // Qt Test calls init() before each data row, not just once for each test, so no row sees an
    // INI file left by another.
    dir_ = std::make_unique<QTemporaryDir>();
    SetExecutablePathForTesting(dir_->filePath("pelnor"));
    QVERIFY(MakeProgramUsersFolder(dir_->path()));
    SetUserConfigDirForTesting(dir_->path());
}

void TestLanguage::cleanup()
{
    // The forms go first. Deleting a QTranslator also removes it from the application, and Qt then
    // tells the windows that still exist that the language has changed. The search finds only
    // translators that have the application object as an ancestor.
    DestroyForms();
    // Back to no translation at all: the source texts.
    qDeleteAll(QCoreApplication::instance()->findChildren<QTranslator *>());
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
}

// Replaces the whole file, and without the Text flag the CR LF pairs go out as written. The file
// is flushed and closed on return, before the caller creates any form. A failed QVERIFY leaves
// only this helper: the test is marked failed, but its caller runs on.
void TestLanguage::put(const Bytes &content)
{
    QFile f(ini());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A file that cannot be opened gives empty bytes. The "no Language key" check alone would accept
// that, but the count of line ends after it would not.
Bytes TestLanguage::get() const
{
    QFile f(ini());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : Bytes();
}

// The locale matters only for "auto": ja_JP then gives Japanese, while en_US, de_DE and even C
// give English. A missing value, an unknown word and "EN" in capitals are not English, whatever
// the system.
void TestLanguage::languageOfTheSetting_data()
{
    QTest::addColumn<Bytes>("stored");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("english");
    QTest::newRow("never chosen, English system") << Bytes() << "en_US" << false;
    QTest::newRow("Japanese, English system") << Bytes("ja") << "en_GB" << false;
    QTest::newRow("English, Japanese system") << Bytes("en") << "ja_JP" << true;
    QTest::newRow("automatic, Japanese system") << Bytes("auto") << "ja_JP" << false;
    QTest::newRow("automatic, English system") << Bytes("auto") << "en_US" << true;
    QTest::newRow("automatic, German system") << Bytes("auto") << "de_DE" << true;
    QTest::newRow("automatic, C locale") << Bytes("auto") << "C" << true;
    QTest::newRow("unknown word, English system") << Bytes("fr") << "en_US" << false;
    QTest::newRow("case differs") << Bytes("EN") << "en_US" << false;
}

void TestLanguage::languageOfTheSetting()
{
    QFETCH(Bytes, stored);
    QFETCH(QString, locale);
    QFETCH(bool, english);
    QCOMPARE(LanguageOf(stored, QLocale(locale)) == TLanguage::English, english);
}

void TestLanguage::dialogStoresTheChoice_data()
{
    QTest::addColumn<Bytes>("before");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<Bytes>("stored"); // empty: no Language key at all
    // This file has no Language key. Saving with Japanese left checked must not add one, but a
    // file that already names a language gets "ja" written out.
    const Bytes never = "[Pelnor]\r\nName=Taro\r\n";
    QTest::newRow("never named, Japanese left") << never << "JapaneseRadio" << Bytes();
    QTest::newRow("never named, English") << never << "EnglishRadio" << Bytes("Language=en\r\n");
    QTest::newRow("never named, automatic") << never << "AutoLanguageRadio" << Bytes("Language=auto\r\n");
    QTest::newRow("English, back to Japanese") << Bytes("[Pelnor]\r\nLanguage=en\r\n") << "JapaneseRadio"
                                               << Bytes("Language=ja\r\n");
}

void TestLanguage::dialogStoresTheChoice()
{
    QFETCH(Bytes, before);
    QFETCH(QString, choice);
    QFETCH(Bytes, stored);
    put(before);
    CreateForms();
    SetupForm->PortCandidates.clear();
    QStringList warnings;
    // Collects the warnings in a list instead of showing them, so the test can require that saving
    // raised none.
    SetupForm->ShowWarning = [&warnings](const QString &text) { warnings << text; };
    SetupForm->FormShow();
    // What was stored shows checked.
    QVERIFY((before.contains("Language=en") ? SetupForm->EnglishRadio : SetupForm->JapaneseRadio)->isChecked());
    // A name other than the two compared here selects the Japanese button, so a row for another
    // button needs its own case.
    QRadioButton *radio = choice == "EnglishRadio"    ? SetupForm->EnglishRadio
                          : choice == "AutoLanguageRadio" ? SetupForm->AutoLanguageRadio
                                                          : SetupForm->JapaneseRadio;
    radio->setChecked(true);
    SetupForm->SaveOkBtnClick();
    QCOMPARE(warnings, QStringList());
    const Bytes file = get();
    // The seven line ends are the section header and six keys, so an extra key of another name
    // fails too.
    if (stored.isEmpty()) {
        QVERIFY2(!file.contains("Language"), file.constData());
        // The six keys of the original program, nothing more.
        QCOMPARE(file.count("\r\n"), 7);
    } else {
        QVERIFY2(file.contains(stored), file.constData());
    }
}

// Where a language is fixed or was never chosen, the locale points to the other one, so a result
// taken from the system would fail.
void TestLanguage::windowsSpeakTheChosenLanguage_data()
{
    QTest::addColumn<Bytes>("content");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("english");
    QTest::newRow("never chosen") << Bytes("[Pelnor]\r\n") << "en_US" << false;
    QTest::newRow("Japanese") << Bytes("[Pelnor]\r\nLanguage=ja\r\n") << "de_DE" << false;
    QTest::newRow("English") << Bytes("[Pelnor]\r\nLanguage=en\r\n") << "ja_JP" << true;
    QTest::newRow("automatic, English system") << Bytes("[Pelnor]\r\nLanguage=auto\r\n") << "en_US" << true;
}

void TestLanguage::windowsSpeakTheChosenLanguage()
{
    QFETCH(Bytes, content);
    QFETCH(QString, locale);
    QFETCH(bool, english);
    put(content);
    // Must come before CreateForms(), so that the forms are built with the translation in place.
    // StoredLanguage() is static and needs no form.
    QVERIFY(InstallLanguage(LanguageOf(TMenuForm::StoredLanguage(), QLocale(locale))));
    CreateForms();
    // Never shown. It exists for its Yes button, whose text comes from Qt's own translation and
    // not the program's.
    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    // Four different counts, so that two numbers swapped in the sentence would show.
    TUploadTally tally;
    tally.Registered = 1;
    tally.Failed = 2;
    tally.Unknown = 3;
    tally.Declined = 4;
    const struct {
        const char *where;
        QString shown;
        QString japanese;
        QString inEnglish;
    } texts[] = {
        {"main window caption", MenuForm->CapLabel->text(), "ランキング登録", "Ranking Entry"},
        {"main window upload button", MenuForm->UpBtn->text(), "アップロード", "Upload"},
        {"settings title", SetupForm->windowTitle(), "ランキング登録の設定", "Ranking Entry Settings"},
        {"settings save button", SetupForm->SaveOkBtn->text(), "保存", "Save"},
        {"settings INI choice", SetupForm->SaveToIniCheck->text(), "レジストリ嫌い、INI ファイルに保存して！",
         "No registry for me: use an INI file!"},
        // The language box reads the same in either language.
        {"settings language box", SetupForm->LanguageGroup->title(), "　表示言語 / Language　",
         "　表示言語 / Language　"},
        {"upload window title", UploadForm->windowTitle(), "アップロード", "Upload"},
        {"upload status", SjisToQString(LinkText::NotConnected()), "未接続", "Not connected"},
        {"upload log line", SjisToQString(LinkText::NotOpened("/dev/ttyUSB0", 2)),
         "/dev/ttyUSB0 を開けませんでした。 (Error: 2)", "Could not open /dev/ttyUSB0. (Error: 2)"},
        {"upload tally", SjisToQString(TallyText(tally)),
         "ランキング登録の結果: 成功 1 件、失敗 2 件、結果不明 3 件、登録しなかったもの 4 件",
         "Ranking results: 1 registered, 2 failed, 3 unknown, 4 not sent"},
        {"confirmation title", CommentForm->windowTitle(), "アップロードの確認", "Confirm Upload"},
        {"confirmation send button", CommentForm->UploadBtn->text(), "アップロードする", "Upload"},
        {"Qt's own button", box.button(QMessageBox::Yes)->text(), "はい(&Y)", "&Yes"},
    };
    // Stops at the first text that differs and names its place and what was shown.
    for (const auto &t : texts)
        QVERIFY2(t.shown == (english ? t.inEnglish : t.japanese), qPrintable(QString("%1: %2").arg(t.where, t.shown)));
}

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
