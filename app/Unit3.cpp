// The settings dialog: its controls, the port list and each port's state,
// the checks before saving, and saving on "保存".
#include "app/Unit3.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "comm/SerialDevice.h"
#include "platform/store/IniFile.h"
#include "platform/store/Paths.h"
#include "platform/text/ShiftJis.h"
#include "platform/text/Sjis.h"
#include "platform/ui/StdCtrls.h"
#include "platform/text/SysUtils.h"
#include "platform/store/SystemError.h"
#include "ranking/Unit4.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QFileInfo>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <cerrno>
#include <limits>

namespace {
constexpr int kPathRole = Qt::UserRole;
constexpr int kStateRole = Qt::UserRole + 1;
// The language box's height, and what moves down by it.
constexpr int kLanguageHeight = 108;
} // namespace

TSetupForm::TSetupForm(QWidget *parent) : TForm(parent), PortCandidates(DefaultPortCandidates())
{
    setWindowTitle(tr("ランキング登録の設定"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Grown from 397 for the language box.
    setFixedSize(232, 397 + kLanguageHeight);
    setFont(JapaneseFont(true, 12));

    GroupBox1 = new TGroupBox(tr("　個人情報設定　"), this);
    GroupBox1->setGeometry(0, 0, 232, 141);
    NameLabel = new QLabel(tr("お名前"), GroupBox1);
    NameLabel->move(12, 20);
    MailLabel = new QLabel(tr("メールアドレス"), GroupBox1);
    MailLabel->move(12, 44);
    NameEdit = new QLineEdit(GroupBox1);
    NameEdit->setGeometry(60, 16, 161, 20);
    MailEdit = new QLineEdit(GroupBox1);
    MailEdit->setGeometry(12, 64, 209, 20);
    CommentLabel = new QLabel(tr("デフォルトのコメント"), GroupBox1);
    CommentLabel->move(12, 92);
    CommentEdit = new QLineEdit(GroupBox1);
    CommentEdit->setGeometry(12, 112, 209, 20);

    GroupBox2 = new TGroupBox(tr("　通信設定　"), this);
    // Grown from 68 for the line under the port box and the server field.
    GroupBox2->setGeometry(0, 141, 232, 168);
    PortLabel = new QLabel(tr("COM ポート"), GroupBox2);
    PortLabel->move(12, 20);
    PortComboBox = new TPathComboBox(GroupBox2);
    PortComboBox->setGeometry(88, 16, 137, 20);
    connect(PortComboBox, &QComboBox::currentTextChanged, PortComboBox, &QWidget::setToolTip);
    LowSpeedCheck = new QCheckBox(tr("9600 bps で通信する"), GroupBox2);
    LowSpeedCheck->setGeometry(12, 44, 209, 17);
    // Additions to a group go below its original rows, which keep their
    // places.
    PortStateLabel = new QLabel(GroupBox2);
    PortStateLabel->setGeometry(12, 62, 209, 14);
    ServerLabel = new QLabel(tr("ランキングサーバー"), GroupBox2);
    ServerLabel->move(12, 80);
    ServerEdit = new QLineEdit(GroupBox2);
    ServerEdit->setGeometry(12, 96, 209, 20);
    ServerEdit->setPlaceholderText(tr("https://ホスト名[:ポート]"));
    ServerHint = new QLabel(tr("空欄のときの送り先はこの版の仮のアドレスで、どこにもつながりません。"
                                           "登録先のサーバーを指定してください。"),
                            GroupBox2);
    ServerHint->setGeometry(12, 118, 209, 44);
    ServerHint->setWordWrap(true);
    ServerHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    SaveToIniCheck = new QCheckBox(tr("レジストリ嫌い、INI ファイルに保存して！"), this);
    SaveToIniCheck->setGeometry(0, 320, 229, 17);
    AutoCloseCheck = new QCheckBox(tr("アップロードに成功したら自動で閉じる"), this);
    AutoCloseCheck->setGeometry(0, 344, 229, 17);
    LanguageGroup = new TGroupBox(QStringLiteral("　表示言語 / Language　"), this);
    LanguageGroup->setGeometry(0, 366, 232, kLanguageHeight - 4);
    JapaneseRadio = new QRadioButton(QStringLiteral("日本語"), LanguageGroup);
    JapaneseRadio->setGeometry(12, 18, 90, 17);
    EnglishRadio = new QRadioButton(QStringLiteral("English"), LanguageGroup);
    EnglishRadio->setGeometry(110, 18, 111, 17);
    // Too long for one line of the dialog: the English half goes below.
    AutoLanguageRadio = new QRadioButton(QStringLiteral("自動（システムに合わせる）/\nAutomatic (follow the system)"),
                                         LanguageGroup);
    AutoLanguageRadio->setGeometry(12, 38, 209, 32);
    LanguageNote = new QLabel(QStringLiteral("次の起動から切り替わります /\nTakes effect at the next start"),
                              LanguageGroup);
    LanguageNote->setGeometry(12, 72, 209, 28);
    LanguageNote->setWordWrap(true);
    LanguageNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SaveOkBtn = new QPushButton(tr("保存"), this);
    SaveOkBtn->setGeometry(72, 368 + kLanguageHeight, 75, 25);
    SaveOkBtn->setDefault(true);
    SaveOkBtn->setAutoDefault(true);
    CancelBtn = new QPushButton(tr("キャンセル"), this);
    CancelBtn->setGeometry(152, 368 + kLanguageHeight, 75, 25);
    CancelBtn->setAutoDefault(false);

    // A stored value of any length is shown whole, so that one left alone
    // is saved with all its bytes (the default maximum is 32767).
    for (QLineEdit *e : findChildren<QLineEdit *>())
        e->setMaxLength(std::numeric_limits<int>::max());

    for (QLabel *l : {NameLabel, MailLabel, CommentLabel, PortLabel, ServerLabel})
        l->adjustSize();
    NameLabel->setBuddy(NameEdit);
    MailLabel->setBuddy(MailEdit);
    CommentLabel->setBuddy(CommentEdit);
    PortLabel->setBuddy(PortComboBox);
    ServerLabel->setBuddy(ServerEdit);

    // Group one, group two, then the rest of the dialog.
    QWidget::setTabOrder(NameEdit, MailEdit);
    QWidget::setTabOrder(MailEdit, CommentEdit);
    QWidget::setTabOrder(CommentEdit, PortComboBox);
    QWidget::setTabOrder(PortComboBox, LowSpeedCheck);
    QWidget::setTabOrder(LowSpeedCheck, ServerEdit);
    QWidget::setTabOrder(ServerEdit, SaveToIniCheck);
    QWidget::setTabOrder(SaveToIniCheck, AutoCloseCheck);
    QWidget::setTabOrder(AutoCloseCheck, JapaneseRadio);
    QWidget::setTabOrder(JapaneseRadio, EnglishRadio);
    QWidget::setTabOrder(EnglishRadio, AutoLanguageRadio);
    QWidget::setTabOrder(AutoLanguageRadio, SaveOkBtn);
    QWidget::setTabOrder(SaveOkBtn, CancelBtn);

    connect(SaveOkBtn, &QPushButton::clicked, this, &TSetupForm::SaveOkBtnClick);
    connect(SaveToIniCheck, &QCheckBox::clicked, this, &TSetupForm::SaveToIniCheckClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TForm::reject);
    // A listed entry puts its bare path into the field: its mark is for the
    // eye only. Chosen again after typing, the entry keeps its index but
    // puts its text back into the field.
    auto putPath = [this](int i) {
        if (i >= 0)
            PortComboBox->setEditText(PortComboBox->itemData(i, kPathRole).toString());
        ShowPortState();
    };
    connect(PortComboBox, &QComboBox::currentIndexChanged, this, putPath);
    connect(PortComboBox, &QComboBox::activated, this, putPath);
    connect(PortComboBox, &QComboBox::editTextChanged, this, &TSetupForm::ShowPortState);
    connect(ServerEdit, &QLineEdit::textChanged, this, &TSetupForm::ShowServerHint);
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
    mailWarned_.clear();
    PortComboBox->clear();
    for (const TListedPort &port : ProbePortList(PortCandidates, c.COMPort, SerialByIdNames())) {
        const QString &path = port.name;
        const QString about = port.description.isEmpty() ? QString() : " - " + port.description;
        PortComboBox->addItem(path + about + PortMark(port.state), path);
        const int i = PortComboBox->count() - 1;
        PortComboBox->setItemData(i, int(port.state), kStateRole);
        // A long device path does not fit the box: its tooltip shows it whole.
        PortComboBox->setItemData(i, path, Qt::ToolTipRole);
    }
    // The open list is as wide as its longest entry, so that a mark is seen.
    QAbstractItemView *list = PortComboBox->view();
    list->setMinimumWidth(std::max(PortComboBox->width(), list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                                                             list->style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
    NameEdit->setText(SjisToQString(c.Name));
    MailEdit->setText(SjisToQString(c.EMail));
    CommentEdit->setText(SjisToQString(c.Comment));
    LowSpeedCheck->setChecked(c.LowSpeed);
    SaveToIniCheck->setChecked(c.SaveToIni);
    AutoCloseCheck->setChecked(c.AutoClose);
    ServerEdit->setText(SjisToQString(c.RankingServer));
    (c.Language == "en" ? EnglishRadio : c.Language == "auto" ? AutoLanguageRadio : JapaneseRadio)->setChecked(true);
    int found = -1;
    for (int i = 0; i < PortComboBox->count() && found < 0; ++i)
        if (CompareText(QStringToSjis(PortComboBox->itemData(i, kPathRole).toString()), c.COMPort) == 0)
            found = i;
    PortComboBox->setCurrentIndex(found);
    // Setting an entry's data above put the current entry's text, mark and
    // all, into the field.
    PortComboBox->setEditText(found < 0 ? QString() : PortComboBox->itemData(found, kPathRole).toString());
    PortComboBox->setToolTip(PortComboBox->currentText());
    ShowPortState();
    ShowServerHint();
}

void TSetupForm::ShowPortState()
{
    // The state the probe found for the entry the field names; a path
    // typed anew is tried when it is saved.
    const AnsiString typed = QStringToSjis(PortComboBox->currentText().trimmed());
    QString text;
    for (int i = 0; i < PortComboBox->count() && text.isEmpty(); ++i)
        if (CompareText(QStringToSjis(PortComboBox->itemData(i, kPathRole).toString()), typed) == 0)
            text = PortStateText(SerialDeviceState(PortComboBox->itemData(i, kStateRole).toInt()));
    PortStateLabel->setText(text);
}

void TSetupForm::ShowServerHint() { ServerHint->setVisible(ServerEdit->text().trimmed().isEmpty()); }

void TSetupForm::Warn(const QString &text)
{
    if (ShowWarning)
        ShowWarning(text);
    else
        QMessageBox::warning(this, windowTitle(), text);
}

QString TSetupForm::UnencodableFields() const
{
    const TConfig &c = MenuForm->Config;
    const struct {
        QString label;
        QString shown;
        AnsiString stored;
    } fields[] = {
        {tr("お名前"), NameEdit->text(), c.Name},
        {tr("メールアドレス"), MailEdit->text(), c.EMail},
        {tr("デフォルトのコメント"), CommentEdit->text(), c.Comment},
        {tr("COM ポート"), PortComboBox->currentText(), c.COMPort},
        {tr("ランキングサーバー"), ServerEdit->text(), c.RankingServer},
    };
    QStringList lines;
    for (const auto &f : fields) {
        // A field left as it was keeps its stored bytes, whatever they show.
        if (f.shown == SjisToQString(f.stored))
            continue;
        if (const QStringList bad = SjisUnencodable(f.shown); !bad.isEmpty())
            lines << QStringLiteral("%1: %2").arg(f.label, DescribeCharacters(bad));
    }
    return lines.join(QLatin1Char('\n'));
}

void TSetupForm::SaveOkBtnClick()
{
    // Nothing is stored that the store cannot hold as typed: a character
    // Shift-JIS lacks would come back as "?".
    if (const QString bad = UnencodableFields(); !bad.isEmpty()) {
        Warn(tr("次の文字は Shift-JIS で表せないため保存できません。"
                            "取り除くか書き換えてから「保存」を押してください。\n\n%1").arg(bad));
        return;
    }
    if (const QString problem = RankingServerProblem(ServerEdit->text()); !problem.isEmpty()) {
        Warn(tr("ランキングサーバーの指定を保存できません。%1\n\n"
                            "例: https://ranking.example.org\n"
                            "　  https://ranking.example.org:8443\n"
                            "　  192.168.1.10:8080（TLS なし）").arg(problem));
        ServerEdit->setFocus();
        return;
    }
    if (const QString mail = MailEdit->text(); MailHasBlanks(mail) && mail != mailWarned_) {
        mailWarned_ = mail;
        Warn(tr("メールアドレス「%1」の前後または途中に空白があります。"
                                "ランキングでは空白のないアドレスとは別の人として扱われます。\n\n"
                                "空白を取り除いてから「保存」を押してください。"
                                "このままでよければ、もう一度「保存」を押してください。")
                 .arg(mail));
        MailEdit->setFocus();
        return;
    }
    // A port typed or chosen anew is tried once, before anything is saved.
    const AnsiString newPort = SjisOfShown(PortComboBox->currentText().trimmed(), MenuForm->Config.COMPort);
    const bool portChanged = !newPort.isEmpty() && CompareText(newPort, MenuForm->Config.COMPort) != 0;
    const SerialDeviceState portState = portChanged ? ProbeSerialDevice(newPort) : SerialDeviceState::Free;
    if (portState == SerialDeviceState::NotSerial && !KeepNonSerialPort(newPort)) {
        PortComboBox->setFocus();
        return;
    }
    bool moveIni = false;
    if (!SaveToIniCheck->isChecked() && QFileInfo::exists(TMenuForm::IniPath())) {
        const IniAnswer answer = AskWhatBecomesOfIni();
        if (answer == iaBack)
            return;
        moveIni = answer == iaRename;
    }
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
    c.COMPort = newPort;
    c.LowSpeed = LowSpeedCheck->isChecked();
    c.SaveToIni = SaveToIniCheck->isChecked();
    c.AutoClose = AutoCloseCheck->isChecked();
    c.RankingServer = SjisOfShown(ServerEdit->text().trimmed(), c.RankingServer);
    // Japanese as never chosen stays unstored: it is what no choice means.
    const AnsiString language = EnglishRadio->isChecked() ? "en" : AutoLanguageRadio->isChecked() ? "auto" : "ja";
    if (!(language == "ja" && c.Language.isEmpty()))
        c.Language = language;
    try {
        MenuForm->SaveConfig();
    } catch (const EIniFileError &e) {
        // The dialog stays open with what the user typed, so nothing is lost.
        QMessageBox::critical(this, windowTitle(),
                              tr("設定を保存できませんでした。\n%1").arg(e.ShownText()));
        return;
    }
    // Only once the per-user store holds the settings may the INI file
    // stop being the one that is read.
    if (moveIni && !MoveIniAside())
        return;
    // A port typed or chosen anew that cannot be opened now is kept: the
    // adapter may be plugged in later. The user hears why it failed now
    // (one that is no serial port was asked about already).
    if (portState != SerialDeviceState::NotSerial) {
        if (const QString why = PortStateText(portState); !why.isEmpty())
            Warn(tr("ポート %1 を保存しましたが、%2\n"
                                "このままでは「アップロード」で開けません。")
                     .arg(SjisToQString(c.COMPort), why));
    }
    SetModalResult(mrOk);
}

bool TSetupForm::KeepNonSerialPort(const AnsiString &port)
{
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    tr("%1 はシリアルポートではありません。\n"
                                   "このままでは「アップロード」で開けません。それでも保存しますか？")
                        .arg(SjisToQString(port)),
                    QMessageBox::NoButton, this);
    QPushButton *keep = box.addButton(tr("このまま保存"), QMessageBox::AcceptRole);
    QPushButton *back = box.addButton(tr("戻る"), QMessageBox::RejectRole);
    box.setDefaultButton(back);
    box.exec();
    return box.clickedButton() == keep;
}

TSetupForm::IniAnswer TSetupForm::AskWhatBecomesOfIni()
{
    const QString ini = TMenuForm::IniPath();
    const QString text =
        tr("INI ファイルがプログラムと同じフォルダにあります:\n%1\n\n"
                       "このファイルがあるかぎり、次の起動でもその内容が使われ、"
                       "ここでの変更は次のファイルに保存されても読まれません:\n%2\n\n"
                       "INI ファイルの名前を %3 に変えて（消しはしません）、変更が次の起動でも使われるようにしますか？"
                       "それとも INI ファイルに保存し続けますか？")
            .arg(ini, TMenuForm::UserStorePath(), QFileInfo(TMenuForm::IniAsideName()).fileName());
    QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::NoButton, this);
    QPushButton *rename = box.addButton(tr("名前を変えて保存"), QMessageBox::AcceptRole);
    QPushButton *keep = box.addButton(tr("INI ファイルに保存"), QMessageBox::AcceptRole);
    box.addButton(tr("戻る"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.exec();
    const IniAnswer answer = box.clickedButton() == rename ? iaRename : box.clickedButton() == keep ? iaKeepIni : iaBack;
    if (answer == iaKeepIni)
        SaveToIniCheck->setChecked(true);
    return answer;
}

bool TSetupForm::MoveIniAside()
{
    const QString ini = TMenuForm::IniPath();
    int err = 0;
    if (TMenuForm::RenameIniAside(err))
        return true;
    // In a folder that is not the user's own, the file is not the user's
    // to remove or to write either.
    const QString remedy = IsOwnFolder(QFileInfo(ini).absolutePath())
        ? tr("INI ファイルに保存するには、INI の欄にチェックを入れて「保存」を押してください。")
        : tr("管理者に頼んで、次の INI ファイルを削除してもらってください:\n%1").arg(ini);
    Warn(tr("設定は次のファイルに保存しましたが、INI ファイルの名前を変えられませんでした (%1):\n%2\n\n"
                        "このままでは次の起動でも INI ファイルの内容が使われます。%3")
             .arg(SystemErrorText(err), TMenuForm::UserStorePath(), remedy));
    return false;
}

void TSetupForm::SaveToIniCheckClick(bool checked)
{
    if (checked)
        IniCanBeCreated();
}

bool TSetupForm::IniCanBeCreated()
{
    const QString ini = TMenuForm::IniPath();
    if (!SaveToIniCheck->isChecked())
        return true;
    const int err = TMenuForm::IniCreateError();
    if (err == 0)
        return true;
    QString cause;
    switch (err) {
    case EACCES:
    case EPERM:
        cause = tr("書き込む権限がありません");
        break;
    case EROFS:
        cause = tr("読み取り専用です");
        break;
    default:
        cause = tr("ファイルを作れません（%1）").arg(SystemErrorText(err));
    }
    SaveToIniCheck->setChecked(false);
    Warn(
        tr("INI ファイルに保存できません。\n\n"
                       "INI ファイルはプログラムと同じフォルダに作りますが、このフォルダには%1:\n%2\n\n"
                       "設定はこれまでどおり次のファイルに保存します:\n%3")
            .arg(cause, QFileInfo(ini).absolutePath(), TMenuForm::UserStorePath()));
    return false;
}
