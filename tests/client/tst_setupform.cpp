// The settings dialog: the port probe, filling from the settings, "保存"
// against "キャンセル", and how the group frames and the port box look.
#include "PtyPair.h"
#include "ProgramFolder.h"
#include "app/Globals.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "comm/SerialDevice.h"
#include "platform/store/IniFile.h"
#include "platform/store/Paths.h"
#include "platform/text/ShiftJis.h"
#include "platform/ui/StdCtrls.h"
#include "platform/store/TestHooks.h"
#include "comm/TestHooks.h"
#include "PortProbe.h"
#include "DestroyForms.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>

using Bytes = QByteArray;

class TestSetupForm : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void probeListsOpenableDevicesInOrder();
    void probeSkipsBusyAndMissing();
    void showFillsFromSettings();
    void storedPortInOtherCaseIsSelected();
    void absentOrBusyStoredPortIsKept_data();
    void absentOrBusyStoredPortIsKept();
    void markedPortAloneInTheListIsStoredBare_data();
    void markedPortAloneInTheListIsStoredBare();
    void saveCopiesAndWritesAllKeys();
    void saveKeepsBytesOfUneditedFields_data();
    void saveKeepsBytesOfUneditedFields();
    void cancelChangesNothing();
    void closeBoxIsCancel();
    void groupFrameHoldsItsControls_data();
    void groupFrameHoldsItsControls();
    void elidePath_data();
    void elidePath();
    void longPortPathKeepsItsEndVisible();
    void byIdNamesAreListedAsTheyAre();
    void japaneseNamesAreListedAsTheFilesAreNamed();
    void nonSerialPortIsAskedAbout_data();
    void nonSerialPortIsAskedAbout();
    void iniChoiceWhereTheFolderTakesNoFile_data();
    void iniChoiceWhereTheFolderTakesNoFile();
    void saveFailureIsToldInJapanese_data();
    void saveFailureIsToldInJapanese();
    void typedPortIsKept_data();
    void typedPortIsKept();
    void rankingServerField_data();
    void rankingServerField();
    void unencodableCharactersAreNamed_data();
    void unencodableCharactersAreNamed();
    void untickingTheIniChoice_data();
    void untickingTheIniChoice();
    void storeFailureLeavesTheIniInPlace();
    void longValuesKeepTheirBytes_data();
    void longValuesKeepTheirBytes();
    void mailWithBlanksIsWarnedOf_data();
    void mailWithBlanksIsWarnedOf();
    void originalRowsKeepTheirPlaces_data();
    void originalRowsKeepTheirPlaces();
    void additionsGoBelowTheOriginalRows_data();
    void additionsGoBelowTheOriginalRows();
    void iniChoiceInAFolderNotTheUsersOwn_data();
    void iniChoiceInAFolderNotTheUsersOwn();
    void iniThatCannotBeRenamed_data();
    void iniThatCannotBeRenamed();

private:
    Bytes ini() const;
    QString iniPath() const { return dir_->filePath("pelnor.INI"); }
    QString byIdDir() const { return dir_->filePath("adapters"); }
    // Presses the button captioned button in the next message box shown
    // while the test runs; its text goes to boxes_.
    void AnswerBoxesWith(const QString &button);
    // The dialog's control of that member name, or null.
    static QWidget *control(const QString &name);
    std::unique_ptr<QTemporaryDir> dir_;
    QStringList warnings_;
    QStringList boxes_;
    QTimer answerer_;
};

void TestSetupForm::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    SetExecutablePathForTesting(dir_->filePath("pelnor"));
    QVERIFY(MakeProgramUsersFolder(dir_->path()));
    SetUserConfigDirForTesting(dir_->path());
    QFile f(iniPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Pelnor]\r\nName=Taro\r\nEMail=t@example.org\r\nComment=\x83\x65\x83\x58\x83\x67\r\n"
            "LowSpeed=1\r\nAutoClose=0\r\n");
    f.close();
    QVERIFY(QDir().mkpath(byIdDir()));
    SetSerialByIdDirForTesting(byIdDir());
    CreateForms();
    SetupForm->PortCandidates.clear();
    warnings_.clear();
    boxes_.clear();
    answerer_.disconnect();
    answerer_.stop();
    SetupForm->ShowWarning = [this](const QString &text) { warnings_ << text; };
}

void TestSetupForm::cleanup()
{
    answerer_.stop();
    answerer_.disconnect();
    DestroyForms();
    SetIniFileFaultsForTesting({});
    SetSerialByIdDirForTesting({});
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
    SetEffectiveUidForTesting(std::nullopt);
}

