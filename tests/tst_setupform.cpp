// The settings dialog: the port probe, filling from the settings, and
// "保存" against "キャンセル".
#include "PtyPair.h"
#include "app/Globals.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "platform/Paths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/file.h>

using Bytes = QByteArray;

// Drives the dialog against pseudo-terminals and a settings file in a temporary directory, so the
// outcome does not hang on the machine's own serial ports. init writes the file and then creates
// the forms, the dialog tests work on the global SetupForm and MenuForm->Config, and cleanup
// destroys the forms again. A save is checked on two sides, the configuration in memory and the
// bytes of the file. Tests that call ShowModal queue their input first, because the call blocks
// until the dialog ends.
class TestSetupForm : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init and cleanup around every test function, and around each data row, so no
    // test sees another's settings.
    void init();
    void cleanup();
    void probeListsOpenableDevicesInOrder();
    void probeSkipsBusyAndMissing();
    void showFillsFromSettings();
    void storedPortInOtherCaseIsSelected();
    void absentStoredPortIsNotSelectedAndSavesEmpty();
    void saveCopiesAndWritesAllKeys();
    void saveKeepsBytesOfUneditedFields_data();
    void saveKeepsBytesOfUneditedFields();
    void cancelChangesNothing();
    void closeBoxIsCancel();

private:
    Bytes ini() const;
    QString iniPath() const { return dir_->filePath("pelnor.INI"); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestSetupForm::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    SetExecutablePathForTesting(dir_->filePath("pelnor"));
    SetUserConfigDirForTesting(dir_->path());
    QFile f(iniPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Pelnor]\r\nName=Taro\r\nEMail=t@example.org\r\nComment=\x83\x65\x83\x58\x83\x67\r\n"
            "LowSpeed=1\r\nAutoClose=0\r\n");
    // Flushes QFile's buffer, so the whole file is on disk before CreateForms.
    f.close();
    CreateForms();
    // With no candidates, the stored port alone can fill the list; tests that need more set their
    // own.
    SetupForm->PortCandidates.clear();
}

void TestSetupForm::cleanup()
{
    // The forms go while the paths still point into dir_. The directory itself lasts until the
    // next init replaces it.
    DestroyForms();
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
}

Bytes TestSetupForm::ini() const
{
    QFile f(iniPath());
    // A file that cannot be opened reads as empty. Without QIODevice::Text the CR LF pairs stay as
    // stored, which the byte comparisons rely on.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : Bytes();
}

void TestSetupForm::probeListsOpenableDevicesInOrder()
{
    PtyPair a, b, stored;
    QVERIFY(a.ok() && b.ok() && stored.ok());
    // Missing devices sit before and between the real ones, so the result shows that gaps are
    // dropped and the order is kept, with the stored port last.
    const QList<Bytes> candidates{"/dev/pelnor-missing0", a.slave(), "/dev/pelnor-missing1", b.slave()};
    QCOMPARE(ProbePorts(candidates, stored.slave()), (QList<Bytes>{a.slave(), b.slave(), stored.slave()}));
    // A stored port that is already a candidate is listed once.
    QCOMPARE(ProbePorts(candidates, b.slave()), (QList<Bytes>{a.slave(), b.slave()}));
    QCOMPARE(ProbePorts({}, ""), QList<Bytes>{});
}

