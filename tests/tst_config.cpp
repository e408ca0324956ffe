// Loading and saving the settings: which store is used, the defaults, the
// stored forms, and what happens when the user switches between stores.
#include "app/Unit1.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Bytes = QByteArray;

// A test writes store files, makes a form with start() and checks its Config or the files
// afterwards. Each test and data row gets its own directory, so none sees another's stores.
class TestConfig : public QObject {
    Q_OBJECT
private slots:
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
    void rankingServerReadNeverWritten();
    void saveGivesTheSameBytesAsKeyByKey_data();
    void saveGivesTheSameBytesAsKeyByKey();
    void saveReplacesTheFileOnce_data();
    void saveReplacesTheFileOnce();
    void failedSaveLeavesTheOldFile();

private:
    // Making the form loads the settings, so a second call stands for a restart of the program.
    std::unique_ptr<TMenuForm> start() { return std::make_unique<TMenuForm>(); }
    static void put(const QString &path, const Bytes &content);
    static Bytes get(const QString &path);
    QString ini() const { return dir_->filePath("pelnor.INI"); }
    QString user() const { return dir_->filePath("config/Orvik.ini"); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestConfig::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QDir(dir_->path()).mkdir("config");
    SetExecutablePathForTesting(dir_->filePath("pelnor"));
    SetUserConfigDirForTesting(dir_->filePath("config"));
}

// A fault hook may capture locals of its test by reference, so it must not outlive the test. Qt
// Test runs this after a failed test too.
void TestConfig::cleanup()
{
    SetIniFileFaultsForTesting({});
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
}

// Not opened in text mode: line ends reach the disk as given, which the byte comparisons need.
void TestConfig::put(const QString &path, const Bytes &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

Bytes TestConfig::get(const QString &path)
{
    QFile f(path);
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

// The INI file is chosen because it exists, not for what it holds: without its section the values
// are the defaults, and the per-user store does not fill in.
void TestConfig::iniWithoutSection()
{
    put(ini(), "[Other]\r\nName=x\r\n");
    put(user(), "[Pelnor]\r\nName=from user store\r\n");
    auto m = start();
    QCOMPARE(m->Config.Name, Bytes());
    QVERIFY(!m->Config.LowSpeed);
    QVERIFY(m->Config.SaveToIni);
}

// The stored text counts as a number: 2 is true like 1, and a word, being none, is false.
void TestConfig::booleans_data()
{
    QTest::addColumn<Bytes>("stored");
    QTest::addColumn<bool>("value");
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
    m->Config.COMPort = "";
    m->Config.AutoClose = true;
    m->Config.LowSpeed = false;
    m->Config.SaveToIni = true;
    m->SaveConfig();
    // An empty value still gets its line. SaveToIni is not among the keys: after the restart it is
    // true because the file exists.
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
    // Name is replaced where it stands, and the five missing keys go to the end of their section,
    // ahead of [Tools].
    QCOMPARE(get(ini()), Bytes("; mine\r\n[Pelnor]\r\nWindowPos=1,2\r\nName=new\r\nEMail=\r\nCOMPort=\r\n"
                               "Comment=\r\nAutoClose=0\r\nLowSpeed=0\r\n[Tools]\r\nX=y\r\n"));
}

// Saving to the per-user store does not remove the INI file, and a start prefers that file, so the
// restart brings back the old name and SaveToIni.
void TestConfig::untickingIniWritesUserStoreButIniWinsAtStart()
{
    put(ini(), "[Pelnor]\r\nName=ini name\r\n");
    auto m = start();
    QVERIFY(m->Config.SaveToIni);
    m->Config.Name = "changed";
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

void TestConfig::rankingServerReadNeverWritten()
{
    put(ini(), "[Pelnor]\r\nRankingServer=127.0.0.1:8080\r\n");
    auto m = start();
    QCOMPARE(m->Config.RankingServer, Bytes("127.0.0.1:8080"));
    m->Config.RankingServer = "other:1";
    m->SaveConfig();
    // The line survives because a save leaves keys it does not write as they stand; the changed
    // value in Config is dropped.
    QVERIFY(get(ini()).contains("RankingServer=127.0.0.1:8080\r\n"));
    QVERIFY(!get(ini()).contains("other"));
}

void TestConfig::saveGivesTheSameBytesAsKeyByKey_data()
{
    // The expected files are what six writes of one key each gave.
    QTest::addColumn<Bytes>("file");
    QTest::addColumn<Bytes>("saved");
    const Bytes keys = "Name=N\r\nEMail=E\r\nCOMPort=P\r\nComment=C\r\nAutoClose=1\r\nLowSpeed=0\r\n";
    QTest::newRow("empty file") << Bytes("") << "[Pelnor]\r\n" + keys;
    // Line ends all become CRLF, the last line gaining one. [PELNOR] and " name = old " match
    // whatever their case and keep their spelling, though the key loses its blanks. Name and
    // LowSpeed change in place; the other four keys go after the section's last line that is not
    // blank, so the gap before [Z] stays.
    QTest::newRow("LF only, other sections, comments, no final line end")
        << Bytes("; c\n[other]\nA=1\n\n[PELNOR]\n name = old \nLowSpeed=1\n\n[Z]\nB=2")
        << Bytes("; c\r\n[other]\r\nA=1\r\n\r\n[PELNOR]\r\nname=N\r\nLowSpeed=0\r\nEMail=E\r\nCOMPort=P\r\n"
                 "Comment=C\r\nAutoClose=1\r\n\r\n[Z]\r\nB=2\r\n");
    // Only the first section and its first Name are written. The EMail in the second section does
    // not count as present, so the first gets its own.
    QTest::newRow("twice the section, twice the key")
        << Bytes("[Pelnor]\r\nName=a\r\nName=b\r\n[Pelnor]\r\nEMail=x\r\n")
        << Bytes("[Pelnor]\r\nName=N\r\nName=b\r\nEMail=E\r\nCOMPort=P\r\nComment=C\r\nAutoClose=1\r\n"
                 "LowSpeed=0\r\n[Pelnor]\r\nEMail=x\r\n");
    // A lone CR ends no line, so "X=a\rName=b" is the value of X, and the commented Name does not
    // count either: Name is missing and is appended.
    QTest::newRow("commented key, lone CR, the server kept")
        << Bytes("[Pelnor]\r\n;Name=hidden\r\nX=a\rName=b\r\nRankingServer=h:1\r\n")
        << "[Pelnor]\r\n;Name=hidden\r\nX=a\rName=b\r\nRankingServer=h:1\r\n" + keys;
}

void TestConfig::saveGivesTheSameBytesAsKeyByKey()
{
    QFETCH(Bytes, file);
    QFETCH(Bytes, saved);
    put(ini(), file);
    auto m = start();
    // LowSpeed is left out and saved as 0. The empty RankingServer must not blank the one in the
    // file.
    m->Config = TConfig {.Name = "N", .EMail = "E", .Comment = "C", .COMPort = "P", .AutoClose = true,
                         .SaveToIni = true, .RankingServer = {}};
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
    // The hook runs when a file is replaced and here only counts: six keys in one save must come
    // to 1.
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
    // Throwing at the replacement stands for a process killed at that point. The error has to
    // reach the caller of SaveConfig with the old file still whole.
    SetIniFileFaultsForTesting({0, [](const QString &) { throw EIniFileError("killed"); }});
    m->Config.Name = "new";
    m->Config.EMail = "new";
    QVERIFY_THROWS_EXCEPTION(EIniFileError, m->SaveConfig());
    QCOMPARE(get(ini()), old);
    // Hidden files are listed too, so a temporary file left by the failed save would show up. The
    // config directory is no file and stays out.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"pelnor.INI"});
}

QTEST_MAIN(TestConfig)
#include "tst_config.moc"