Bytes TestSetupForm::ini() const
{
    QFile f(iniPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : Bytes();
}

void TestSetupForm::probeListsOpenableDevicesInOrder()
{
    PtyPair a, b, stored;
    QVERIFY(a.ok() && b.ok() && stored.ok());
    const QList<Bytes> candidates{"/dev/pelnor-missing0", a.slave(), "/dev/pelnor-missing1", b.slave()};
    QCOMPARE(ProbePorts(candidates, stored.slave()), (QList<Bytes>{a.slave(), b.slave(), stored.slave()}));
    // A stored port that is already a candidate is listed once.
    QCOMPARE(ProbePorts(candidates, b.slave()), (QList<Bytes>{a.slave(), b.slave()}));
    QCOMPARE(ProbePorts({}, ""), QList<Bytes>{});
}

// Busy and missing candidates are skipped; the stored port is listed
// whatever its state, so that the setting survives an unplugged adapter.
void TestSetupForm::probeSkipsBusyAndMissing()
{
    PtyPair busy, free;
    QVERIFY(busy.ok() && free.ok());
    int holder = ::open(busy.slave().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    QCOMPARE(ProbePorts({busy.slave(), free.slave()}, ""), QList<Bytes>{free.slave()});
    const QList<TListedPort> listed = ProbePortList({busy.slave(), free.slave()}, "/dev/pelnor-missing");
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed[1].path, Bytes("/dev/pelnor-missing"));
    QCOMPARE(listed[1].state, SerialDeviceState::Missing);
    const QList<TListedPort> held = ProbePortList({free.slave()}, busy.slave());
    QCOMPARE(held.size(), 2);
    QCOMPARE(held[1].state, SerialDeviceState::Busy);
    ::close(holder);
    QCOMPARE(ProbePortList({free.slave()}, busy.slave()).value(1).state, SerialDeviceState::Free);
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
    MenuForm->Config.COMPort = b.slave().toUpper();
    SetupForm->FormShow();
    QCOMPARE(SetupForm->PortComboBox->count(), 2);
    QCOMPARE(SetupForm->PortComboBox->currentIndex(), 1);
}

void TestSetupForm::absentOrBusyStoredPortIsKept_data()
{
    QTest::addColumn<bool>("busy"); // else unplugged
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("state");
    QTest::newRow("unplugged") << false << "（見つかりません）" << "今は見つかりません。";
    QTest::newRow("busy") << true << "（使用中）" << "ほかのプログラムが使っています。";
}

// An unplugged adapter or a port another program holds stays the setting:
// listed with a mark, chosen, and saved as it was, without the mark.
void TestSetupForm::absentOrBusyStoredPortIsKept()
{
    QFETCH(bool, busy);
    QFETCH(QString, mark);
    QFETCH(QString, state);
    PtyPair a, held;
    QVERIFY(a.ok() && held.ok());
    int holder = -1;
    Bytes stored = "/dev/pelnor-unplugged";
    if (busy) {
        stored = held.slave();
        holder = ::open(stored.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    SetupForm->PortCandidates = {a.slave()};
    MenuForm->Config.COMPort = stored;
    QTimer::singleShot(0, SetupForm, [] { QTest::mouseClick(SetupForm->SaveOkBtn, Qt::LeftButton); });
    SetupForm->FormShow();
    QComboBox *box = SetupForm->PortComboBox;
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(1), QString::fromLatin1(stored) + mark);
    QCOMPARE(box->currentIndex(), 1);
    QCOMPARE(box->currentText(), QString::fromLatin1(stored));
    QCOMPARE(SetupForm->PortStateLabel->text(), state);
    QCOMPARE(SetupForm->ShowModal(), int(mrOk));
    if (holder >= 0)
        ::close(holder);
    QCOMPARE(MenuForm->Config.COMPort, stored);
    QVERIFY(ini().contains("\r\nCOMPort=" + stored + "\r\n"));
    QVERIFY(warnings_.isEmpty()); // the setting was not changed
}

void TestSetupForm::markedPortAloneInTheListIsStoredBare_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("pickedAgain"); // typed over, then chosen from the list
    QTest::addColumn<QString>("state");
    QTest::newRow("unplugged") << "unplugged" << false << "今は見つかりません。";
    QTest::newRow("no serial port") << "folder" << false << "シリアルポートではありません。";
    QTest::newRow("unplugged, chosen again") << "unplugged" << true << "今は見つかりません。";
}

// The stored port as the only entry, marked: the field holds its bare path
// (the list's data changes as it is filled, which puts the entry's text in
// the field), so "保存" keeps the setting as it was.
void TestSetupForm::markedPortAloneInTheListIsStoredBare()
{
    QFETCH(QString, kind);
    QFETCH(bool, pickedAgain);
    QFETCH(QString, state);
    const Bytes stored = kind == "folder" ? QFile::encodeName(dir_->path()) : Bytes("/dev/pelnor-unplugged");
    MenuForm->Config.COMPort = stored;
    SetupForm->FormShow();
    QComboBox *box = SetupForm->PortComboBox;
    QCOMPARE(box->count(), 1);
    if (pickedAgain) {
        box->setEditText("/dev/ttyUSB");
        box->showPopup();
        QAbstractItemView *view = box->view();
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
        QTRY_VERIFY(!view->isVisible());
    }
    QCOMPARE(box->currentText(), QString::fromLatin1(stored));
    QCOMPARE(SetupForm->PortStateLabel->text(), state);
    SetupForm->SaveOkBtnClick();
    QCOMPARE(MenuForm->Config.COMPort, stored);
    QVERIFY(ini().contains("\r\nCOMPort=" + stored + "\r\n"));
}

void TestSetupForm::saveCopiesAndWritesAllKeys()
{
    PtyPair port;
    QVERIFY(port.ok());
    SetupForm->PortCandidates = {port.slave()};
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
    QCOMPARE(c.Name, Bytes("\x89\xd4\x8e\x71"));
    QCOMPARE(c.Comment, Bytes());
    QCOMPARE(c.COMPort, port.slave());
    QVERIFY(c.AutoClose);
    QVERIFY(!c.LowSpeed);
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
    c.Name = "\xA0Taro";
    c.EMail = "a\x80@x";
    c.Comment = "\xFD\xFE\xFF";
    QTimer::singleShot(0, SetupForm, [typedName] {
        if (!typedName.isNull())
            SetupForm->NameEdit->setText(typedName);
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
        SetupForm->close();
    });
    QCOMPARE(SetupForm->ShowModal(), int(mrCancel));
    QCOMPARE(MenuForm->Config.Name, Bytes("Taro"));
}

void TestSetupForm::groupFrameHoldsItsControls_data()
{
    QTest::addColumn<int>("group");
    QTest::newRow("personal") << 1;
    QTest::newRow("connection") << 2;
}

// The frame as drawn: its top line runs through the middle of the caption,
// and every control at its fixed position lies inside it.
void TestSetupForm::groupFrameHoldsItsControls()
{
    QFETCH(int, group);
    QGroupBox *box = group == 1 ? SetupForm->GroupBox1 : SetupForm->GroupBox2;
    const QImage img = box->grab().toImage();
    const QColor bg = box->palette().color(box->backgroundRole());
    auto drawn = [&](int x, int y) {
        QColor c(img.pixel(x, y));
        return std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) +
               std::abs(c.blue() - bg.blue()) > 24;
    };
    // From each edge inwards, where no control is, the first drawn pixel is
    // the frame's line.
    auto first = [&](int from, int to, auto at) {
        for (int i = from; i != to; i += from < to ? 1 : -1)
            if (at(i))
                return i;
        return -1;
    };
    const int w = img.width(), h = img.height();
    const int top = first(0, h, [&](int y) { return drawn(4, y); });
    const int bottom = first(h - 1, -1, [&](int y) { return drawn(4, y); });
    QVERIFY(top >= 0 && bottom > top);
    const int mid = (top + bottom) / 2;
    const int left = first(0, w, [&](int x) { return drawn(x, mid); });
    const int right = first(w - 1, -1, [&](int x) { return drawn(x, mid); });
    QVERIFY(left >= 0 && right > left);

    const int captionHeight = box->fontMetrics().height();
    QVERIFY2(std::abs(top - captionHeight / 2) <= 1,
             qPrintable(QString("top line at %1, caption %2 high").arg(top).arg(captionHeight)));
    const QRect frame(QPoint(left, top), QPoint(right, bottom));
    const QList<QWidget *> controls = box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    QVERIFY(!controls.isEmpty());
    for (QWidget *c : controls)
        QVERIFY2(frame.adjusted(1, 1, -1, -1).contains(c->geometry()),
                 qPrintable(QString("%1 at %2,%3 %4x%5 outside the frame %6,%7 - %8,%9")
                                .arg(c->metaObject()->className()).arg(c->x()).arg(c->y())
                                .arg(c->width()).arg(c->height()).arg(left).arg(top).arg(right).arg(bottom)));
    // The caption is drawn, on the band the line leaves free for it.
    bool text = false;
    for (int y = 0; y < captionHeight && !text; ++y)
        for (int x = 8; x < w / 2 && !text; ++x)
            text = drawn(x, y) && QColor(img.pixel(x, y)).lightness() < bg.lightness() / 2;
    QVERIFY(text);
}

