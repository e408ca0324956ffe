#pragma once
// The settings dialog: edits MenuForm->Config and saves it at once on "保存".
#include "platform/text/AnsiString.h"
#include "platform/ui/Forms.h"

#include <QList>

#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QComboBox;
class QRadioButton;

#include "comm/SerialDevice.h"

class TSetupForm : public TForm {
    Q_OBJECT
public:
    explicit TSetupForm(QWidget *parent = nullptr);

    QGroupBox *GroupBox1;
    QLabel *NameLabel;
    QLabel *MailLabel;
    QLineEdit *NameEdit;
    QLineEdit *MailEdit;
    QPushButton *SaveOkBtn;
    QPushButton *CancelBtn;
    QCheckBox *SaveToIniCheck;
    QLabel *CommentLabel;
    QLineEdit *CommentEdit;
    QGroupBox *GroupBox2;
    QLabel *PortLabel;
    QComboBox *PortComboBox;
    QCheckBox *LowSpeedCheck;
    QCheckBox *AutoCloseCheck;
    // Under the port box: why the chosen port cannot be opened now.
    QLabel *PortStateLabel;
    QLabel *ServerLabel;
    QLineEdit *ServerEdit;
    // Under the server field while it is empty: where registrations go then.
    QLabel *ServerHint;
    // Below the original rows: the windows' language from the next start.
    // Its texts are in both languages, so that either reader finds it.
    QGroupBox *LanguageGroup;
    QRadioButton *JapaneseRadio;
    QRadioButton *EnglishRadio;
    QRadioButton *AutoLanguageRadio;
    QLabel *LanguageNote;

    // The devices probed at each showing, before the adapters' stable
    // names (SerialByIdNames); tests replace them.
    QList<AnsiString> PortCandidates;

    // Shows a warning over the dialog; tests replace it.
    std::function<void(const QString &text)> ShowWarning;

    int ShowModal() override;

public slots:
    void FormShow();
    void SaveOkBtnClick();
    void SaveToIniCheckClick(bool checked);

private:
    // With the INI choice ticked while no INI file exists: true when the
    // program's folder takes one. Otherwise says why not, unticks the
    // choice and returns false.
    bool IniCanBeCreated();
    void Warn(const QString &text);
    // The characters of the fields that Shift-JIS cannot hold, named; empty
    // when there are none.
    QString UnencodableFields() const;
    // What becomes of the INI file beside the program when the INI choice
    // is unticked while that file exists. Keeping it ticks the choice again.
    enum IniAnswer { iaRename, iaKeepIni, iaBack };
    IniAnswer AskWhatBecomesOfIni();
    // After the per-user store was written: moves the INI file aside so that
    // the next start reads that store. False, told, when it stays.
    bool MoveIniAside();
    // Asks whether a port that is no serial port is to be saved all the
    // same; false: back to the dialog.
    bool KeepNonSerialPort(const AnsiString &port);
    void ShowPortState();
    void ShowServerHint();

    // The e-mail address with blanks that the user was warned of at this
    // showing: pressed again, "保存" keeps it as typed.
    QString mailWarned_;
};