void TestSetupForm::probeSkipsBusyAndMissing()
{
    PtyPair busy, free;
    QVERIFY(busy.ok() && free.ok());
    int holder = ::open(busy.slave().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(holder >= 0);
    // flock belongs to the open file description, so this lock also shuts out a second open made
    // by the same process.
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    QCOMPARE(ProbePorts({busy.slave(), free.slave()}, "/dev/pelnor-missing"), QList<Bytes>{free.slave()});
    QCOMPARE(ProbePorts({free.slave()}, busy.slave()), QList<Bytes>{free.slave()});
    ::close(holder);
    // Closing the holder dropped its lock, so the same call as before now lists the port too.
    QCOMPARE(ProbePorts({free.slave()}, busy.slave()), (QList<Bytes>{free.slave(), busy.slave()}));
}

void TestSetupForm::showFillsFromSettings()
{
    PtyPair port;
    QVERIFY(port.ok());
    MenuForm->Config.COMPort = port.slave();
    SetupForm->FormShow();
    QCOMPARE(SetupForm->NameEdit->text(), QString("Taro"));
    QCOMPARE(SetupForm->MailEdit->text(), QString("t@example.org"));
    QCOMPARE(SetupForm->CommentEdit->text(), QString("テスト"));
    QVERIFY(SetupForm->LowSpeedCheck->isChecked());
    QVERIFY(!SetupForm->AutoCloseCheck->isChecked());
    QVERIFY(SetupForm->SaveToIniCheck->isChecked());
    QCOMPARE(SetupForm->PortComboBox->count(), 1);
    QCOMPARE(SetupForm->PortComboBox->currentText(), QString::fromLatin1(port.slave()));
}

void TestSetupForm::storedPortInOtherCaseIsSelected()
{
    PtyPair a, b;
    QVERIFY(a.ok() && b.ok());
    SetupForm->PortCandidates = {a.slave(), b.slave()};
    // For example /dev/pts/5 becomes /DEV/PTS/5. The list must still hold two entries, with the
    // lower-case one selected.
    MenuForm->Config.COMPort = b.slave().toUpper();
    SetupForm->FormShow();
    QCOMPARE(SetupForm->PortComboBox->count(), 2);
    QCOMPARE(SetupForm->PortComboBox->currentIndex(), 1);
}

void TestSetupForm::absentStoredPortIsNotSelectedAndSavesEmpty()
{
    PtyPair a;
    QVERIFY(a.ok());
    SetupForm->PortCandidates = {a.slave()};
    MenuForm->Config.COMPort = "/dev/pelnor-unplugged";
    SetupForm->FormShow();
    QCOMPARE(SetupForm->PortComboBox->count(), 1);
    QCOMPARE(SetupForm->PortComboBox->currentIndex(), -1);
    SetupForm->SaveOkBtnClick();
    QCOMPARE(MenuForm->Config.COMPort, Bytes());
    // The leading CR LF ties the match to a whole line, so the key must be there with an empty
    // value.
    QVERIFY(ini().contains("\r\nCOMPort=\r\n"));
}

void TestSetupForm::saveCopiesAndWritesAllKeys()
{
    PtyPair port;
    QVERIFY(port.ok());
    SetupForm->PortCandidates = {port.slave()};
    // Runs inside ShowModal's event loop; queued after that call, it would never get to click.
    QTimer::singleShot(0, SetupForm, [port = port.slave()] {
        SetupForm->NameEdit->setText(QStringLiteral("花子"));
        SetupForm->CommentEdit->clear();
        SetupForm->PortComboBox->setCurrentIndex(0);
        SetupForm->AutoCloseCheck->setChecked(true);
        SetupForm->LowSpeedCheck->setChecked(false);
        QTest::mouseClick(SetupForm->SaveOkBtn, Qt::LeftButton);
    });
    QCOMPARE(SetupForm->ShowModal(), int(mrOk));
    const TConfig &c = MenuForm->Config;
    // The Shift-JIS bytes of 花子: the edit's Unicode text is encoded again on saving.
    QCOMPARE(c.Name, Bytes("\x89\xd4\x8e\x71"));
    QCOMPARE(c.Comment, Bytes());
    QCOMPARE(c.COMPort, port.slave());
    QVERIFY(c.AutoClose);
    QVERIFY(!c.LowSpeed);
    // Keys already in the file keep their places, and COMPort, which init did not write, comes
    // last.
    QCOMPARE(ini(), "[Pelnor]\r\nName=\x89\xd4\x8e\x71\r\nEMail=t@example.org\r\nComment=\r\nLowSpeed=0\r\n"
                    "AutoClose=1\r\nCOMPort=" + port.slave() + "\r\n");
}

void TestSetupForm::saveKeepsBytesOfUneditedFields_data()
{
    QTest::addColumn<QString>("typedName"); // null: the field is left alone
    QTest::addColumn<Bytes>("name");
    QTest::addColumn<Bytes>("mail");
    QTest::addColumn<Bytes>("comment");
    // Stored: Name \xA0Taro, EMail a\x80@x, Comment \xFD\xFE\xFF, bytes that
    // Windows' code page takes and glibc's refuses.
    QTest::newRow("nothing edited")
        << QString() << Bytes("\xA0Taro") << Bytes("a\x80@x") << Bytes("\xFD\xFE\xFF");
    QTest::newRow("name edited") << QString("Jiro") << Bytes("Jiro") << Bytes("a\x80@x") << Bytes("\xFD\xFE\xFF");
}

void TestSetupForm::saveKeepsBytesOfUneditedFields()
{
    QFETCH(QString, typedName);
    QFETCH(Bytes, name);
    QFETCH(Bytes, mail);
    QFETCH(Bytes, comment);
    TConfig &c = MenuForm->Config;
    // Set in memory, past the file, so the dialog is filled from these bytes when shown.
    c.Name = "\xA0Taro";
    c.EMail = "a\x80@x";
    c.Comment = "\xFD\xFE\xFF";
    QTimer::singleShot(0, SetupForm, [typedName] {
        // A null QString means no edit at all, whereas an empty one would clear the field.
        if (!typedName.isNull())
            SetupForm->NameEdit->setText(typedName);
        // Changes a setting in both rows, so even "nothing edited" saves a real difference beside
        // the untouched text.
        SetupForm->LowSpeedCheck->setChecked(false);
        QTest::mouseClick(SetupForm->SaveOkBtn, Qt::LeftButton);
    });
    QCOMPARE(SetupForm->ShowModal(), int(mrOk));
    QCOMPARE(c.Name, name);
    QCOMPARE(c.EMail, mail);
    QCOMPARE(c.Comment, comment);
    QVERIFY(ini().startsWith("[Pelnor]\r\nName=" + name + "\r\nEMail=" + mail + "\r\nComment=" + comment + "\r\n"));
}

void TestSetupForm::cancelChangesNothing()
{
    const Bytes before = ini();
    QTimer::singleShot(0, SetupForm, [] {
        SetupForm->NameEdit->setText("Someone else");
        SetupForm->SaveToIniCheck->setChecked(false);
        QTest::mouseClick(SetupForm->CancelBtn, Qt::LeftButton);
    });
    QCOMPARE(SetupForm->ShowModal(), int(mrCancel));
    QCOMPARE(MenuForm->Config.Name, Bytes("Taro"));
    QVERIFY(MenuForm->Config.SaveToIni);
    QCOMPARE(ini(), before);
    // init points the user configuration directory at dir_ too, so a file written there would show
    // up here.
    QVERIFY(!QFile::exists(dir_->filePath("Orvik.ini")));
    // The next showing shows the stored values again.
    SetupForm->FormShow();
    QCOMPARE(SetupForm->NameEdit->text(), QString("Taro"));
    QVERIFY(SetupForm->SaveToIniCheck->isChecked());
}

void TestSetupForm::closeBoxIsCancel()
{
    QTimer::singleShot(0, SetupForm, [] {
        SetupForm->NameEdit->setText("x");
        // Closes the window without touching either button; ShowModal must still return, with
        // mrCancel.
        SetupForm->close();
    });
    QCOMPARE(SetupForm->ShowModal(), int(mrCancel));
    QCOMPARE(MenuForm->Config.Name, Bytes("Taro"));
}

QTEST_MAIN(TestSetupForm)
#include "tst_setupform.moc"