void TestSetupForm::elidePath_data()
{
    // The room is the width of a text plus some pixels, so that the cases
    // hold for any font.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("room");
    QTest::addColumn<int>("plus");
    QTest::addColumn<QString>("shown");
    const QString e(QChar(0x2026));
    const QString byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const QString sim = "/home/taro/simulators/handheld/ttyV0";
    QTest::newRow("fits") << "/dev/ttyUSB0" << "/dev/ttyUSB0" << 0 << "/dev/ttyUSB0";
    QTest::newRow("long name: its end") << byId << e + "A50285BI-if00-port0" << 0 << e + "A50285BI-if00-port0";
    QTest::newRow("a pixel less, a character less")
        << byId << e + "A50285BI-if00-port0" << -1 << e + "50285BI-if00-port0";
    QTest::newRow("short name: first folder too") << sim << "/home/" + e + "/handheld/ttyV0" << 0
                                                  << "/home/" + e + "/handheld/ttyV0";
    QTest::newRow("short name, no room for the folder") << sim << e + "d/ttyV0" << 0 << e + "d/ttyV0";
    QTest::newRow("no folder") << "COM1234567890" << e + "7890" << 0 << e + "7890";
    QTest::newRow("nothing fits") << byId << "" << 0 << e;
}

void TestSetupForm::elidePath()
{
    QFETCH(QString, path);
    QFETCH(QString, room);
    QFETCH(int, plus);
    QFETCH(QString, shown);
    const QFontMetrics fm(SetupForm->font());
    QCOMPARE(ElidePath(path, fm, fm.horizontalAdvance(room) + plus), shown);
}

// A long device path is shown shortened in its middle, so that the end that
// tells two adapters apart stays visible; the setting keeps the whole path.
void TestSetupForm::longPortPathKeepsItsEndVisible()
{
    PtyPair port;
    QVERIFY(port.ok());
    QVERIFY(QDir().mkpath(dir_->filePath("serial/by-id")));
    const QString path = dir_->filePath("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QVERIFY(QFile::link(QString::fromLatin1(port.slave()), path));
    MenuForm->Config.COMPort = QFile::encodeName(path);
    SetupForm->FormShow();
    QComboBox *box = SetupForm->PortComboBox;
    QCOMPARE(box->currentText(), path);
    QCOMPARE(box->toolTip(), path);

    // What a user should see while not editing: the path shortened in the
    // middle to the room of the text field (inside the two-pixel margins a
    // field keeps), drawn as an ordinary editable box would draw that text.
    // The field itself holds the whole path.
    QCOMPARE(box->lineEdit()->text(), path);
    QComboBox expected(box->parentWidget());
    expected.setEditable(true);
    expected.setGeometry(box->geometry());
    QLineEdit *field = expected.lineEdit();
    expected.grab(); // lays the field out in the box
    QStyleOptionFrame opt;
    opt.initFrom(field);
    opt.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, field) : 0;
    const QRect room = field->style()->subElementRect(QStyle::SE_LineEditContents, &opt, field);
    const QString shown = ElidePath(path, box->fontMetrics(), room.width() - 4);
    QVERIFY2(shown.startsWith(QChar(0x2026)) && shown.endsWith("-if00-port0"), qPrintable(shown));
    expected.setEditText(shown);
    QCOMPARE(box->grab().toImage(), expected.grab().toImage());

    SetupForm->SaveOkBtnClick();
    QCOMPARE(MenuForm->Config.COMPort, QFile::encodeName(path));
}

// The adapters' stable names follow the kernel's names, in name order, each
// as the link it is; one whose device is gone is left out. Choosing one
// stores the link, not the device it points at today.
void TestSetupForm::byIdNamesAreListedAsTheyAre()
{
    PtyPair kernel, ftdi, prolific;
    QVERIFY(kernel.ok() && ftdi.ok() && prolific.ok());
    const QString a = byIdDir() + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const QString b = byIdDir() + "/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0";
    QVERIFY(QFile::link(QString::fromLatin1(prolific.slave()), b));
    QVERIFY(QFile::link(QString::fromLatin1(ftdi.slave()), a));
    QVERIFY(QFile::link("/dev/pelnor-unplugged", byIdDir() + "/usb-Gone_Adapter-if00-port0"));
    SetupForm->PortCandidates = {kernel.slave()};
    MenuForm->Config.COMPort = QFile::encodeName(b);
    SetupForm->FormShow();
    QStringList listed;
    for (int i = 0; i < SetupForm->PortComboBox->count(); ++i)
        listed << SetupForm->PortComboBox->itemText(i);
    QCOMPARE(listed, (QStringList {QString::fromLatin1(kernel.slave()), a, b}));
    QCOMPARE(SetupForm->PortComboBox->currentText(), b);

    SetupForm->PortComboBox->setCurrentIndex(1);
    SetupForm->SaveOkBtnClick();
    QCOMPARE(MenuForm->Config.COMPort, QFile::encodeName(a));
    QVERIFY(ini().contains("\r\nCOMPort=" + QFile::encodeName(a) + "\r\n"));
}

// The file system names files in UTF-8, the INI holds Shift-JIS: a stored
// port with Japanese letters is found, an adapter's name is shown as it is,
// and one that Shift-JIS cannot hold is refused on saving, named.
void TestSetupForm::japaneseNamesAreListedAsTheFilesAreNamed()
{
    PtyPair stored, japanese, hangul;
    QVERIFY(stored.ok() && japanese.ok() && hangul.ok());
    const QString link = dir_->filePath(QStringLiteral("ハンドヘルド"));
    const QString a = byIdDir() + QStringLiteral("/usb-日本製_変換器-if00-port0");
    const QString b = byIdDir() + QStringLiteral("/usb-한국_Adapter-if00-port0");
    QVERIFY(QFile::link(QString::fromLatin1(stored.slave()), link));
    QVERIFY(QFile::link(QString::fromLatin1(japanese.slave()), a));
    QVERIFY(QFile::link(QString::fromLatin1(hangul.slave()), b));
    MenuForm->Config.COMPort = QStringToSjis(link);
    SetupForm->FormShow();
    QStringList listed;
    for (int i = 0; i < SetupForm->PortComboBox->count(); ++i)
        listed << SetupForm->PortComboBox->itemText(i);
    QCOMPARE(listed, (QStringList {a, b, link}));
    QCOMPARE(SetupForm->PortComboBox->currentText(), link);
    QCOMPARE(SetupForm->PortStateLabel->text(), QString());

    SetupForm->PortComboBox->setCurrentIndex(1);
    SetupForm->SaveOkBtnClick();
    QCOMPARE(warnings_.size(), 1);
    QVERIFY2(warnings_[0].contains("Shift-JIS") && warnings_[0].contains(QStringLiteral("한 (U+D55C)")),
             qPrintable(warnings_[0]));
    QCOMPARE(MenuForm->Config.COMPort, QStringToSjis(link));

    SetupForm->PortComboBox->setCurrentIndex(0);
    SetupForm->SaveOkBtnClick();
    QCOMPARE(warnings_.size(), 1);
    QCOMPARE(MenuForm->Config.COMPort, QStringToSjis(a));
    QVERIFY(ini().contains("\r\nCOMPort=" + QStringToSjis(a) + "\r\n"));
}

