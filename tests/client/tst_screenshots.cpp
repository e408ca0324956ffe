// Every window and dialog in each language on a real X display: each one's
// picture is written beside the test's output (screenshots/LANGUAGE/), for
// a person to look at, and no caption, label, check box or button shows
// less than its whole text. The message boxes lay themselves out; they are
// pictured as they come up.
#include "DestroyForms.h"
#include "ProgramFolder.h"
#include "app/Startup.h"
#include "comm/SerialDevice.h"
#include "link/LinkTexts.h"
#include "platform/store/TestHooks.h"
#include "platform/text/Sjis.h"
#include "platform/ui/SpeedButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cerrno>
#include <functional>
#include <sys/stat.h>

using Bytes = QByteArray;

namespace {
// What of w's own texts does not fit it, one line each; empty when all fit.
QStringList Clipped(const QString &where, QWidget *root)
{
    QStringList out;
    auto report = [&](QWidget *w, const QString &text, QSize need) {
        out << QString("%1: %2 \"%3\" needs %4x%5, has %6x%7")
                   .arg(where, QString::fromLatin1(w->metaObject()->className()), text)
                   .arg(need.width()).arg(need.height()).arg(w->width()).arg(w->height());
    };
    QList<QWidget *> all = root->findChildren<QWidget *>();
    for (QWidget *w : all) {
        if (!w->isVisibleTo(root))
            continue;
        const QFontMetrics fm(w->font());
        // A single line at the font's size fits the rows of the original
        // layout, which are as high as the font: only lines beyond the first
        // need room of their own.
        const auto tooLow = [&fm](const QString &text, int height) {
            return text.contains('\n') && fm.size(0, text).height() > height;
        };
        if (auto *l = qobject_cast<QLabel *>(w); l && !l->text().isEmpty()) {
            const QSize need = l->wordWrap() ? QSize(l->width(), l->heightForWidth(l->width()))
                                             : fm.size(0, l->text());
            if (need.width() > l->contentsRect().width() ||
                (l->wordWrap() ? need.height() > l->height() : tooLow(l->text(), l->height())))
                report(l, l->text(), need);
            // A caption sized to its text must stop short of its field.
            if (QWidget *field = l->buddy(); field && field->parentWidget() == l->parentWidget() &&
                                             field->geometry().intersects(l->geometry()))
                out << QString("%1: QLabel \"%2\" runs into its field").arg(where, l->text());
        } else if (auto *g = qobject_cast<QGroupBox *>(w); g && !g->title().isEmpty()) {
            const QSize need(fm.horizontalAdvance(g->title()) + 16, fm.height());
            if (need.width() > g->width())
                report(g, g->title(), need);
        } else if (qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w)) {
            auto *b = static_cast<QAbstractButton *>(w);
            const QSize need = b->sizeHint();
            if (need.width() > b->width() || tooLow(b->text(), b->height()))
                report(b, b->text(), need);
        } else if (auto *p = qobject_cast<QPushButton *>(w); p && !p->text().isEmpty()) {
            const QSize need(fm.horizontalAdvance(p->text()) + 8, fm.height());
            if (need.width() > p->width())
                report(p, p->text(), need);
        } else if (auto *s = qobject_cast<TSpeedButton *>(w); s && s->text().trimmed().size() > 1) {
            // The picture (at most 32 wide) and its gap to the left of the caption.
            const QSize need(fm.horizontalAdvance(s->text().trimmed()) + 36, fm.height());
            if (need.width() > s->width())
                report(s, s->text(), need);
        }
    }
    return out;
}
} // namespace

class TestScreenshots : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void everyWindowInEachLanguage_data();
    void everyWindowInEachLanguage();

private:
    // Pictures w as name and checks its texts (not those of a message box,
    // which Qt lays out to fit them).
    void Shoot(const QString &name, QWidget *w);
    // Runs then() once w is shown and painted, inside whatever modal loop
    // shows it.
    void WhenShown(QWidget *w, std::function<void()> then);
    // Pictures the next message box to come up as name, then answers it as
    // Escape would.
    void CatchBox(const QString &name);
    void SettingsWarnings();
    void Confirmation();
    QString ini() const { return dir_->filePath("pelnor.INI"); }

    std::unique_ptr<QTemporaryDir> dir_;
    QString language_;
    QStringList shot_, problems_;
};

void TestScreenshots::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display (run under xvfb-run)");
}

void TestScreenshots::cleanup()
{
    DestroyForms();
    qDeleteAll(QCoreApplication::instance()->findChildren<QTranslator *>());
    SetIniFileFaultsForTesting({});
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
}

void TestScreenshots::Shoot(const QString &name, QWidget *w)
{
    const QString folder = QStringLiteral(PELNOR_SCREENSHOTS "/") + language_;
    QDir().mkpath(folder);
    if (!w->grab().save(folder + "/" + name + ".png"))
        problems_ << name + ": the picture could not be written";
    shot_ << name;
    if (!qobject_cast<QMessageBox *>(w))
        problems_ += Clipped(name, w);
}

