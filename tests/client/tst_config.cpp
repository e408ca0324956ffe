// Loading and saving the settings: which store is used, the defaults, the
// stored forms, and what happens when the user switches between stores.
#include "ProgramFolder.h"
#include "app/Unit1.h"
#include "platform/store/IniFile.h"
#include "platform/store/Paths.h"
#include "platform/store/TestHooks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QRandomGenerator>

#include <memory>
// A save killed midway and the folders' owners and modes are POSIX's; on
// Windows the per-user store is the registry (tst_config_registry).
#ifndef _WIN32
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using Bytes = QByteArray;

// Each case works in a fresh temporary folder that stands for the program's folder: the INI file
// lies in it and the per-user store in its config subfolder. A case puts raw bytes into a store,
// builds a form, which loads them, changes Config, calls SaveConfig and then compares the file's
// bytes or what a second form loads. The paths, the fault hook and the user id are process-wide
// test settings, so init sets the paths before a form is built and cleanup takes back what a case
// has set.
class TestConfig : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init and cleanup around every data row too, so no row sees the files of the one
    // before.
    void init();
    void cleanup();
    void noStoreAtAll();
    void iniWithoutSection();
    void booleans_data();
    void booleans();
    void freshIniHoldsSixKeysInOrder();
    void saveKeepsForeignKeys();
    void untickingIniWritesUserStoreButIniWinsAtStart();
    void tickingIniCreatesItAndLeavesUserStore();
    void iniInUseLeavesUserStoreAlone();
    void rankingServerWrittenWhenSetOrPresent();
    void saveGivesTheSameBytesAsKeyByKey_data();
    void saveGivesTheSameBytesAsKeyByKey();
    void saveReplacesTheFileOnce_data();
    void saveReplacesTheFileOnce();
    void failedSaveLeavesTheOldFile();
    void lineEndInAValueAddsNoKey_data();
    void lineEndInAValueAddsNoKey();
#ifndef _WIN32
    void killedSaveLeavesOldOrNewWhole_data();
    void killedSaveLeavesOldOrNewWhole();
    void newIniOnlyInTheUsersOwnFolder_data();
    void newIniOnlyInTheUsersOwnFolder();
#endif

private:
    // The constructor loads the settings, so the stores must be filled before this call; a second
    // call in a case plays the restart of the program.
    std::unique_ptr<TMenuForm> start() { return std::make_unique<TMenuForm>(); }
    static void put(const QString &path, const Bytes &content);
    static Bytes get(const QString &path);
    QString ini() const { return dir_->filePath("pelnor.INI"); }
    QString user() const { return dir_->filePath("config/Orvik.ini"); }
    // Replaced by the next init, which deletes the old folder; the files therefore outlast
    // cleanup.
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestConfig::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QDir(dir_->path()).mkdir("config");
    SetExecutablePathForTesting(dir_->filePath("pelnor"));
    QVERIFY(MakeProgramUsersFolder(dir_->path()));
    SetUserConfigDirForTesting(dir_->filePath("config"));
#ifdef _WIN32
    // A random key for each case keeps it from reading settings that another case or a parallel
    // run has stored.
    SetUserStoreKeyForTesting("Software\\Orvik\\PelnorTest" +
                              QString::number(QRandomGenerator::global()->generate(), 36));
#endif
}

void TestConfig::cleanup()
{
    // The hook of saveReplacesTheFileOnce refers to a local variable of that case, and the one of
    // failedSaveLeavesTheOldFile throws; neither may still be set when another case saves.
    SetIniFileFaultsForTesting({});
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
#ifdef _WIN32
    SetUserStoreKeyForTesting({});
#else
    // No number could mean "not set" here, since 0 is root.
    SetEffectiveUidForTesting(std::nullopt);
#endif
}