void TestSetupForm::nonSerialPortIsAskedAbout_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("button");
    QTest::newRow("a file, back") << "file" << "戻る";
    QTest::newRow("a file, kept") << "file" << "このまま保存";
    QTest::newRow("a folder, kept") << "folder" << "このまま保存";
    QTest::newRow("/dev/null, back") << "/dev/null" << "戻る";
}

// A path that is no serial port is not saved without a word: the user is
// asked, and it is kept only when the user insists. It is then marked as
// such, not as missing.
void TestSetupForm::nonSerialPortIsAskedAbout()
{
    QFETCH(QString, kind);
    QFETCH(QString, button);
    PtyPair listed;
    QVERIFY(listed.ok());
    QString typed = kind;
    if (kind == "file") {
        typed = dir_->filePath("score.txt");
        QFile f(typed);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == "folder") {
        typed = dir_->path();
    }
    const Bytes before = ini();
    SetupForm->PortCandidates = {listed.slave()};
    AnswerBoxesWith(button);
    QTimer::singleShot(0, SetupForm, [typed] {
        QComboBox *box = SetupForm->PortComboBox;
        box->setFocus();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), typed);
        QTest::mouseClick(SetupForm->SaveOkBtn, Qt::LeftButton);
        if (SetupForm->isVisible())
            QTest::mouseClick(SetupForm->CancelBtn, Qt::LeftButton);
    });
    const int result = SetupForm->ShowModal();
    QCOMPARE(boxes_.size(), 1);
    QVERIFY2(boxes_[0].contains(typed + " はシリアルポートではありません。"), qPrintable(boxes_[0]));
    QCOMPARE(warnings_, QStringList());
    if (button == "戻る") {
        QCOMPARE(result, int(mrCancel));
        QCOMPARE(ini(), before);
        QCOMPARE(MenuForm->Config.COMPort, Bytes());
        return;
    }
    QCOMPARE(result, int(mrOk));
    QCOMPARE(MenuForm->Config.COMPort, QFile::encodeName(typed));
    SetupForm->FormShow();
    QCOMPARE(SetupForm->PortComboBox->itemText(1), typed + "（シリアルポートではありません）");
    QCOMPARE(SetupForm->PortStateLabel->text(), QString("シリアルポートではありません。"));
}

void TestSetupForm::iniChoiceWhereTheFolderTakesNoFile_data()
{
    QTest::addColumn<bool>("byClick"); // else the box is ticked without a click, then saved
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("cause");
    QTest::newRow("ticked, folder not writable") << true << EACCES << "書き込む権限がありません";
    QTest::newRow("saved, folder not writable") << false << EACCES << "書き込む権限がありません";
    QTest::newRow("saved, read-only file system") << false << EROFS << "読み取り専用です";
    // The system's own text would be English outside a Japanese locale.
    QTest::newRow("saved, disk full") << false << ENOSPC << "ファイルを作れません（ディスクがいっぱいです）";
    QTest::newRow("ticked, input/output error") << true << EIO << "ファイルを作れません（入出力エラーが起きました）";
}

void TestSetupForm::saveFailureIsToldInJapanese_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("cause");
    QTest::newRow("disk full") << ENOSPC << "ディスクがいっぱいです";
    QTest::newRow("no right") << EACCES << "権限がありません";
    QTest::newRow("a number without a text of its own") << 1000 << "システムエラー 1000";
}

// A save that fails says why in the program's words, whatever the locale.
void TestSetupForm::saveFailureIsToldInJapanese()
{
    QFETCH(int, err);
    QFETCH(QString, cause);
    MenuForm->LoadConfig();
    SetupForm->FormShow();
    SetupForm->SaveToIniCheck->setChecked(MenuForm->Config.SaveToIni);
    SetIniFileFaultsForTesting({0, [err](const QString &path) {
        throw EIniFileError("cannot write " + path.toStdString(), err, path);
    }});
    QString told;
    QTimer guard;
    connect(&guard, &QTimer::timeout, [&told] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            told = box->text();
            box->close();
        }
    });
    guard.start(20);
    SetupForm->show();
    SetupForm->SaveOkBtnClick();
    SetIniFileFaultsForTesting({});
    SetupForm->hide();
    QVERIFY2(told.startsWith(QStringLiteral("設定を保存できませんでした。\n")) && told.endsWith(cause), qPrintable(told));
    QVERIFY2(!told.contains(QStringLiteral("cannot")), qPrintable(told));
}

// An installed program's folder takes no INI file: the dialog says so at
// once, unticks the choice and saves nothing; the settings stay in the
// per-user store, and what the user typed is saved there by the next "保存".
void TestSetupForm::iniChoiceWhereTheFolderTakesNoFile()
{
    QFETCH(bool, byClick);
    QFETCH(int, err);
    QFETCH(QString, cause);
    QVERIFY(QFile::remove(iniPath()));
    const QString userStore = dir_->filePath("Orvik.ini");
    {
        QFile f(userStore);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Pelnor]\r\nName=Hanako\r\n");
    }
    MenuForm->LoadConfig();
    QVERIFY(!MenuForm->Config.SaveToIni);
    SetupForm->FormShow();
    SetupForm->NameEdit->setText("Jiro");
    SetIniFileFaultsForTesting({err, nullptr});
    // A message box that a regression would leave open must not hang the test.
    QTimer guard;
    connect(&guard, &QTimer::timeout, [] {
        if (QWidget *w = QApplication::activeModalWidget(); w && w != SetupForm)
            w->close();
    });
    guard.start(50);
    SetupForm->show();
    if (byClick) {
        QTest::mouseClick(SetupForm->SaveToIniCheck, Qt::LeftButton);
    } else {
        SetupForm->SaveToIniCheck->setChecked(true);
        SetupForm->SaveOkBtnClick();
    }
    QCOMPARE(warnings_.size(), 1);
    const QString &w = warnings_.first();
    QVERIFY2(w.contains(cause) && w.contains(dir_->path()) && w.contains(userStore), qPrintable(w));
    QVERIFY(!SetupForm->SaveToIniCheck->isChecked());
    QVERIFY(SetupForm->isVisible()); // still open, with what was typed
    QCOMPARE(SetupForm->NameEdit->text(), QString("Jiro"));
    QCOMPARE(MenuForm->Config.Name, Bytes("Hanako"));
    QVERIFY(!MenuForm->Config.SaveToIni);
    QVERIFY(!QFile::exists(iniPath()));

    SetIniFileFaultsForTesting({});
    SetupForm->SaveOkBtnClick();
    QCOMPARE(warnings_.size(), 1);
    QCOMPARE(MenuForm->Config.Name, Bytes("Jiro"));
    QFile f(userStore);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("Name=Jiro\r\n"));
    QVERIFY(!QFile::exists(iniPath()));
    SetupForm->hide();
}

