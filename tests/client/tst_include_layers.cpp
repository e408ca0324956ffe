// The layer check (scripts/check-layers) on small trees of its own: which
// includes it lets through, which it reports, and its allowances. The
// ctest include_layers runs it on the source tree.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The -1 stands for a run that gave no exit code. The tests compare with exactly 0 or 1, so it
// can't pass for a result.
struct CheckRun {
    int exitCode = -1;
    QString output;
};

// Writes each file (path from the root, then its text) and runs the check
// on that tree with the given arguments before the root.
CheckRun RunCheck(const QList<QPair<QString, QByteArray>> &files, const QStringList &args = {})
{
    // The tree lives only as long as this call, and each call starts with an empty one. The result
    // therefore carries the output text itself, and no row sees files of another.
    QTemporaryDir root;
    for (const auto &[path, text] : files) {
        const QString full = root.filePath(path);
        // QFile::open creates no folders, so the parents come first: platform/text/A.cpp needs
        // platform/text.
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile f(full);
        // A short write counts as a failure too. The file closes at the end of each turn of the
        // loop, so its text is on disk before the script starts.
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(full));
    }
    QProcess p;
    // What bash or the script writes to stderr lands in the same output. A row that expects
    // silence then fails on a stray error message as well, and a failing row shows it.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The script is handed to bash as an argument, so it needs no execute permission. The root
    // comes last, after options such as --allow.
    p.start(QStringLiteral("bash"), QStringList{QStringLiteral(PELNOR_CHECK_LAYERS)} << args << root.path());
    // This also catches a bash that could not be started. qFatal ends the whole test program,
    // since without a finished run no row means anything.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        qFatal("the check did not finish");
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}
} // namespace

// Qt Test calls a slot named with _data first and then runs the slot of the same name once for
// each row. Each run builds its own tree through RunCheck and judges only the exit code and the
// printed text, so the slots share no state and may run in any order.
class TstIncludeLayers : public QObject {
    Q_OBJECT
private slots:
    void oneInclude_data();
    void oneInclude();
    void everyCrossingNamed();
    void allowance_data();
    void allowance();
};

void TstIncludeLayers::oneInclude_data()
{
    // The file's path decides its layer, and the line is the one include under test. The included
    // headers are never created in the tree, so the verdict has to come from the paths alone.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("passes");
    QTest::newRow("platform its own") << "platform/A.cpp" << QByteArray("#include \"platform/B.h\"") << true;
    QTest::newRow("platform a Qt header") << "platform/A.cpp" << QByteArray("#include <QWidget>") << true;
    QTest::newRow("platform comm") << "platform/A.cpp" << QByteArray("#include \"comm/SerialDriver.h\"") << false;
    QTest::newRow("platform header app/Globals.h") << "platform/A.h" << QByteArray("#include \"app/Globals.h\"")
                                                   << false;
    // The folders inside platform have an order of their own: text may use neither ui nor loop,
    // store may use text but not loop, loop may not use store, and ui may use store.
    QTest::newRow("platform text its own") << "platform/text/A.cpp" << QByteArray("#include \"platform/text/B.h\"")
                                           << true;
    QTest::newRow("platform text ui") << "platform/text/A.cpp" << QByteArray("#include \"platform/ui/Forms.h\"")
                                      << false;
    QTest::newRow("platform text loop") << "platform/text/A.h" << QByteArray("#include \"platform/loop/TickCount.h\"")
                                        << false;
    QTest::newRow("platform store text") << "platform/store/A.cpp"
                                         << QByteArray("#include \"platform/text/AnsiString.h\"") << true;
    QTest::newRow("platform store loop") << "platform/store/A.cpp"
                                         << QByteArray("#include \"platform/loop/TickCount.h\"") << false;
    QTest::newRow("platform loop store") << "platform/loop/A.cpp" << QByteArray("#include \"platform/store/Paths.h\"")
                                         << false;
    QTest::newRow("platform ui store") << "platform/ui/A.cpp" << QByteArray("#include \"platform/store/Paths.h\"")
                                       << true;
    QTest::newRow("comm platform") << "comm/A.cpp" << QByteArray("#include \"platform/AnsiString.h\"") << true;
    QTest::newRow("comm platform text") << "comm/A.cpp" << QByteArray("#include \"platform/text/AnsiString.h\"")
                                        << true;
    QTest::newRow("comm platform ui") << "comm/A.cpp" << QByteArray("#include \"platform/ui/Forms.h\"") << true;
    QTest::newRow("comm/posix comm") << "comm/posix/A.cpp" << QByteArray("#include \"comm/SerialDriver.h\"")
                                     << true;
    // A relative include counts by where it leads: from comm/posix, ../SerialDriver.h is
    // comm/SerialDriver.h, which stays inside comm.
    QTest::newRow("comm/posix up one") << "comm/posix/A.cpp" << QByteArray("#include \"../SerialDriver.h\"")
                                       << true;
    QTest::newRow("comm link") << "comm/A.cpp" << QByteArray("#include \"link/Unit2.h\"") << false;
    QTest::newRow("comm ranking") << "comm/posix/A.cpp" << QByteArray("#include \"ranking/Unit4.h\"") << false;
    QTest::newRow("comm app/Globals.h") << "comm/A.cpp" << QByteArray("#include \"app/Globals.h\"") << false;
    QTest::newRow("link comm") << "link/A.cpp" << QByteArray("#include \"comm/async32.h\"") << true;
    QTest::newRow("link ranking") << "link/A.h" << QByteArray("#include \"ranking/Unit4.h\"") << true;
    // app/Globals.h is let through for link and ranking although other app headers, such as
    // app/Unit1.h, are not. For platform and comm it is refused.
    QTest::newRow("link app/Globals.h") << "link/A.cpp" << QByteArray("#include \"app/Globals.h\"") << true;
    QTest::newRow("link app/Unit1.h") << "link/A.cpp" << QByteArray("#include \"app/Unit1.h\"") << false;
    // Angle brackets don't exempt an include. A Qt header passes because its path names no layer,
    // not because of its brackets.
    QTest::newRow("link app/Unit1.h in brackets") << "link/A.cpp" << QByteArray("#include <app/Unit1.h>")
                                                  << false;
    // The preprocessor accepts blanks before and after the hash, so a search for the plain text
    // #include would miss this line.
    QTest::newRow("link app/Unit1.h, hash apart") << "link/A.cpp" << QByteArray("  #  include \"app/Unit1.h\"")
                                                  << false;
    QTest::newRow("link up into app") << "link/A.cpp" << QByteArray("#include \"../app/Unit1.h\"") << false;
    QTest::newRow("ranking comm") << "ranking/A.cpp" << QByteArray("#include \"comm/LxStream.h\"") << true;
    QTest::newRow("ranking app/Globals.h") << "ranking/A.cpp" << QByteArray("#include \"app/Globals.h\"") << true;
    QTest::newRow("ranking app/Unit3.h") << "ranking/A.cpp" << QByteArray("#include \"app/Unit3.h\"") << false;
    QTest::newRow("ranking link") << "ranking/A.cpp" << QByteArray("#include \"link/ScoreFile.h\"") << false;
    QTest::newRow("app link") << "app/A.cpp" << QByteArray("#include \"link/Unit2.h\"") << true;
    QTest::newRow("app ranking") << "app/A.cpp" << QByteArray("#include \"ranking/Unit4.h\"") << true;
}