void TestConfig::put(const QString &path, const Bytes &content)
{
    // Without the Text flag the CR and LF bytes reach the file as given, on Windows too. WriteOnly
    // also truncates, so a second put replaces the whole file.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

Bytes TestConfig::get(const QString &path)
{
    QFile f(path);
    // The marker keeps a file that is not there apart from an empty one, and it shows up in the
    // failure message.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : Bytes("<missing>");
}

void TestConfig::noStoreAtAll()
{
    auto m = start();
    QCOMPARE(m->Config.Name, Bytes());
    QCOMPARE(m->Config.EMail, Bytes());
    QCOMPARE(m->Config.Comment, Bytes());
    QCOMPARE(m->Config.COMPort, Bytes());
    QVERIFY(!m->Config.LowSpeed);
    QVERIFY(!m->Config.AutoClose);
    QVERIFY(!m->Config.SaveToIni);
    QCOMPARE(TMenuForm::IniPath(), ini());
}

void TestConfig::iniWithoutSection()
{
    // That the INI file exists decides the choice of store, not whether it has our section. Name
    // therefore stays empty: it comes neither from [Other] nor from the user store.
    put(ini(), "[Other]\r\nName=x\r\n");
    put(user(), "[Pelnor]\r\nName=from user store\r\n");
    auto m = start();
    QCOMPARE(m->Config.Name, Bytes());
    QVERIFY(!m->Config.LowSpeed);
    QVERIFY(m->Config.SaveToIni);
}

void TestConfig::booleans_data()
{
    QTest::addColumn<Bytes>("stored");
    QTest::addColumn<bool>("value");
    // A number other than 1 counts as set too, while a word that is no number reads as false.
    QTest::newRow("2") << Bytes("2") << true;
    QTest::newRow("1") << Bytes("1") << true;
    QTest::newRow("0") << Bytes("0") << false;
    QTest::newRow("word") << Bytes("on") << false;
}

void TestConfig::booleans()
{
    QFETCH(Bytes, stored);
    QFETCH(bool, value);
    put(ini(), "[Pelnor]\r\nLowSpeed=" + stored + "\r\nAutoClose=" + stored + "\r\n");
    auto m = start();
    QCOMPARE(m->Config.LowSpeed, value);
    QCOMPARE(m->Config.AutoClose, value);
}

void TestConfig::freshIniHoldsSixKeysInOrder()
{
    auto m = start();
    m->Config.Name = "\x83\x65\x83\x58\x83\x67";
    m->Config.EMail = "a@b";
    m->Config.Comment = "hi";
    // An empty text still gets its line, "COMPort=". The empty RankingServer gets none, which
    // makes six keys.
    m->Config.COMPort = "";
    m->Config.AutoClose = true;
    m->Config.LowSpeed = false;
    m->Config.SaveToIni = true;
    m->SaveConfig();
    // The order in the file is fixed by the save and has COMPort before Comment. Bytes above 0x7F
    // go in as they are, without conversion.
    QCOMPARE(get(ini()), Bytes("[Pelnor]\r\nName=\x83\x65\x83\x58\x83\x67\r\nEMail=a@b\r\nCOMPort=\r\n"
                               "Comment=hi\r\nAutoClose=1\r\nLowSpeed=0\r\n"));
    auto again = start();
    QCOMPARE(again->Config.Name, Bytes("\x83\x65\x83\x58\x83\x67"));
    QVERIFY(again->Config.AutoClose);
    QVERIFY(again->Config.SaveToIni);
}

void TestConfig::saveKeepsForeignKeys()
{
    put(ini(), "; mine\r\n[Pelnor]\r\nWindowPos=1,2\r\nName=old\r\n[Tools]\r\nX=y\r\n");
    auto m = start();
    m->Config.Name = "new";
    m->SaveConfig();
    // Name is there and changes in place; the five missing keys go to the end of the section,
    // ahead of [Tools]. The comment, WindowPos and the other section stay where they were.
    QCOMPARE(get(ini()), Bytes("; mine\r\n[Pelnor]\r\nWindowPos=1,2\r\nName=new\r\nEMail=\r\nCOMPort=\r\n"
                               "Comment=\r\nAutoClose=0\r\nLowSpeed=0\r\n[Tools]\r\nX=y\r\n"));
}

void TestConfig::untickingIniWritesUserStoreButIniWinsAtStart()
{
    put(ini(), "[Pelnor]\r\nName=ini name\r\n");
    auto m = start();
    QVERIFY(m->Config.SaveToIni);
    m->Config.Name = "changed";
    // Unticking sends this save to the user store but neither deletes nor changes the INI file. As
    // that file still exists, the next start reads it again, and both the old name and the tick
    // come back.
    m->Config.SaveToIni = false;
    m->SaveConfig();
    QCOMPARE(get(ini()), Bytes("[Pelnor]\r\nName=ini name\r\n"));
    QVERIFY(get(user()).contains("Name=changed\r\n"));

    auto restarted = start();
    QCOMPARE(restarted->Config.Name, Bytes("ini name"));
    QVERIFY(restarted->Config.SaveToIni);
}

void TestConfig::tickingIniCreatesItAndLeavesUserStore()
{
    put(user(), "[Pelnor]\r\nName=user\r\n");
    auto m = start();
    QCOMPARE(m->Config.Name, Bytes("user"));
    QVERIFY(!m->Config.SaveToIni);
    m->Config.Name = "moved";
    m->Config.SaveToIni = true;
    m->SaveConfig();
    QVERIFY(QFile::exists(ini()));
    // The user store keeps its old name; that does no harm at the restart, since the new INI file
    // is read in its place.
    QCOMPARE(get(user()), Bytes("[Pelnor]\r\nName=user\r\n"));
    auto restarted = start();
    QCOMPARE(restarted->Config.Name, Bytes("moved"));
    QVERIFY(restarted->Config.SaveToIni);
}

void TestConfig::iniInUseLeavesUserStoreAlone()
{
    put(ini(), "[Pelnor]\r\nName=a\r\n");
    auto m = start();
    m->SaveConfig();
    QVERIFY(!QFile::exists(user()));
}

// The server is read and, set in the dialog, written in place; a store that
// never named one gets no such key from an empty setting.
void TestConfig::rankingServerWrittenWhenSetOrPresent()
{
    put(ini(), "[Pelnor]\r\nRankingServer=127.0.0.1:8080\r\n");
    auto m = start();
    QCOMPARE(m->Config.RankingServer, Bytes("127.0.0.1:8080"));
    m->Config.RankingServer = "other:1";
    m->SaveConfig();
    QVERIFY(get(ini()).startsWith("[Pelnor]\r\nRankingServer=other:1\r\n"));
    // The key exists in the file by now, so clearing the setting empties its value and leaves the
    // line in place.
    m->Config.RankingServer.clear();
    m->SaveConfig();
    QVERIFY(get(ini()).startsWith("[Pelnor]\r\nRankingServer=\r\n"));
    QCOMPARE(start()->Config.RankingServer, Bytes());

    put(ini(), "[Pelnor]\r\n");
    m = start();
    m->SaveConfig();
    QVERIFY(!get(ini()).contains("RankingServer"));
}

void TestConfig::saveGivesTheSameBytesAsKeyByKey_data()
{
    // The expected files are what six writes of one key each gave.
    QTest::addColumn<Bytes>("file");
    QTest::addColumn<Bytes>("saved");
    const Bytes keys = "Name=N\r\nEMail=E\r\nCOMPort=P\r\nComment=C\r\nAutoClose=1\r\nLowSpeed=0\r\n";
    // With nothing to keep, the save adds the section header and the six keys in their fixed
    // order.
    QTest::newRow("empty file") << Bytes("") << "[Pelnor]\r\n" + keys;
    // Section and key are matched without regard to case and keep the spelling they have: " name =
    // old " becomes "name=N". Missing keys go in before the blank line that closes the section,
    // bare LFs become CR LF, and the last line gains a line end.
    QTest::newRow("LF only, other sections, comments, no final line end")
        << Bytes("; c\n[other]\nA=1\n\n[PELNOR]\n name = old \nLowSpeed=1\n\n[Z]\nB=2")
        << Bytes("; c\r\n[other]\r\nA=1\r\n\r\n[PELNOR]\r\nname=N\r\nLowSpeed=0\r\nEMail=E\r\nCOMPort=P\r\n"
                 "Comment=C\r\nAutoClose=1\r\n\r\n[Z]\r\nB=2\r\n");
    // Only the first section of that name and the first such key in it count. "Name=b" stays, and
    // the EMail in the second section is not found, so the first section gets one of its own.
    QTest::newRow("twice the section, twice the key")
        << Bytes("[Pelnor]\r\nName=a\r\nName=b\r\n[Pelnor]\r\nEMail=x\r\n")
        << Bytes("[Pelnor]\r\nName=N\r\nName=b\r\nEMail=E\r\nCOMPort=P\r\nComment=C\r\nAutoClose=1\r\n"
                 "LowSpeed=0\r\n[Pelnor]\r\nEMail=x\r\n");
    // A line that starts with a semicolon is no key, and a lone CR ends no line: "X=a\rName=b" is
    // one key X. Name is thus missing and is added at the end with the other five.
    QTest::newRow("commented key, lone CR, the server kept")
        << Bytes("[Pelnor]\r\n;Name=hidden\r\nX=a\rName=b\r\nRankingServer=h:1\r\n")
        << "[Pelnor]\r\n;Name=hidden\r\nX=a\rName=b\r\nRankingServer=h:1\r\n" + keys;
}

void TestConfig::saveGivesTheSameBytesAsKeyByKey()
{
    QFETCH(Bytes, file);
    QFETCH(Bytes, saved);
    put(ini(), file);
    // The form has to load first, because its RankingServer is carried over into the new settings.
    // An empty one would turn "RankingServer=h:1" in the last row into "RankingServer=".
    auto m = start();
    // The server as read: the dialog writes it back unchanged.
    m->Config = TConfig {.Name = "N", .EMail = "E", .Comment = "C", .COMPort = "P", .AutoClose = true,
                         .SaveToIni = true, .RankingServer = m->Config.RankingServer, .Language = {}};
    m->SaveConfig();
    QCOMPARE(get(ini()), saved);
}

void TestConfig::saveReplacesTheFileOnce_data()
{
    QTest::addColumn<bool>("toIni");
    QTest::newRow("INI file") << true;
    QTest::newRow("per-user store") << false;
}

void TestConfig::saveReplacesTheFileOnce()
{
    // A kill between two replacements would leave a mix of old and new.
    QFETCH(bool, toIni);
    put(toIni ? ini() : user(), "[Pelnor]\r\nName=old\r\n");
    auto m = start();
    int replacements = 0;
    // Set after the form has loaded, so that only the save is counted. Writing key by key would
    // call the hook once for each key.
    SetIniFileFaultsForTesting({0, [&](const QString &) { ++replacements; }});
    m->Config.Name = "new";
    m->Config.SaveToIni = toIni;
    m->SaveConfig();
    QCOMPARE(replacements, 1);
}

void TestConfig::failedSaveLeavesTheOldFile()
{
    const Bytes old = "[Pelnor]\r\nName=old\r\nEMail=old\r\n";
    put(ini(), old);
    auto m = start();
    // The throw stands for a save that breaks off at the replacement, when the new content has not
    // yet taken the old file's place.
    SetIniFileFaultsForTesting({0, [](const QString &) { throw EIniFileError("killed"); }});
    m->Config.Name = "new";
    m->Config.EMail = "new";
    QVERIFY_THROWS_EXCEPTION(EIniFileError, m->SaveConfig());
    QCOMPARE(get(ini()), old);
    // Hidden files are listed as well, so a temporary file left behind by the broken save would
    // show up here.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"pelnor.INI"});
}

namespace {
// Runs in step with kTextKeys: the same index must name the same setting in both. The loops over
// them count to 4, so a further text setting needs an entry in each array and a higher bound.
AnsiString TConfig::*const kTextFields[] = {&TConfig::Name, &TConfig::EMail, &TConfig::Comment, &TConfig::COMPort};
const char *const kTextKeys[] = {"Name", "EMail", "Comment", "COMPort"};
} // namespace

void TestConfig::lineEndInAValueAddsNoKey_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<Bytes>("end");
    // NUL is built by length, since a QByteArray made from the literal "\0" would be empty.
    const std::pair<const char *, Bytes> ends[] = {
        {"CR", "\r"}, {"LF", "\n"}, {"CR LF", "\r\n"}, {"LF CR", "\n\r"}, {"NUL", Bytes(1, '\0')}};
    for (int f = 0; f < 4; ++f)
        for (const auto &[name, end] : ends)
            QTest::addRow("%s, %s", kTextKeys[f], name) << f << end;
}