void TestSetupForm::AnswerBoxesWith(const QString &button)
{
    answerer_.disconnect();
    connect(&answerer_, &QTimer::timeout, this, [this, button] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        boxes_ << box->text();
        for (QAbstractButton *b : box->buttons())
            if (b->text() == button) {
                b->click();
                return;
            }
        box->reject();
    });
    answerer_.start(10);
}

void TestSetupForm::typedPortIsKept_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("warning"); // empty: none
    QTest::newRow("the simulator's link") << "link" << "";
    QTest::newRow("not there now") << "missing" << "今は見つかりません。";
    QTest::newRow("held by another program") << "busy" << "ほかのプログラムが使っています。";
}

// A path typed into the port box is saved as typed; one that cannot be
// opened now is kept all the same, with a warning that says why.
void TestSetupForm::typedPortIsKept()
{
    QFETCH(QString, kind);
    QFETCH(QString, warning);
    PtyPair listed, pty;
    QVERIFY(listed.ok() && pty.ok());
    QString typed = dir_->filePath("handheld");
    int holder = -1;
    if (kind == "missing") {
        typed = "/dev/ttyUSB7";
    } else {
        QVERIFY(QFile::link(QString::fromLatin1(pty.slave()), typed));
        if (kind == "busy") {
            holder = ::open(pty.slave().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            QVERIFY(holder >= 0);
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
    }
    SetupForm->PortCandidates = {listed.slave()};
    QTimer::singleShot(0, SetupForm, [typed] {
        QComboBox *box = SetupForm->PortComboBox;
        if (!box->lineEdit()) {
            SetupForm->SetModalResult(mrCancel); // a list that takes no typed path
            return;
        }
        box->setFocus();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), typed);
        QTest::mouseClick(SetupForm->SaveOkBtn, Qt::LeftButton);
    });
    QCOMPARE(SetupForm->ShowModal(), int(mrOk));
    if (holder >= 0)
        ::close(holder);
    QCOMPARE(MenuForm->Config.COMPort, QFile::encodeName(typed));
    QVERIFY(ini().contains("\r\nCOMPort=" + QFile::encodeName(typed) + "\r\n"));
    QCOMPARE(SetupForm->PortComboBox->count(), 1); // typed, not added to the list
    if (warning.isEmpty()) {
        QCOMPARE(warnings_, QStringList());
    } else {
        QCOMPARE(warnings_.size(), 1);
        QVERIFY2(warnings_[0].contains(typed) && warnings_[0].contains(warning), qPrintable(warnings_[0]));
    }
    // The next showing lists it, as the stored port.
    SetupForm->FormShow();
    QCOMPARE(SetupForm->PortComboBox->currentText(), typed);
}

void TestSetupForm::rankingServerField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Bytes>("stored"); // null: refused, nothing saved
    QTest::addColumn<QString>("why");
    QTest::newRow("empty: the program's address") << "" << Bytes("") << "";
    QTest::newRow("host") << "ranking.example.org" << Bytes("ranking.example.org") << "";
    QTest::newRow("host and port, blanks around") << " 192.168.1.10:8080 " << Bytes("192.168.1.10:8080") << "";
    QTest::newRow("highest port") << "h:65535" << Bytes("h:65535") << "";
    QTest::newRow("port 0") << "h:0" << Bytes() << "1 から 65535";
    QTest::newRow("port too high") << "h:65536" << Bytes() << "1 から 65535";
    QTest::newRow("port not a number") << "h:http" << Bytes() << "1 から 65535";
    QTest::newRow("colon without port") << "h:" << Bytes() << "1 から 65535";
    QTest::newRow("port without host") << ":8080" << Bytes() << "ホスト名がありません";
    QTest::newRow("control byte") << QString("h\x01x:80") << Bytes() << "制御文字";
    QTest::newRow("tab") << QString("h\tx") << Bytes() << "制御文字";
    QTest::newRow("blank inside") << "h x" << Bytes() << "空白";
    QTest::newRow("http and port") << "http://h:80" << Bytes("http://h:80") << "";
    QTest::newRow("https") << "https://ranking.example.org" << Bytes("https://ranking.example.org") << "";
    QTest::newRow("https and port") << " https://h:8443" << Bytes("https://h:8443") << "";
    QTest::newRow("scheme in capitals") << "HTTPS://h" << Bytes("HTTPS://h") << "";
    QTest::newRow("with a path") << "h/ranking.cgi" << Bytes() << "パス";
    QTest::newRow("https with a trailing slash") << "https://h/" << Bytes() << "パス";
    QTest::newRow("https with a path") << "https://h:8443/~orvik/" << Bytes() << "パス";
    QTest::newRow("another scheme") << "ftp://h" << Bytes() << "「https://」か「http://」";
    QTest::newRow("scheme alone") << "https://" << Bytes() << "ホスト名がありません";
    QTest::newRow("https, port 0") << "https://h:0" << Bytes() << "1 から 65535";
    QTest::newRow("https, control byte") << QString("https://h\x7F") << Bytes() << "制御文字";
}

// The server field: stored in RankingServer when it passes the checks; a
// refused one keeps the dialog open with nothing saved. The hint about the
// placeholder address shows while the field is empty.
void TestSetupForm::rankingServerField()
{
    QFETCH(QString, typed);
    QFETCH(Bytes, stored);
    QFETCH(QString, why);
    MenuForm->Config.RankingServer = "before:1";
    const Bytes before = ini();
    SetupForm->FormShow();
    SetupForm->show();
    QCOMPARE(SetupForm->ServerEdit->text(), QString("before:1"));
    QVERIFY(!SetupForm->ServerHint->isVisible());
    SetupForm->ServerEdit->clear();
    QVERIFY(SetupForm->ServerHint->isVisible());
    QVERIFY(SetupForm->ServerHint->text().contains("どこにもつながりません"));
    // Typed, or pasted where a key cannot type it.
    if (std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.isPrint(); }))
        QTest::keyClicks(SetupForm->ServerEdit, typed);
    else
        SetupForm->ServerEdit->insert(typed);
    QCOMPARE(SetupForm->ServerHint->isVisible(), typed.trimmed().isEmpty());
    QTest::mouseClick(SetupForm->SaveOkBtn, Qt::LeftButton);
    if (stored.isNull()) {
        QCOMPARE(warnings_.size(), 1);
        QVERIFY2(warnings_[0].contains("ランキングサーバー") && warnings_[0].contains(why), qPrintable(warnings_[0]));
        QVERIFY(SetupForm->isVisible());
        QCOMPARE(MenuForm->Config.RankingServer, Bytes("before:1"));
        QCOMPARE(ini(), before);
    } else {
        QCOMPARE(warnings_, QStringList());
        QVERIFY(!SetupForm->isVisible());
        QCOMPARE(MenuForm->Config.RankingServer, stored);
        // An empty one is left out of a file that never had the key.
        QCOMPARE(ini().contains("\r\nRankingServer=" + stored + "\r\n"), !stored.isEmpty());
        MenuForm->LoadConfig();
        QCOMPARE(MenuForm->Config.RankingServer, stored);
    }
    SetupForm->hide();
}