void TstIncludeLayers::oneInclude()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, line);
    QFETCH(bool, passes);
    const CheckRun run = RunCheck({{file, "// a file\n" + line + "\n"}});
    // A crossing must give exactly 1. Another non-zero code, such as bash's 127 for a command not
    // found, fails the row instead of looking like a report.
    QCOMPARE(run.exitCode, passes ? 0 : 1);
    if (passes)
        QCOMPARE(run.output, QString());
    else
        QVERIFY2(run.output.startsWith(file + QStringLiteral(":2: ")), qPrintable(run.output));
}

// Every crossing in the tree is told, not only the first.
void TstIncludeLayers::everyCrossingNamed()
{
    const CheckRun run = RunCheck({{"platform/A.cpp", "#include \"link/Unit2.h\"\n"},
                                   {"link/B.cpp", "#include \"platform/A.h\"\n#include \"app/Unit1.h\"\n"},
                                   {"ranking/C.h", "#include \"link/ScoreFile.h\"\n"}});
    QCOMPARE(run.exitCode, 1);
    // One line for each crossing and nothing else; a summary line would make the count 4.
    QCOMPARE(run.output.count(QLatin1Char('\n')), 3);
    // The three places are looked for anywhere in the output, so the order in which the script
    // visits the files doesn't matter.
    for (const char *where : {"platform/A.cpp:1: ", "link/B.cpp:2: ", "ranking/C.h:1: "})
        QVERIFY2(run.output.contains(QLatin1String(where)), qPrintable(run.output));
}

void TstIncludeLayers::allowance_data()
{
    QTest::addColumn<QStringList>("allow");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("told");
    // An allowance is the including file and the included path in one argument, with a blank
    // between them.
    const QString crossing = QStringLiteral("platform/Driver.cpp comm/SerialDriver.h");
    QTest::newRow("the crossing allowed") << QStringList{"--allow", crossing} << true << QString();
    QTest::newRow("none") << QStringList() << false << QStringLiteral("platform/Driver.cpp:1: ");
    // The allowance names platform/Other.cpp, which the tree doesn't have. It must not cover the
    // same include in platform/Driver.cpp, and it is itself reported as matching nothing.
    QTest::newRow("another file's") << QStringList{"--allow", "platform/Other.cpp comm/SerialDriver.h"} << false
                                    << QStringLiteral("no longer occurs");
}

// An allowance takes exactly its crossing, and one that matches nothing
// fails, so it cannot outlive the crossing.
void TstIncludeLayers::allowance()
{
    QFETCH(QStringList, allow);
    QFETCH(bool, passes);
    QFETCH(QString, told);
    const CheckRun run = RunCheck({{"platform/Driver.cpp", "#include \"comm/SerialDriver.h\"\n"}}, allow);
    QCOMPARE(run.exitCode, passes ? 0 : 1);
    // An empty told is contained in any output, so the allowed row rests on its exit code alone.
    QVERIFY2(run.output.contains(told), qPrintable(run.output));
}

// The guiless main creates a QCoreApplication, which suits QProcess and needs no display.
QTEST_GUILESS_MAIN(TstIncludeLayers)
#include "tst_include_layers.moc"
