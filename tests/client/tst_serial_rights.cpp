// A serial device this user may not use, told apart from one that is busy:
// the driver's error number, the port probe, and the upload window's log,
// which says who may use the device and how to get the right.
//
// Root may open every device, so the test re-runs itself as "nobody" (with
// setpriv) on a pseudo-terminal whose owner and mode it sets; the child
// reports what it saw on its standard output. Without root it is skipped.
#include "PtyPair.h"
#include "app/Globals.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "comm/SerialDevice.h"
#include "comm/SerialDriver.h"
#include "link/Unit2.h"
#include "platform/store/Paths.h"
#include "platform/text/ShiftJis.h"
#include "platform/text/Sjis.h"
#include "ranking/Unit4.h"
#include "platform/store/TestHooks.h"
#include "PortProbe.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// First argument of the child run, with the device path after it. RunAsNobody passes it and main()
// looks for it, so both sides share this one spelling.
const char kChildFlag[] = "--as-unprivileged-child";

// These words are the child's half of a plain text protocol: the parent compares them with the
// "probe" column of the test rows, so a word changed here must change there too. The "?" is
// reached only by a value outside the listed states.
const char *StateName(SerialDeviceState s)
{
    switch (s) {
    case SerialDeviceState::Free: return "free";
    case SerialDeviceState::Busy: return "busy";
    case SerialDeviceState::Refused: return "refused";
    case SerialDeviceState::Missing: return "missing";
    case SerialDeviceState::NotSerial: return "not serial";
    }
    return "?";
}

// The child: what the driver, the probe and the upload window make of dev.
// One "key value" line each; the log's lines as UTF-8.
int RunChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    // main() calls RunChild only with exactly three arguments, so argv[2] exists.
    const QByteArray dev = argv[2];
    std::printf("uid %d\n", int(::getuid()));
    {
        // The scope ends the driver before the probe runs, so the child's own hold on the port
        // cannot colour the state it reports next.
        auto driver = MakeSystemSerialDriver();
        std::printf("open %u\n", driver->Open(dev));
        driver->Close();
    }
    std::printf("probe %s\n", StateName(ProbeSerialDevice(dev)));
    // One candidate goes in, so the count tells whether the probe kept it: the rows expect 1 for a
    // refused port and 0 for a busy one.
    std::printf("listed %d\n", int(ProbePorts({dev}, "").size()));

    QTemporaryDir dir;
    // Both paths are set before the first window is made, so that the windows work with the
    // temporary folder and not with a user's real settings.
    SetExecutablePathForTesting(dir.filePath("pelnor"));
    SetUserConfigDirForTesting(dir.path());
    MenuForm = new TMenuForm;
    UploadForm = new TUploadForm;
    CommentForm = new TCommentForm;
    MenuForm->Config.COMPort = dev;
    UploadForm->show();
    // postEvent takes ownership of the message. sendPostedEvents then delivers it at once, without
    // an event loop, so what its handler logs is there for the loop below. The port must be in
    // Config before this point.
    QCoreApplication::postEvent(UploadForm, new TUploadMessage(WM_UPLOAD_START, 0, 0));
    QCoreApplication::sendPostedEvents(UploadForm, TUploadMessage::TypeOf(WM_UPLOAD_START));
    for (const AnsiString &line : UploadForm->LogLines())
        std::printf("log %s\n", SjisToQString(line).toUtf8().constData());
    UploadForm->Comm->Close();
    // Output to a pipe is held in a buffer, and _exit does not write it out; without this flush
    // the parent could read an empty report.
    std::fflush(stdout);
    // Past the windows' destruction, which needs nothing checked here.
    _exit(0);
}

// Fields the child never printed stay empty, so a missing line shows up as a failed comparison in
// the test. The other fields mean something only while failure is empty.
struct ChildReport {
    QByteArray open, probe, listed;
    QStringList log;
    QString failure; // set when the child could not run
};