void TestSetupForm::unencodableCharactersAreNamed_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("named");
    QTest::newRow("name") << "お名前" << QString::fromUtf8("山田太郎😀한")
                          << QString::fromUtf8("お名前: 😀 (U+1F600)、한 (U+D55C)");
    QTest::newRow("comment, a character twice")
        << "デフォルトのコメント" << QString::fromUtf8("よろしく😀😀") << QString::fromUtf8("デフォルトのコメント: 😀 (U+1F600)");
    QTest::newRow("e-mail") << "メールアドレス" << QString::fromUtf8("taro@例え.example한")
                            << QString::fromUtf8("メールアドレス: 한 (U+D55C)");
}

// Characters Shift-JIS cannot hold are named and nothing is saved until the
// fields hold none: nothing is ever stored as "?". A '?' typed is kept.
void TestSetupForm::unencodableCharactersAreNamed()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, named);
    const Bytes before = ini();
    QLineEdit *edit = field == "お名前" ? SetupForm->NameEdit
                    : field == "メールアドレス" ? SetupForm->MailEdit : SetupForm->CommentEdit;
    SetupForm->FormShow();
    SetupForm->show();
    edit->clear();
    edit->insert(typed); // as pasted: keys cannot type it
    QCOMPARE(edit->text(), typed);
    QTest::mouseClick(SetupForm->SaveOkBtn, Qt::LeftButton);
    QCOMPARE(warnings_.size(), 1);
    QVERIFY2(warnings_[0].contains("Shift-JIS") && warnings_[0].contains(named), qPrintable(warnings_[0]));
    QVERIFY(SetupForm->isVisible());
    QCOMPARE(ini(), before);
    QCOMPARE(MenuForm->Config.Name, Bytes("Taro"));
    QVERIFY(!ini().contains("??"));

    // Once the characters are gone, it saves.
    QString kept = typed;
    for (const QString &c : {QString::fromUtf8("😀"), QString::fromUtf8("한")})
        kept.remove(c);
    edit->setText(kept + "?");
    QTest::mouseClick(SetupForm->SaveOkBtn, Qt::LeftButton);
    QCOMPARE(warnings_.size(), 1);
    QVERIFY(!SetupForm->isVisible());
    QVERIFY(ini().contains(QStringToSjis(kept) + "?\r\n"));
}

void TestSetupForm::untickingTheIniChoice_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("bakTaken"); // pelnor.INI.bak exists already
    QTest::newRow("rename") << "名前を変えて保存" << false;
    QTest::newRow("rename, .bak taken") << "名前を変えて保存" << true;
    QTest::newRow("keep the INI file") << "INI ファイルに保存" << false;
    QTest::newRow("back to the dialog") << "戻る" << false;
}

// Unticking the INI choice while the INI file exists: the dialog says the
// file would still be read at the next start, and offers to rename it (never
// over another file, never deleting one) or to keep it. The change holds
// after a restart.
void TestSetupForm::untickingTheIniChoice()
{
    QFETCH(QString, button);
    QFETCH(bool, bakTaken);
    const Bytes oldIni = ini();
    const QString bak = iniPath() + ".bak";
    if (bakTaken) {
        QFile f(bak);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("older\r\n");
    }
    const QString userStore = dir_->filePath("Orvik.ini");
    AnswerBoxesWith(button);
    QTimer::singleShot(0, SetupForm, [] {
        SetupForm->NameEdit->setText("Jiro");
        QTest::mouseClick(SetupForm->SaveToIniCheck, Qt::LeftButton);
        QTest::mouseClick(SetupForm->SaveOkBtn, Qt::LeftButton);
        if (SetupForm->isVisible())
            QTest::mouseClick(SetupForm->CancelBtn, Qt::LeftButton);
    });
    const int result = SetupForm->ShowModal();
    QCOMPARE(boxes_.size(), 1);
    QVERIFY2(boxes_[0].contains(iniPath()) && boxes_[0].contains("次の起動") && boxes_[0].contains(userStore),
             qPrintable(boxes_[0]));
    // The name the file would get, the one taken or not.
    const QString bakName = bakTaken ? "pelnor.INI.bak.1" : "pelnor.INI.bak";
    QVERIFY2(boxes_[0].contains(bakName + QStringLiteral(" に変えて")), qPrintable(boxes_[0]));

    auto restarted = std::make_unique<TMenuForm>();
    if (button == "戻る") {
        QCOMPARE(result, int(mrCancel));
        QCOMPARE(ini(), oldIni);
        QVERIFY(!QFile::exists(userStore));
        QCOMPARE(restarted->Config.Name, Bytes("Taro"));
        return;
    }
    QCOMPARE(result, int(mrOk));
    QCOMPARE(restarted->Config.Name, Bytes("Jiro"));
    if (button == "INI ファイルに保存") {
        QVERIFY(restarted->Config.SaveToIni);
        QVERIFY(ini().contains("Name=Jiro\r\n"));
        QVERIFY(!QFile::exists(userStore));
        return;
    }
    QVERIFY(!restarted->Config.SaveToIni);
    QVERIFY(!QFile::exists(iniPath()));
    QFile moved(bakTaken ? bak + ".1" : bak);
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), oldIni);
    if (bakTaken) {
        QFile older(bak);
        QVERIFY(older.open(QIODevice::ReadOnly));
        QCOMPARE(older.readAll(), Bytes("older\r\n"));
    }
}

// The INI file is renamed only once the per-user store holds the settings.
void TestSetupForm::storeFailureLeavesTheIniInPlace()
{
    const Bytes oldIni = ini();
    SetIniFileFaultsForTesting({0, [](const QString &) { throw EIniFileError("the disk is full", ENOSPC); }});
    AnswerBoxesWith("名前を変えて保存");
    SetupForm->FormShow();
    SetupForm->show();
    SetupForm->NameEdit->setText("Jiro");
    SetupForm->SaveToIniCheck->setChecked(false);
    // The question, then the store's failure.
    AnswerBoxesWith("名前を変えて保存");
    SetupForm->SaveOkBtnClick();
    QCOMPARE(boxes_.size(), 2);
    QVERIFY2(boxes_[1].contains(QStringLiteral("ディスクがいっぱいです")), qPrintable(boxes_[1]));
    QVERIFY(SetupForm->isVisible());
    QCOMPARE(ini(), oldIni);
    QVERIFY(!QFile::exists(iniPath() + ".bak"));
    SetupForm->hide();
}