void TestConfig::lineEndInAValueAddsNoKey()
{
    // Each stored value, carrying a line end and what would be a new
    // section and keys after it: the file still holds one section of six
    // keys, and every other setting reads back as saved.
    QFETCH(int, field);
    QFETCH(Bytes, end);
    // In the LF row this would, written raw, end the line after " v" and start a section [Evil]
    // with three keys. The leading blank and the closing line end also test the trimming.
    const Bytes value = " v" + end + "[Evil]" + end + "RankingServer=evil:1" + end + "AutoClose=1" + end +
                        "Name=x" + end;
    auto m = start();
    m->Config = TConfig {.Name = "N", .EMail = "E", .Comment = "C", .COMPort = "P", .SaveToIni = true, .RankingServer = {}, .Language = {}};
    m->Config.*kTextFields[field] = value;
    m->SaveConfig();

    const QList<Bytes> lines = get(ini()).split('\n');
    QCOMPARE(lines.size(), 8); // a header, six keys, nothing after the last line end
    QCOMPARE(lines[0], Bytes("[Pelnor]\r"));
    const char *keys[] = {"Name=", "EMail=", "COMPort=", "Comment=", "AutoClose=", "LowSpeed="};
    // The first CR must be the last byte of the line, which rules out a stray one inside the
    // value.
    for (int i = 0; i < 6; ++i)
        QVERIFY2(lines[i + 1].startsWith(keys[i]) && lines[i + 1].indexOf('\r') == lines[i + 1].size() - 1,
                 lines[i + 1].constData());

    auto again = start();
    // Each CR and each LF turns into one blank, so CR LF gives two: "v  [Evil]
    // RankingServer=evil:1" and so on. Blanks at both ends are gone after loading. NUL is not
    // whitespace and is expected back unchanged.
    Bytes shown = value;
    shown.replace('\r', ' ').replace('\n', ' ');
    QCOMPARE(again->Config.*kTextFields[field], shown.trimmed());
    for (int f = 0; f < 4; ++f)
        if (f != field)
            QCOMPARE(again->Config.*kTextFields[f], m->Config.*kTextFields[f]);
    // Both were saved unset, so a value here could only have come from the text inside the tested
    // field.
    QVERIFY(!again->Config.AutoClose);
    QCOMPARE(again->Config.RankingServer, Bytes());
}