// Starts this same program again under setpriv, waits for it to end, and sorts its output lines
// into a ChildReport.
ChildReport RunAsNobody(const QByteArray &dev)
{
    ChildReport r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child must not depend on root's surroundings: it draws without a display, gets the
    // temporary folder as its home, and loses root's runtime folder.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", QDir::tempPath());
    env.remove("XDG_RUNTIME_DIR");
    p.setProcessEnvironment(env);
    // Clearing the extra groups matters, since a group kept from root could still open the device
    // and spoil the result. The "--" ends setpriv's own options.
    p.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                        QCoreApplication::applicationFilePath(), kChildFlag, QString::fromLocal8Bit(dev)});
    // This also catches a setpriv that never started or a child still running after 30 seconds.
    // The error text is kept because the test looks in it for reasons to skip.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        r.failure = QString("child failed (%1): %2").arg(p.exitCode()).arg(QString::fromLocal8Bit(p.readAllStandardError()));
        p.kill();
        return r;
    }
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        // Only the first space separates key from value, so "probe not serial" gives "probe" and
        // "not serial", and log lines keep their inner spaces. The empty piece after the last
        // newline matches no key.
        const qsizetype sp = line.indexOf(' ');
        const QByteArray key = line.left(sp), value = line.mid(sp + 1);
        if (key == "open")
            r.open = value;
        else if (key == "probe")
            r.probe = value;
        else if (key == "listed")
            r.listed = value;
        else if (key == "log")
            r.log << QString::fromUtf8(value);
        else if (key == "uid" && value == "0")
            r.failure = "the child kept root's rights";
    }
    return r;
}

} // namespace

// advice() checks the wording alone, from made-up access data, and needs neither root nor a
// device. refusedIsToldApartFromBusy() runs the whole path on a real pseudo-terminal.
class TestSerialRights : public QObject {
    Q_OBJECT
private slots:
    void advice_data();
    void advice();
    void refusedIsToldApartFromBusy_data();
    void refusedIsToldApartFromBusy();
};

void TestSerialRights::advice_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("groupMayUse");
    QTest::addColumn<bool>("joinedNotActive");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("saysNot");
    // Someone outside the group needs all three: the group's name, the command to join it, and the
    // reminder to log in again.
    const QStringList join {"グループ dialout", "sudo usermod -aG dialout $USER", "ログインし直して"};
    QTest::newRow("group may use") << true << "dialout" << true << false << join << QStringList {"管理者"};
    QTest::newRow("joined, not logged in again")
        << true << "dialout" << true << true << QStringList {"グループ dialout", "ログインし直して"}
        << QStringList {"usermod"};
    // The group may use the device here too, yet the text must point to the administrator and not
    // offer usermod, which would put the user into root's group.
    QTest::newRow("root's group") << true << "root" << true << false
                                  << QStringList {"所有者 root", "グループ root", "管理者"} << QStringList {"usermod"};
    QTest::newRow("group has no right") << true << "dialout" << false << false
                                        << QStringList {"管理者"} << QStringList {"usermod"};
    QTest::newRow("device not readable") << false << "" << false << false
                                         << QStringList {"権限がありません"} << QStringList {"usermod", "管理者"};
}

void TestSerialRights::advice()
{
    QFETCH(bool, known);
    QFETCH(QString, group);
    QFETCH(bool, groupMayUse);
    QFETCH(bool, joinedNotActive);
    QFETCH(QStringList, says);
    QFETCH(QStringList, saysNot);
    // Stays empty when known is false, which stands for a device whose owner and mode could not be
    // read.
    std::optional<SerialDeviceAccess> access;
    if (known) {
        access = SerialDeviceAccess {"root", group.toLatin1(), group == "root", groupMayUse, joinedNotActive};
    }
    const QString text = SjisToQString(NoRightsAdvice("/dev/ttyUSB0", access));
    QVERIFY2(text.startsWith("/dev/ttyUSB0 を使う権限がありません。"), qPrintable(text));
    for (const QString &s : says)
        QVERIFY2(text.contains(s), qPrintable(text));
    for (const QString &s : saysNot)
        QVERIFY2(!text.contains(s), qPrintable(text));
}