void TestSetupForm::longValuesKeepTheirBytes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<Bytes>("value");
    // Longer than the 32767 characters a text field takes by default.
    const Bytes te = Bytes("\x83\x65").repeated(40000);
    QTest::newRow("name") << "Name" << te;
    QTest::newRow("e-mail address") << "EMail" << Bytes("a").repeated(40000) + "@example.org";
    QTest::newRow("comment") << "Comment" << te + "!";
}

// A stored value of any length, left alone, is saved with all its bytes.
void TestSetupForm::longValuesKeepTheirBytes()
{
    QFETCH(QString, key);
    QFETCH(Bytes, value);
    TConfig &c = MenuForm->Config;
    AnsiString &field = key == "Name" ? c.Name : key == "EMail" ? c.EMail : c.Comment;
    field = value;
    SetupForm->FormShow();
    SetupForm->show();
    SetupForm->SaveOkBtnClick();
    QVERIFY2(warnings_.isEmpty(), qPrintable(warnings_.value(0).left(300)));
    QVERIFY(!SetupForm->isVisible());
    QCOMPARE(field.size(), value.size());
    QVERIFY(field == value);
    QVERIFY(ini().contains("\r\n" + QStringToSjis(key) + "=" + value + "\r\n"));
}

void TestSetupForm::mailWithBlanksIsWarnedOf_data()
{
    QTest::addColumn<QString>("typed"); // null: the stored address is left alone
    QTest::addColumn<Bytes>("stored");
    QTest::addColumn<bool>("warned");
    QTest::newRow("leading blank") << " taro@example.org" << Bytes("t@example.org") << true;
    QTest::newRow("trailing blank") << "taro@example.org " << Bytes("t@example.org") << true;
    QTest::newRow("inner blank") << "taro @example.org" << Bytes("t@example.org") << true;
    QTest::newRow("ideographic space") << QString::fromUtf8("taro@example.org　") << Bytes("t@example.org") << true;
    QTest::newRow("tab") << "taro@\texample.org" << Bytes("t@example.org") << true;
    QTest::newRow("stored with a blank, left alone") << QString() << Bytes("t@example.org ") << true;
    QTest::newRow("no blank") << "taro@example.org" << Bytes("t@example.org") << false;
}

// An address with a blank splits the player's ranking: "保存" warns and keeps
// the dialog open; pressed again, it saves the address as typed.
void TestSetupForm::mailWithBlanksIsWarnedOf()
{
    QFETCH(QString, typed);
    QFETCH(Bytes, stored);
    QFETCH(bool, warned);
    MenuForm->Config.EMail = stored;
    const QString address = typed.isNull() ? SjisToQString(stored) : typed;
    SetupForm->FormShow();
    SetupForm->show();
    if (!typed.isNull())
        SetupForm->MailEdit->setText(typed);
    const Bytes before = ini();
    SetupForm->SaveOkBtnClick();
    if (warned) {
        QCOMPARE(warnings_.size(), 1);
        QVERIFY2(warnings_[0].contains(QStringLiteral("空白")) && warnings_[0].contains(address),
                 qPrintable(warnings_[0]));
        QVERIFY(SetupForm->isVisible());
        QCOMPARE(MenuForm->Config.EMail, stored);
        QCOMPARE(ini(), before);
        SetupForm->SaveOkBtnClick();
    }
    QCOMPARE(warnings_.size(), warned ? 1 : 0);
    QVERIFY(!SetupForm->isVisible());
    QCOMPARE(MenuForm->Config.EMail, QStringToSjis(address));
    QVERIFY(ini().contains("\r\nEMail=" + QStringToSjis(address) + "\r\n"));

    // A new showing warns again.
    if (warned) {
        SetupForm->FormShow();
        SetupForm->show();
        SetupForm->SaveOkBtnClick();
        QCOMPARE(warnings_.size(), 2);
        SetupForm->hide();
    }
}

QWidget *TestSetupForm::control(const QString &name)
{
    const std::pair<const char *, QWidget *> all[] = {
        {"NameLabel", SetupForm->NameLabel}, {"NameEdit", SetupForm->NameEdit},
        {"MailLabel", SetupForm->MailLabel}, {"MailEdit", SetupForm->MailEdit},
        {"CommentLabel", SetupForm->CommentLabel}, {"CommentEdit", SetupForm->CommentEdit},
        {"PortLabel", SetupForm->PortLabel}, {"PortComboBox", SetupForm->PortComboBox},
        {"LowSpeedCheck", SetupForm->LowSpeedCheck}, {"GroupBox1", SetupForm->GroupBox1},
        {"GroupBox2", SetupForm->GroupBox2}, {"SaveToIniCheck", SetupForm->SaveToIniCheck},
        {"AutoCloseCheck", SetupForm->AutoCloseCheck}, {"SaveOkBtn", SetupForm->SaveOkBtn},
        {"CancelBtn", SetupForm->CancelBtn}};
    for (const auto &[n, w] : all)
        if (name == QLatin1String(n))
            return w;
    return nullptr;
}

namespace {
// Each group's rows as first laid out.
const QStringList kGroupRows[] = {
    {"NameLabel", "NameEdit", "MailLabel", "MailEdit", "CommentLabel", "CommentEdit"},
    {"PortLabel", "PortComboBox", "LowSpeedCheck"}};
// Heights of the two groups as first laid out.
constexpr int kGroupHeights[] = {141, 68};
} // namespace

void TestSetupForm::originalRowsKeepTheirPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place"); // width 0: a label sized to its caption, only its position
    QTest::addColumn<int>("groupsAbove"); // moved down by the growth of this many groups (the third: the language box)
    QTest::newRow("NameLabel") << "NameLabel" << QRect(12, 20, 0, 0) << 0;
    QTest::newRow("NameEdit") << "NameEdit" << QRect(60, 16, 161, 20) << 0;
    QTest::newRow("MailLabel") << "MailLabel" << QRect(12, 44, 0, 0) << 0;
    QTest::newRow("MailEdit") << "MailEdit" << QRect(12, 64, 209, 20) << 0;
    QTest::newRow("CommentLabel") << "CommentLabel" << QRect(12, 92, 0, 0) << 0;
    QTest::newRow("CommentEdit") << "CommentEdit" << QRect(12, 112, 209, 20) << 0;
    QTest::newRow("PortLabel") << "PortLabel" << QRect(12, 20, 0, 0) << 0;
    QTest::newRow("PortComboBox") << "PortComboBox" << QRect(88, 16, 137, 20) << 0;
    QTest::newRow("LowSpeedCheck") << "LowSpeedCheck" << QRect(12, 44, 209, 17) << 0;
    QTest::newRow("GroupBox1") << "GroupBox1" << QRect(0, 0, 0, 0) << 0;
    QTest::newRow("GroupBox2") << "GroupBox2" << QRect(0, 141, 0, 0) << 1;
    QTest::newRow("SaveToIniCheck") << "SaveToIniCheck" << QRect(0, 220, 229, 17) << 2;
    QTest::newRow("AutoCloseCheck") << "AutoCloseCheck" << QRect(0, 244, 229, 17) << 2;
    QTest::newRow("SaveOkBtn") << "SaveOkBtn" << QRect(72, 268, 75, 25) << 3;
    QTest::newRow("CancelBtn") << "CancelBtn" << QRect(152, 268, 75, 25) << 3;
}

