#pragma once
// The settings dialog: edits MenuForm->Config and saves it at once on "保存".
#include "platform/AnsiString.h"
#include "platform/Forms.h"

#include <QList>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QComboBox;

// The serial devices the dialog offers, in this order: the candidates that
// can be opened now, then stored when it can be opened and is not among
// them (so a pseudo-terminal of the simulator stays selectable).
QList<AnsiString> ProbePorts(const QList<AnsiString> &candidates, const AnsiString &stored);

// /dev/ttyS0-8, /dev/ttyUSB0-8, /dev/ttyACM0-8.
QList<AnsiString> DefaultPortCandidates();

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

    // The devices probed at each showing; tests replace them.
    QList<AnsiString> PortCandidates;

    int ShowModal() override;

public slots:
    void FormShow();
    void SaveOkBtnClick();
};
