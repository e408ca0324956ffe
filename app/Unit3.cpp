#include "app/Unit3.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "platform/IniFile.h"
#include "platform/SerialProbe.h"
#include "platform/ShiftJis.h"
#include "platform/StdCtrls.h"
#include "platform/SysUtils.h"
#include "platform/SystemError.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cerrno>

QList<AnsiString> DefaultPortCandidates()
{
    QList<AnsiString> list;
    for (const char *stem : {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"})
        for (int n = 0; n <= 8; ++n)
            list.append(AnsiString(stem) + AnsiString::number(n));
    return list;
}

namespace {
// Built-in UART nodes exist whether or not a UART answers behind them: one
// refused for lack of rights says nothing about a port being there.
bool ExistsWithoutHardware(const AnsiString &dev) { return dev.startsWith("/dev/ttyS"); }
} // namespace

QList<AnsiString> ProbePorts(const QList<AnsiString> &candidates, const AnsiString &stored)
{
    QList<AnsiString> ports;
    for (const AnsiString &dev : candidates) {
        const SerialDeviceState s = ProbeSerialDevice(dev);
        if (s == SerialDeviceState::Free || (s == SerialDeviceState::Refused && !ExistsWithoutHardware(dev)))
            ports.append(dev);
    }
    if (!stored.isEmpty()) {
        bool listed = false;
        for (const AnsiString &p : ports)
            listed = listed || CompareText(p, stored) == 0;
        const SerialDeviceState s = listed ? SerialDeviceState::Missing : ProbeSerialDevice(stored);
        if (s == SerialDeviceState::Free || s == SerialDeviceState::Refused)
            ports.append(stored);
    }
    return ports;
}

TSetupForm::TSetupForm(QWidget *parent) : TForm(parent), PortCandidates(DefaultPortCandidates())
{
    setWindowTitle(QStringLiteral("ランキング登録の設定"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(232, 297);
    setFont(JapaneseFont(true, 12));

    GroupBox1 = new TGroupBox(QStringLiteral("　個人情報設定　"), this);
    GroupBox1->setGeometry(0, 0, 232, 141);
    NameLabel = new QLabel(QStringLiteral("お名前"), GroupBox1);
    NameLabel->move(12, 20);
    MailLabel = new QLabel(QStringLiteral("メールアドレス"), GroupBox1);
    MailLabel->move(12, 44);
    NameEdit = new QLineEdit(GroupBox1);
    NameEdit->setGeometry(60, 16, 161, 20);
    MailEdit = new QLineEdit(GroupBox1);
    MailEdit->setGeometry(12, 64, 209, 20);
    CommentLabel = new QLabel(QStringLiteral("デフォルトのコメント"), GroupBox1);
    CommentLabel->move(12, 92);
    CommentEdit = new QLineEdit(GroupBox1);
    CommentEdit->setGeometry(12, 112, 209, 20);

    GroupBox2 = new TGroupBox(QStringLiteral("　通信設定　"), this);
    GroupBox2->setGeometry(0, 141, 232, 68);
    PortLabel = new QLabel(QStringLiteral("COM ポート"), GroupBox2);
    PortLabel->move(12, 20);
    PortComboBox = new TPathComboBox(GroupBox2);
    PortComboBox->setGeometry(88, 16, 137, 20);
    PortComboBox->setEditable(false);
    connect(PortComboBox, &QComboBox::currentTextChanged, PortComboBox, &QWidget::setToolTip);
    LowSpeedCheck = new QCheckBox(QStringLiteral("9600 bps で通信する"), GroupBox2);
    LowSpeedCheck->setGeometry(12, 44, 209, 17);

    SaveToIniCheck = new QCheckBox(QStringLiteral("レジストリ嫌い、INI ファイルに保存して！"), this);
    SaveToIniCheck->setGeometry(0, 220, 229, 17);
    AutoCloseCheck = new QCheckBox(QStringLiteral("アップロードに成功したら自動で閉じる"), this);
    AutoCloseCheck->setGeometry(0, 244, 229, 17);
    SaveOkBtn = new QPushButton(QStringLiteral("保存"), this);
    SaveOkBtn->setGeometry(72, 268, 75, 25);
    SaveOkBtn->setDefault(true);
    SaveOkBtn->setAutoDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("キャンセル"), this);
    CancelBtn->setGeometry(152, 268, 75, 25);
    CancelBtn->setAutoDefault(false);

    for (QLabel *l : {NameLabel, MailLabel, CommentLabel, PortLabel})
        l->adjustSize();
    NameLabel->setBuddy(NameEdit);
    MailLabel->setBuddy(MailEdit);
    CommentLabel->setBuddy(CommentEdit);
    PortLabel->setBuddy(PortComboBox);

    // Group one, group two, then the rest of the dialog.
    QWidget::setTabOrder(NameEdit, MailEdit);
    QWidget::setTabOrder(MailEdit, CommentEdit);
    QWidget::setTabOrder(CommentEdit, PortComboBox);
    QWidget::setTabOrder(PortComboBox, LowSpeedCheck);
    QWidget::setTabOrder(LowSpeedCheck, SaveToIniCheck);
    QWidget::setTabOrder(SaveToIniCheck, AutoCloseCheck);
    QWidget::setTabOrder(AutoCloseCheck, SaveOkBtn);
    QWidget::setTabOrder(SaveOkBtn, CancelBtn);

    connect(SaveOkBtn, &QPushButton::clicked, this, &TSetupForm::SaveOkBtnClick);
    connect(SaveToIniCheck, &QCheckBox::clicked, this, &TSetupForm::SaveToIniCheckClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TForm::reject);
}

int TSetupForm::ShowModal()
{
    FormShow();
    CentreOver(this, MenuForm);
    NameEdit->setFocus();
    return TForm::ShowModal();
}

void TSetupForm::FormShow()
{
    const TConfig &c = MenuForm->Config;
    PortComboBox->clear();
    for (const AnsiString &dev : ProbePorts(PortCandidates + SerialByIdNames(), c.COMPort)) {
        // A long device path does not fit the box: its tooltip shows it whole.
        PortComboBox->addItem(SjisToQString(dev));
        PortComboBox->setItemData(PortComboBox->count() - 1, SjisToQString(dev), Qt::ToolTipRole);
    }
    NameEdit->setText(SjisToQString(c.Name));
    MailEdit->setText(SjisToQString(c.EMail));
    CommentEdit->setText(SjisToQString(c.Comment));
    LowSpeedCheck->setChecked(c.LowSpeed);
    SaveToIniCheck->setChecked(c.SaveToIni);
    AutoCloseCheck->setChecked(c.AutoClose);
    int found = -1;
    for (int i = 0; i < PortComboBox->count() && found < 0; ++i)
        if (CompareText(QStringToSjis(PortComboBox->itemText(i)), c.COMPort) == 0)
            found = i;
    PortComboBox->setCurrentIndex(found);
    PortComboBox->setToolTip(PortComboBox->currentText());
}

void TSetupForm::SaveOkBtnClick()
{
    // The choice of store is checked before anything is taken from the
    // dialog: refused, the settings and their store stay as they were.
    if (!IniCanBeCreated())
        return;
    TConfig &c = MenuForm->Config;
    // A field the user left alone keeps its bytes, also those that decode
    // to no character.
    c.Name = SjisOfShown(NameEdit->text(), c.Name);
    c.EMail = SjisOfShown(MailEdit->text(), c.EMail);
    c.Comment = SjisOfShown(CommentEdit->text(), c.Comment);
    c.COMPort = PortComboBox->currentIndex() >= 0 ? QStringToSjis(PortComboBox->currentText()) : AnsiString();
    c.LowSpeed = LowSpeedCheck->isChecked();
    c.SaveToIni = SaveToIniCheck->isChecked();
    c.AutoClose = AutoCloseCheck->isChecked();
    try {
        MenuForm->SaveConfig();
    } catch (const EIniFileError &e) {
        // The dialog stays open with what the user typed, so nothing is lost.
        QMessageBox::critical(this, windowTitle(),
                              QStringLiteral("設定を保存できませんでした。\n%1").arg(e.ShownText()));
        return;
    }
    SetModalResult(mrOk);
}

void TSetupForm::SaveToIniCheckClick(bool checked)
{
    if (checked)
        IniCanBeCreated();
}

bool TSetupForm::IniCanBeCreated()
{
    const QString ini = TMenuForm::IniPath();
    if (!SaveToIniCheck->isChecked() || QFileInfo::exists(ini))
        return true;
    const int err = TIniFile(ini).CreateError();
    if (err == 0)
        return true;
    QString cause;
    switch (err) {
    case EACCES:
    case EPERM:
        cause = QStringLiteral("書き込む権限がありません");
        break;
    case EROFS:
        cause = QStringLiteral("読み取り専用です");
        break;
    default:
        cause = QStringLiteral("ファイルを作れません（%1）").arg(SystemErrorText(err));
    }
    SaveToIniCheck->setChecked(false);
    const QString text =
        QStringLiteral("INI ファイルに保存できません。\n\n"
                       "INI ファイルはプログラムと同じフォルダに作りますが、このフォルダには%1:\n%2\n\n"
                       "設定はこれまでどおり次のファイルに保存します:\n%3")
            .arg(cause, QFileInfo(ini).absolutePath(), TMenuForm::UserStorePath());
    if (ShowWarning)
        ShowWarning(text);
    else
        QMessageBox::warning(this, windowTitle(), text);
    return false;
}