// Rows added to a group go below its original rows, which keep their
// places; what follows a group moves down by its growth, and so does the
// dialog's bottom edge. The language box, added whole above the buttons,
// moves them down by its height and a gap of 4.
void TestSetupForm::originalRowsKeepTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(int, groupsAbove);
    const int growth[] = {SetupForm->GroupBox1->height() - kGroupHeights[0],
                          SetupForm->GroupBox2->height() - kGroupHeights[1], SetupForm->LanguageGroup->height() + 4};
    int down = 0;
    for (int g = 0; g < groupsAbove; ++g)
        down += growth[g];
    QWidget *w = control(name);
    QVERIFY(w);
    const QRect expected = place.translated(0, down);
    if (place.width() == 0)
        QCOMPARE(w->pos(), expected.topLeft());
    else
        QCOMPARE(w->geometry(), expected);
    QCOMPARE(SetupForm->height(), 297 + growth[0] + growth[1] + growth[2]);
    QVERIFY(SetupForm->LanguageGroup->y() > SetupForm->AutoCloseCheck->geometry().bottom());
    QVERIFY(SetupForm->LanguageGroup->geometry().bottom() < SetupForm->SaveOkBtn->y());
}

void TestSetupForm::additionsGoBelowTheOriginalRows_data() { groupFrameHoldsItsControls_data(); }

void TestSetupForm::additionsGoBelowTheOriginalRows()
{
    QFETCH(int, group);
    QGroupBox *box = group == 1 ? SetupForm->GroupBox1 : SetupForm->GroupBox2;
    const int g = group - 1; // index of the tables above
    QList<QWidget *> originals;
    int lowest = 0;
    for (const QString &name : kGroupRows[g]) {
        originals << control(name);
        lowest = std::max(lowest, control(name)->geometry().bottom());
    }
    QVERIFY(lowest < kGroupHeights[g]);
    for (QWidget *w : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!originals.contains(w))
            QVERIFY2(w->y() > lowest, qPrintable(QString("%1 at %2,%3 above the original rows' bottom %4")
                                                     .arg(w->metaObject()->className()).arg(w->x()).arg(w->y())
                                                     .arg(lowest)));
}
namespace {
// Makes the test's folder, holding the program, one that is not the
// user's own as kind says; false when the test's user cannot.
bool MakeFolderNotTheUsersOwn(const QString &folder, const QString &kind)
{
    const QByteArray dir = QFile::encodeName(folder);
    if (kind == "writable by its group")
        return ::chmod(dir.constData(), 0770) == 0;
    if (kind == "another user's") {
        struct stat st {};
        if (::stat(dir.constData(), &st) != 0)
            return false;
        SetEffectiveUidForTesting(st.st_uid + 1);
        return true;
    }
    // root's, running as root
    if (::geteuid() != 0 || ::chown(dir.constData(), 0, static_cast<gid_t>(-1)) != 0)
        return false;
    SetEffectiveUidForTesting(0);
    return true;
}
} // namespace

void TestSetupForm::iniChoiceInAFolderNotTheUsersOwn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("writable by its group") << "writable by its group";
    QTest::newRow("another user's") << "another user's";
    QTest::newRow("root's, running as root") << "root's, running as root";
}

// No new INI file in a folder that is not the user's own: ticking the choice
// or saving with it says what a user without the right to write there
// hears, and nothing is saved.
void TestSetupForm::iniChoiceInAFolderNotTheUsersOwn()
{
    QFETCH(QString, kind);
    QVERIFY(QFile::remove(iniPath()));
    MenuForm->LoadConfig();
    SetupForm->FormShow();
    SetupForm->show();
    // What a user hears whose folder refuses the file.
    SetIniFileFaultsForTesting({EACCES, nullptr});
    QTest::mouseClick(SetupForm->SaveToIniCheck, Qt::LeftButton);
    SetIniFileFaultsForTesting({});
    QCOMPARE(warnings_.size(), 1);
    QVERIFY(!SetupForm->SaveToIniCheck->isChecked());

    if (!MakeFolderNotTheUsersOwn(dir_->path(), kind))
        QSKIP("only root can give a folder to root");
    SetupForm->NameEdit->setText("Jiro");
    QTest::mouseClick(SetupForm->SaveToIniCheck, Qt::LeftButton);
    QVERIFY(!SetupForm->SaveToIniCheck->isChecked());
    SetupForm->SaveToIniCheck->setChecked(true);
    SetupForm->SaveOkBtnClick();
    QCOMPARE(warnings_.size(), 3);
    QCOMPARE(warnings_[1], warnings_[0]);
    QCOMPARE(warnings_[2], warnings_[0]);
    QVERIFY(SetupForm->isVisible());
    QCOMPARE(MenuForm->Config.Name, Bytes());
    QVERIFY(!QFile::exists(iniPath()));
    ::chmod(QFile::encodeName(dir_->path()).constData(), 0700);
    SetupForm->hide();
}

void TestSetupForm::iniThatCannotBeRenamed_data()
{
    QTest::addColumn<QString>("kind"); // empty: the user's own folder
    QTest::addColumn<bool>("administrator"); // the message says to ask one
    QTest::newRow("own folder") << "" << false;
    QTest::newRow("writable by its group") << "writable by its group" << true;
    QTest::newRow("root's, running as root") << "root's, running as root" << true;
}

// An INI file that stays because it cannot be renamed: in a folder that is
// not the user's own, the user is told to ask the administrator to remove it.
void TestSetupForm::iniThatCannotBeRenamed()
{
    QFETCH(QString, kind);
    QFETCH(bool, administrator);
    // Every name the file could be given is taken.
    for (int n = 0; n < 100; ++n) {
        QFile f(iniPath() + ".bak" + (n ? "." + QString::number(n) : QString()));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    if (!kind.isEmpty() && !MakeFolderNotTheUsersOwn(dir_->path(), kind))
        QSKIP("only root can give a folder to root");
    const Bytes oldIni = ini();
    AnswerBoxesWith("名前を変えて保存");
    SetupForm->FormShow();
    SetupForm->show();
    SetupForm->SaveToIniCheck->setChecked(false);
    SetupForm->SaveOkBtnClick();
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(warnings_.size(), 1);
    const QString &w = warnings_[0];
    QVERIFY2(w.contains(QStringLiteral("名前を変えられませんでした")), qPrintable(w));
    QCOMPARE(w.contains(QStringLiteral("管理者")), administrator);
    if (administrator)
        QVERIFY2(w.endsWith(iniPath()), qPrintable(w));
    QCOMPARE(ini(), oldIni);
    ::chmod(QFile::encodeName(dir_->path()).constData(), 0700);
    SetupForm->hide();
}

QTEST_MAIN(TestSetupForm)
#include "tst_setupform.moc"