#ifndef _WIN32
void TestConfig::killedSaveLeavesOldOrNewWhole_data()
{
    QTest::addColumn<bool>("toIni");
    QTest::newRow("INI file") << true;
    QTest::newRow("per-user store") << false;
}

void TestConfig::killedSaveLeavesOldOrNewWhole()
{
    // A child saves two sets of settings in turn until it is killed at a
    // random moment; after every kill the file holds one of them, whole.
    QFETCH(bool, toIni);
    auto m = start();
    const TConfig a {.Name = "Taro", .EMail = "taro@example.org", .Comment = "first", .COMPort = "/dev/ttyUSB0",
                     .SaveToIni = toIni, .RankingServer = {}, .Language = {}};
    const TConfig b {.Name = "\x89\xd4\x8e\x71 long name", .EMail = "b@b", .Comment = "",
                     .COMPort = "/dev/ttyS1", .LowSpeed = true, .AutoClose = true, .SaveToIni = toIni, .RankingServer = {}, .Language = {}};
    const QString path = toIni ? ini() : user();
    // b is saved first and a last, so the file holds a when the first child starts, and the
    // child's own first save changes it.
    m->Config = b;
    m->SaveConfig();
    const Bytes newContent = get(path);
    m->Config = a;
    m->SaveConfig();
    const Bytes oldContent = get(path);
    QVERIFY(oldContent != newContent);

    QSet<Bytes> seen;
    for (int round = 0; round < 60; ++round) {
        // The child says when it has saved once or twice (by the round), so
        // a child the machine's load keeps from running still leaves each
        // content in turn; the kill then lands anywhere after that.
        int started[2];
        QCOMPARE(::pipe(started), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child must not leave this block: it would go on with the parent's test and delete
        // the folder they share. Hence the _exit, which also skips the exit handlers.
        if (child == 0) {
            ::close(started[0]);
            for (int i = 0; i < 100000; ++i) {
                // Turn 0 writes b and turn 1 writes a. An even round reports after b, an odd one
                // after a, so even a child that gets no further leaves both contents over two
                // rounds.
                m->Config = i % 2 ? a : b;
                m->SaveConfig();
                if (i == round % 2)
                    [[maybe_unused]] ssize_t n = ::write(started[1], "x", 1);
            }
            ::_exit(0);
        }
        ::close(started[1]);
        pollfd p {started[0], POLLIN, 0};
        // poll also returns 1 when the child dies and its end of the pipe closes; WIFSIGNALED
        // below then tells an early exit from our kill. A child silent for ten seconds fails the
        // test.
        QVERIFY(::poll(&p, 1, 10000) == 1);
        ::close(started[0]);
        ::usleep(QRandomGenerator::global()->bounded(0, 2000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting comes before reading: once the child is reaped, it can no longer change the
        // file.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        const Bytes now = get(path);
        QVERIFY2(now == oldContent || now == newContent, now.constData());
        seen.insert(now);
    }
    // The child did save: both contents turned up.
    QCOMPARE(seen.size(), 2);
}

void TestConfig::newIniOnlyInTheUsersOwnFolder_data()
{
    QTest::addColumn<QString>("folder"); // whose the program's folder is: "own", "other", "root as root"
    QTest::addColumn<int>("mode");       // of the folder
    QTest::addColumn<bool>("existing");  // an INI file of mode 0644 is there already
    QTest::addColumn<bool>("written");
    QTest::newRow("own folder") << "own" << 0700 << false << true;
    QTest::newRow("own folder, readable by all") << "own" << 0755 << false << true;
    QTest::newRow("writable by its group") << "own" << 0770 << false << false;
    // The sticky bit does not help: it limits who may delete or rename files, yet others can still
    // create them.
    QTest::newRow("writable by others, sticky") << "own" << 01777 << false << false;
    QTest::newRow("another user's folder") << "other" << 0755 << false << false;
    // Root owns this folder and is also the user running, so a check of the owner alone would let
    // the file be made.
    QTest::newRow("root's folder, running as root") << "root as root" << 0755 << false << false;
    // A file that exists is read and written as before, keeping its mode.
    QTest::newRow("root's folder as root, INI there") << "root as root" << 0755 << true << true;
    QTest::newRow("writable by its group, INI there") << "own" << 0770 << true << true;
}

// A new INI file beside the program is made only in a folder that is the
// user's own, and readable by that user only: elsewhere it would hold one
// user's name and address for every user of the program.
void TestConfig::newIniOnlyInTheUsersOwnFolder()
{
    QFETCH(QString, folder);
    QFETCH(int, mode);
    QFETCH(bool, existing);
    QFETCH(bool, written);
    const QByteArray dir = QFile::encodeName(dir_->path());
    if (folder == "root as root") {
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to root");
        // Group -1 leaves the group as it is; only the owner changes.
        QCOMPARE(::chown(dir.constData(), 0, static_cast<gid_t>(-1)), 0);
        SetEffectiveUidForTesting(0);
    } else if (folder == "other") {
        struct stat st {};
        QCOMPARE(::stat(dir.constData(), &st), 0);
        // Giving the folder away would need root, so the running user is made to look like another
        // one: any id but the owner's will do.
        SetEffectiveUidForTesting(st.st_uid + 1);
    }
    if (existing) {
        put(ini(), "[Pelnor]\r\nName=old\r\n");
        // The mode of a file just created depends on the umask, so 0644 is set outright.
        QCOMPARE(::chmod(QFile::encodeName(ini()).constData(), 0644), 0);
    }
    QCOMPARE(::chmod(dir.constData(), mode), 0);
    auto m = start();
    m->Config.Name = "new";
    m->Config.SaveToIni = true;
    if (written) {
        m->SaveConfig();
        QVERIFY(get(ini()).contains("Name=new\r\n"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(ini()).constData(), &st), 0);
        // The mask drops the file type bits. An INI file that was there keeps 0644 even though the
        // save replaces it; a new one gets 0600.
        QCOMPARE(st.st_mode & 07777, existing ? 0644u : 0600u);
    } else {
        try {
            m->SaveConfig();
            QFAIL("saved into a folder that is not the user's own");
        } catch (const EIniFileError &e) {
            // The refusal must carry the system's code for denied access and name the file first
            // in the text shown, and it must leave no INI file behind.
            QCOMPARE(e.Code(), EACCES);
            QVERIFY2(e.ShownText().startsWith(ini()), qPrintable(e.ShownText()));
        }
        QVERIFY(!QFile::exists(ini()));
    }
    QCOMPARE(::chmod(dir.constData(), 0700), 0);
}

#endif

// Makes the application object the forms need before any case runs. The moc file is included below
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestConfig)
#include "tst_config.moc"