void TestScreenshots::WhenShown(QWidget *w, std::function<void()> then)
{
    auto *poll = new QTimer(this);
    poll->setInterval(20);
    connect(poll, &QTimer::timeout, this, [this, w, poll, then]() {
        if (!w->isVisible() || !QTest::qWaitForWindowExposed(w, 0))
            return;
        poll->stop();
        poll->deleteLater();
        QTest::qWait(50); // the first paint
        then();
    });
    poll->start();
}

void TestScreenshots::CatchBox(const QString &name)
{
    auto *poll = new QTimer(this);
    poll->setInterval(20);
    connect(poll, &QTimer::timeout, this, [this, name, poll]() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible() || !QTest::qWaitForWindowExposed(box, 0))
                continue;
            poll->stop();
            poll->deleteLater();
            QTest::qWait(50);
            Shoot(name, box);
            box->reject();
            return;
        }
    });
    // A box that never comes is told when the row ends: no picture.
    poll->start();
}

void TestScreenshots::everyWindowInEachLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("Japanese") << "ja";
    QTest::newRow("English") << "en";
}

void TestScreenshots::everyWindowInEachLanguage()
{
    QFETCH(QString, language);
    language_ = language;
    shot_.clear();
    problems_.clear();
    dir_ = std::make_unique<QTemporaryDir>();
    SetExecutablePathForTesting(dir_->filePath("pelnor"));
    QVERIFY(MakeProgramUsersFolder(dir_->path()));
    SetUserConfigDirForTesting(dir_->path());
    {
        QFile f(ini());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Pelnor]\r\nName=Taro\r\nEMail=taro@example.org\r\nComment=Hello\r\nLanguage=" +
                language.toLatin1() + "\r\n");
    }
    QVERIFY(InstallLanguage(LanguageOf(TMenuForm::StoredLanguage(), QLocale(QLocale::English))));
    QCoreApplication::setApplicationName(QCoreApplication::translate("TMenuForm", "ランキング登録"));
    CreateForms();
    SetupForm->PortCandidates.clear();

    ShowMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(MenuForm));
    QTest::qWait(50);
    Shoot("main", MenuForm);

    SettingsWarnings();
    Confirmation();

    // The upload window with a log of every kind of line, and its close
    // question.
    UploadForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(UploadForm));
    TUploadTally tally;
    tally.Listed = 7;
    tally.Received = 6;
    tally.NoScore = 2;
    tally.Registered = 2;
    tally.Failed = 1;
    tally.Unknown = 1;
    tally.Declined = 1;
    for (const AnsiString &line :
         {LinkText::NotConnected(), LinkText::NoPortChosen(), LinkText::NotOpened("/dev/ttyUSB0", 5),
          LinkText::Opened("/dev/ttyUSB0", "RS-232 Serial Port"), LinkText::NoLowLatency("/dev/ttyUSB0", 22),
          LinkText::AwaitingReply(), LinkText::Listing(), LinkText::Processing("PUZZLE.SCR"), LinkText::Registered(),
          LinkText::Processing("RACER.SCR"), LinkText::RegistrationFailed(),
          LinkText::Cause(LinkText::FetchFailed()),
          LinkText::RegistrationUnknown(), LinkText::CheckBeforeRetry(), LinkText::NotRegistered(),
          LinkText::UnknownFormat("BROKEN.SCR"), LinkText::NoScoreToRegister("ZERO.SCR", 0),
          LinkText::TooLarge("BIG.SCR", 1048576), LinkText::ReceiveFailed(), LinkText::LineTooLong(4096),
          LinkText::InputLost(2), LinkText::CommunicationError(8), LinkText::DeviceLost("/dev/ttyUSB0"),
          LinkText::NoReply(), LinkText::NoScoreFile(), LinkText::DoneWithMissedFiles(), FileTallyText(tally),
          TallyText(tally)})
        UploadForm->Log(line);
    UploadForm->SetStatus(LinkText::DoneWithLosses());
    UploadForm->ProgressLabel->setText(LinkText::ReceiveStopped("PUZZLE.SCR", "12,288"));
    UploadForm->ProgressLabel->show();
    QTest::qWait(50);
    Shoot("upload", UploadForm);
    for (int i = 0; i < UploadForm->StatusBar->Panels.size(); ++i)
        if (UploadForm->StatusBar->DrawnText(i) != UploadForm->StatusBar->Panels[i].Text)
            problems_ << "upload: status panel " + QString::number(i) + " shows \"" +
                             UploadForm->StatusBar->DrawnText(i) + "\"";
    // Tall and wide enough to show the whole log at once.
    UploadForm->resize(std::max(UploadForm->width(), 620), std::max(UploadForm->height(), 520));
    QTest::qWait(50);
    Shoot("upload-full-log", UploadForm);
    CatchBox("close-question");
    UploadForm->FormCloseQuery();
    QTRY_VERIFY(shot_.contains("close-question"));
    UploadForm->hide();

    // The main window's warning when the settings cannot be read: a folder
    // where the INI file should be.
    DestroyForms();
    QFile::remove(ini());
    QVERIFY(QDir().mkdir(ini()));
    CatchBox("warning-settings-unreadable");
    CreateForms();

    const QStringList expected = {"main",
                                  "settings",
                                  "warning-unencodable",
                                  "warning-server",
                                  "warning-mail-blanks",
                                  "question-not-serial",
                                  "warning-port-missing",
                                  "question-ini-in-use",
                                  "warning-save-failed",
                                  "warning-ini-cannot-be-created",
                                  "confirmation",
                                  "warning-comment-unencodable",
                                  "question-mail-blanks",
                                  "upload",
                                  "upload-full-log",
                                  "close-question",
                                  "warning-settings-unreadable"};
    QCOMPARE(shot_, expected);
    QVERIFY2(problems_.isEmpty(), qPrintable(problems_.join('\n')));
}