void TestSerialRights::refusedIsToldApartFromBusy_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QByteArray>("open");
    QTest::addColumn<QByteArray>("probe");
    QTest::addColumn<QByteArray>("listed");
    QTest::addColumn<QString>("advice"); // empty: no line after the error line
    // The child is neither the owner nor in the group, so the last octal digit of the mode
    // decides: 0 in 0660 refuses it.
    QTest::newRow("group may use it") << "dialout" << 0660 << false << QByteArray("1314") << QByteArray("refused")
                                      << QByteArray("1") << "sudo usermod -aG dialout $USER";
    QTest::newRow("root's alone") << "root" << 0600 << false << QByteArray("1314") << QByteArray("refused")
                                  << QByteArray("1") << "管理者";
    // Named or not, as /proc lets nobody see the holder.
    QTest::newRow("busy") << "root" << 0666 << true << QByteArray("5") << QByteArray("busy") << QByteArray("0")
                          << "がこのデバイスを使っています。";
}

void TestSerialRights::refusedIsToldApartFromBusy()
{
    QFETCH(QString, group);
    QFETCH(int, mode);
    QFETCH(bool, held);
    QFETCH(QByteArray, open);
    QFETCH(QByteArray, probe);
    QFETCH(QByteArray, listed);
    QFETCH(QString, advice);
    if (::geteuid() != 0)
        QSKIP("needs root, to run a child without the right to the device");
    if (QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("setpriv is not installed");
    const struct group *gr = ::getgrnam(group.toLatin1().constData());
    if (!gr)
        QSKIP("no such group on this machine");
    PtyPair pty;
    QVERIFY(pty.ok());
    QCOMPARE(::chown(pty.slave().constData(), 0, gr->gr_gid), 0);
    QCOMPARE(::chmod(pty.slave().constData(), mode_t(mode)), 0);
    int holder = -1;
    if (held) {
        // O_NOCTTY keeps the terminal from becoming this process's controlling one, and O_NONBLOCK
        // keeps open() from waiting for a carrier. The lock taken next lasts as long as this
        // descriptor, so it must stay open while the child runs.
        holder = ::open(pty.slave().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    const ChildReport r = RunAsNobody(pty.slave());
    // Closed before the checks below, because a failed check returns from the function at once and
    // would leave the descriptor open.
    if (holder >= 0)
        ::close(holder);
    // The program may lie in a folder closed to nobody; that says nothing about serial rights, so
    // the row is skipped, not failed.
    if (r.failure.contains("Permission denied") || r.failure.contains("cannot execute"))
        QSKIP("nobody may not run this test's program here");
    QVERIFY2(r.failure.isEmpty(), qPrintable(r.failure));
    QCOMPARE(r.open, open);
    QCOMPARE(r.probe, probe);
    QCOMPARE(r.listed, listed);
    const QString dev = QString::fromLatin1(pty.slave());
    // Guards the index below, as the error line is the second line of the log.
    QVERIFY2(r.log.size() >= 2, qPrintable(r.log.join('\n')));
    // The error line stays as it was; the advice follows it.
    QCOMPARE(r.log[1], QString("%1 を開けませんでした。 (Error: %2)").arg(dev, QString::fromLatin1(open)));
    if (advice.isEmpty()) {
        QCOMPARE(r.log.size(), 2);
    } else {
        QCOMPARE(r.log.size(), 3);
        // A busy port is told as busy, with no word about rights.
        if (probe == "busy")
            QVERIFY2(!r.log[2].contains("権限"), qPrintable(r.log[2]));
        else
            QVERIFY2(r.log[2].startsWith(dev + " を使う権限がありません。"), qPrintable(r.log[2]));
        QVERIFY2(r.log[2].contains(advice), qPrintable(r.log[2]));
    }
}

// Written out in place of QTEST_MAIN because the child must branch off before QTest reads the
// arguments. Each branch makes its own QApplication, since a process may have only one.
int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0)
        return RunChild(argc, argv);
    QApplication app(argc, argv);
    TestSerialRights t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_serial_rights.moc"
