// Where the windows land under a real window manager (openbox on a virtual
// X display): frames exist there, so a position read before the first
// showing differs from one read later, and the dialog must find room beside
// the upload window on a real screen.
#include "app/Globals.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "link/Unit2.h"
#include "platform/store/Paths.h"
#include "ranking/Unit4.h"
#include "platform/store/TestHooks.h"
#include "DestroyForms.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestWindowManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void laterShowingsLandWhereTheFirstDid();
    void dialogLeavesTheUploadLogInView();

private:
    // Shows the dialog from the upload window (or alone) and returns its
    // frame and client rectangles once the window manager has placed it.
    QPair<QRect, QRect> ShowDialog();
    QTemporaryDir dir_;
    QProcess wm_;
};

void TestWindowManager::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display (run under xvfb-run)");
    wm_.setProgram(QStringLiteral("openbox"));
    wm_.setArguments({QStringLiteral("--sm-disable")});
    wm_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm_.start();
    QVERIFY2(wm_.waitForStarted(5000), "openbox did not start");
    // The manager is at work once a new window gets a frame.
    bool framed = false;
    for (int i = 0; i < 50 && !framed; ++i) {
        QWidget probe;
        probe.resize(100, 50);
        probe.show();
        if (QTest::qWaitForWindowExposed(&probe, 1000)) {
            QTest::qWait(50);
            framed = probe.frameGeometry() != probe.geometry();
        }
        probe.hide();
    }
    QVERIFY2(framed, "openbox framed no window");
    SetExecutablePathForTesting(dir_.filePath("pelnor"));
    SetUserConfigDirForTesting(dir_.path());
    CreateForms();
    ShowMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(MenuForm));
    CommentForm->ScoreFile = TScoreFile {12, "Puzzle", 3000, "AB12"};
}

void TestWindowManager::cleanupTestCase()
{
    if (MenuForm)
        DestroyForms();
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
    if (wm_.state() != QProcess::NotRunning) {
        wm_.terminate();
        if (!wm_.waitForFinished(5000))
            wm_.kill();
    }
}

QPair<QRect, QRect> TestWindowManager::ShowDialog()
{
    QPair<QRect, QRect> at;
    QTimer::singleShot(0, CommentForm, [&at] {
        QVERIFY(QTest::qWaitForWindowExposed(CommentForm));
        QTest::qWait(200); // the manager's configure notices
        at = {CommentForm->frameGeometry(), CommentForm->geometry()};
        CommentForm->NextBtn->click();
    });
    if (UploadForm->isVisible())
        UploadForm->ConfirmUpload();
    else
        CommentForm->ShowModal();
    return at;
}

void TestWindowManager::laterShowingsLandWhereTheFirstDid()
{
    const QPair<QRect, QRect> first = ShowDialog();
    QVERIFY(first.first != first.second); // it had a frame
    for (int i = 0; i < 2; ++i) {
        const QPair<QRect, QRect> later = ShowDialog();
        QCOMPARE(later.first, first.first);
        QCOMPARE(later.second, first.second);
    }
}

void TestWindowManager::dialogLeavesTheUploadLogInView()
{
    CentreOver(UploadForm, MenuForm);
    UploadForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(UploadForm));
    QTest::qWait(200);
    const QRect upload = UploadForm->frameGeometry();
    for (int i = 0; i < 2; ++i) {
        const QRect dialog = ShowDialog().first;
        QVERIFY2(!dialog.intersects(upload), qPrintable(QString("dialog %1,%2 %3x%4, upload %5,%6 %7x%8")
                                                         .arg(dialog.x()).arg(dialog.y()).arg(dialog.width())
                                                         .arg(dialog.height()).arg(upload.x()).arg(upload.y())
                                                         .arg(upload.width()).arg(upload.height())));
    }
    UploadForm->hide();
}

QTEST_MAIN(TestWindowManager)
#include "tst_window_manager.moc"