void TestScreenshots::SettingsWarnings()
{
    SetupForm->FormShow();
    SetupForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(SetupForm));
    QTest::qWait(50);
    Shoot("settings", SetupForm);
    // The line under the port box, in each state the probe can find.
    for (SerialDeviceState state : {SerialDeviceState::Missing, SerialDeviceState::Busy, SerialDeviceState::Refused,
                                    SerialDeviceState::NotSerial}) {
        SetupForm->PortStateLabel->setText(PortStateText(state));
        problems_ += Clipped("settings port state", SetupForm);
    }
    SetupForm->PortStateLabel->clear();
    // Each warning from what the user typed; the dialog is shown afresh
    // after each, as a new showing would.
    const struct {
        const char *name;
        std::function<void()> type;
    } cases[] = {
        {"warning-unencodable", [] { SetupForm->NameEdit->setText(QStringLiteral("Taro 😀")); }},
        {"warning-server", [] { SetupForm->ServerEdit->setText("https://ranking.example.org/scores"); }},
        {"warning-mail-blanks", [] { SetupForm->MailEdit->setText("taro @example.org"); }},
        {"question-not-serial", [] { SetupForm->PortComboBox->setEditText("/dev/null"); }},
        {"warning-port-missing", [this] { SetupForm->PortComboBox->setEditText(dir_->filePath("ttyGONE")); }},
        {"question-ini-in-use", [] { SetupForm->SaveToIniCheck->setChecked(false); }},
        {"warning-save-failed", [] {
             IniFileFaultsForTesting faults;
             faults.beforeReplace = [](const QString &path) { throw EIniFileError("full", ENOSPC, path); };
             SetIniFileFaultsForTesting(faults);
         }},
    };
    for (const auto &c : cases) {
        SetupForm->FormShow();
        SetupForm->show();
        c.type();
        CatchBox(c.name);
        SetupForm->SaveOkBtnClick();
        QTRY_VERIFY2(shot_.contains(c.name), c.name);
        SetIniFileFaultsForTesting({});
    }
    // No INI file, and a program folder writable by its group: ticking the
    // INI choice says why it cannot be.
    QFile::remove(ini());
    MenuForm->Config.SaveToIni = false;
    QVERIFY(::chmod(QFile::encodeName(dir_->path()).constData(), 0770) == 0);
    SetupForm->FormShow();
    SetupForm->show();
    CatchBox("warning-ini-cannot-be-created");
    SetupForm->SaveToIniCheck->click();
    QTRY_VERIFY(shot_.contains("warning-ini-cannot-be-created"));
    QVERIFY(::chmod(QFile::encodeName(dir_->path()).constData(), 0700) == 0);
    SetupForm->hide();
}

void TestScreenshots::Confirmation()
{
    CommentForm->ScoreFile = TScoreFile{12, Sjis("パズル"), 3000, "AB12"};
    CommentForm->PreviousResult = mrUnknown;
    CommentForm->PreviousCause = Sjis("サーバー「ranking.example.org」から 30 秒以内に答えがありませんでした。");
    WhenShown(CommentForm, [this] {
        Shoot("confirmation", CommentForm);
        // The line left of the comment hint: each outcome of the last
        // time, and the wait for the server.
        for (const char *outcome : {"前回の登録：成功", "前回の登録：失敗", "前回の登録：結果不明", "前回：登録しませんでした",
                                    "ランキングに送信しています…"}) {
            CommentForm->OutcomeLabel->setText(QCoreApplication::translate("TCommentForm", outcome));
            problems_ += Clipped("confirmation outcome", CommentForm);
        }
        CatchBox("warning-comment-unencodable");
        CommentForm->CommentEdit->setText(QStringLiteral("GG 😀"));
        CommentForm->UploadBtnClick();
        CommentForm->CommentEdit->setText("Hello");
        MenuForm->Config.EMail = "taro @example.org";
        CatchBox("question-mail-blanks");
        CommentForm->UploadBtnClick();
        MenuForm->Config.EMail = "taro@example.org";
        CommentForm->reject();
    });
    CommentForm->ShowModal();
}

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
