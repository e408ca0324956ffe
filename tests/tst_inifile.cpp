// The byte-level INI store: private-profile lookup rules, edits that keep
// the rest of the file, atomic replacement, and values that stay one line.
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Bytes = QByteArray;

// Checks TIniFile by putting exact bytes on disk, acting through the class and comparing either
// the value it returns or the whole file afterwards. write() and content() bypass TIniFile, so an
// error in its own reading cannot hide one in its writing. The cases share dir_ and path_, and
// init() removes the file between them, so no case may count on what another left.
class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void read_data();
    void read();
    void readBool_data();
    void readBool();
    void writeKeepsTheRest();
    void writeCreatesFileInOrder();
    void writeNeverInjectsALine();
    void shiftJisBytesRoundTrip();
    void writeReplacesAtomically();
    void writeFailureThrows();
    void unreadableFileThrows();

private:
    QString write(const Bytes &content);
    Bytes content() const;
    QTemporaryDir dir_;
    QString path_;
};

void TestIniFile::init()
{
    // Qt Test runs init() before each data row as well as each plain case, so one fixed name is
    // enough. On the first run there is nothing to remove, and the result is ignored.
    path_ = dir_.filePath("t.INI");
    QFile::remove(path_);
}

QString TestIniFile::write(const Bytes &content)
{
    QFile f(path_);
    // The QtTest check macros leave with a bare return, which a function returning QString cannot
    // do, so a failed fixture ends the whole run here.
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write fixture");
    // WriteOnly has truncated the file. The bytes reach the disk when f is destroyed on return,
    // before the caller hands the path to TIniFile.
    f.write(content);
    return path_;
}

Bytes TestIniFile::content() const
{
    QFile f(path_);
    // Opened without the Text flag, so CR LF pairs arrive as stored. A missing file gives an empty
    // array, which fails a comparison with expected text.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : Bytes();
}

void TestIniFile::read_data()
{
    QTest::addColumn<Bytes>("file");
    QTest::addColumn<Bytes>("section");
    QTest::addColumn<Bytes>("key");
    QTest::addColumn<Bytes>("value");
    // Name appears twice under [pelnor], so the expected "Taro Y" also fixes that the first match
    // wins over "second". The lone "x" line has no equals sign and must not stop the lookup of
    // what follows.
    const Bytes file = "; comment\r\n[Other]\r\nName=other\r\n\r\n[pelnor]\r\n  name  =  Taro Y  \r\n"
                       "EMail=\r\nx\r\n;Comment=hidden\r\nName=second\r\n";
    QTest::newRow("section and key in other case, blanks trimmed") << file << Bytes("Pelnor") << Bytes("Name") << Bytes("Taro Y");
    QTest::newRow("other section not read") << file << Bytes("Other") << Bytes("Name") << Bytes("other");
    // A key that is present with nothing after the equals sign yields "", not the default; only
    // absence brings "<def>".
    QTest::newRow("empty value") << file << Bytes("Pelnor") << Bytes("EMail") << Bytes("");
    QTest::newRow("commented key is absent") << file << Bytes("Pelnor") << Bytes("Comment") << Bytes("<def>");
    QTest::newRow("missing key") << file << Bytes("Pelnor") << Bytes("COMPort") << Bytes("<def>");
    QTest::newRow("missing section") << file << Bytes("Nope") << Bytes("Name") << Bytes("<def>");
    QTest::newRow("LF-only file") << Bytes("[Pelnor]\nName=a\n") << Bytes("Pelnor") << Bytes("Name") << Bytes("a");
    QTest::newRow("no final line end") << Bytes("[Pelnor]\r\nName=a") << Bytes("Pelnor") << Bytes("Name") << Bytes("a");
    QTest::newRow("quotes kept") << Bytes("[Pelnor]\r\nComment=\"hi\"") << Bytes("Pelnor") << Bytes("Comment") << Bytes("\"hi\"");
    // The key ends at the first equals sign, so "Comment=a=b" splits into "Comment" and "a=b".
    QTest::newRow("equals in value") << Bytes("[Pelnor]\r\nComment=a=b") << Bytes("Pelnor") << Bytes("Comment") << Bytes("a=b");
}

void TestIniFile::read()
{
    QFETCH(Bytes, file);
    QFETCH(Bytes, section);
    QFETCH(Bytes, key);
    QFETCH(Bytes, value);
    TIniFile ini(write(file));
    // None of the files contains "<def>", so getting it back can only mean that the default was
    // used.
    QCOMPARE(ini.ReadString(section, key, "<def>"), value);
}

void TestIniFile::readBool_data()
{
    QTest::addColumn<Bytes>("stored");
    QTest::addColumn<bool>("value");
    QTest::newRow("1") << Bytes("1") << true;
    QTest::newRow("2") << Bytes("2") << true;
    QTest::newRow("-1") << Bytes("-1") << true;
    QTest::newRow("0") << Bytes("0") << false;
    QTest::newRow("word") << Bytes("yes") << false;
    QTest::newRow("empty") << Bytes("") << false;
    // Read as hexadecimal this is 16 and so true; a decimal reading that stopped at the "x" would
    // see 0.
    QTest::newRow("hex 0x") << Bytes("0x10") << true;
}

void TestIniFile::readBool()
{
    QFETCH(Bytes, stored);
    QFETCH(bool, value);
    TIniFile ini(write("[S]\r\nB=" + stored + "\r\n"));
    QCOMPARE(ini.ReadBool("S", "B", false), value);
    // The default is true here and false above, so a missing key has to return the caller's choice
    // and not a fixed value.
    QCOMPARE(ini.ReadBool("S", "Missing", true), true);
}

void TestIniFile::writeKeepsTheRest()
{
    TIniFile ini(write("; top comment\r\n[Pelnor]\r\nName=old\r\nForeign=kept\r\n\r\n[Other]\r\nA=1\r\n"));
    // Section and key are given in other case than in the file. The match ignores case, and the
    // expected text keeps the file's own spelling, "[Pelnor]" and "Name".
    ini.WriteString("pelnor", "NAME", "new");
    // A new key goes after the section's last entry, before the blank line that separates it from
    // [Other]. Appending it at the end of the file would put it in the wrong section.
    ini.WriteString("Pelnor", "COMPort", "/dev/ttyUSB0");
    ini.WriteString("Third", "K", "v");
    QCOMPARE(content(), Bytes("; top comment\r\n[Pelnor]\r\nName=new\r\nForeign=kept\r\nCOMPort=/dev/ttyUSB0\r\n\r\n"
                              "[Other]\r\nA=1\r\n[Third]\r\nK=v\r\n"));
}

void TestIniFile::writeCreatesFileInOrder()
{
    TIniFile ini(path_);
    // init() has removed the file, so this first write creates both file and section. An empty
    // value still gets its "Name=" line.
    ini.WriteString("Pelnor", "Name", "");
    ini.WriteBool("Pelnor", "AutoClose", true);
    ini.WriteBool("Pelnor", "LowSpeed", false);
    QCOMPARE(content(), Bytes("[Pelnor]\r\nName=\r\nAutoClose=1\r\nLowSpeed=0\r\n"));
}

void TestIniFile::writeNeverInjectsALine()
{
    TIniFile ini(path_);
    // CR and LF each become one blank, so the CR LF pair leaves two blanks after "evil" and the
    // single LF and CR leave one each.
    ini.WriteString("Pelnor", "Name", "evil\r\nCOMPort=/dev/sda\nx\ry");
    QCOMPARE(content(), Bytes("[Pelnor]\r\nName=evil  COMPort=/dev/sda x y\r\n"));
    // The text "COMPort=" now sits inside the value of Name, so it must not be found as a key.
    QCOMPARE(ini.ReadString("Pelnor", "COMPort", "<none>"), Bytes("<none>"));
}

void TestIniFile::shiftJisBytesRoundTrip()
{
    // Bytes the original program wrote come back unchanged, trail bytes
    // that look like a backslash (0x5C) or a bracket (0x5B) included.
    const Bytes name = "\x83\x5C\x83\x74\x83\x67\x83\x5B";
    // The value ends in 0x5B, the code of "[", directly before the line end; only a bracket at the
    // start of a line may open a section.
    TIniFile ini(write("[Pelnor]\r\nName=" + name + "\r\n"));
    QCOMPARE(ini.ReadString("Pelnor", "Name", ""), name);
    ini.WriteString("Pelnor", "Comment", name);
    QCOMPARE(ini.ReadString("Pelnor", "Comment", ""), name);
    QCOMPARE(content(), "[Pelnor]\r\nName=" + name + "\r\nComment=" + name + "\r\n");
}

void TestIniFile::writeReplacesAtomically()
{
    // The file has to exist before the first stat, or there would be no inode to compare with.
    write("[Pelnor]\r\nName=a\r\n");
    struct stat before {}, after {};
    QCOMPARE(::stat(QFile::encodeName(path_).constData(), &before), 0);
    TIniFile ini(path_);
    ini.WriteString("Pelnor", "Name", "b");
    // The file was replaced by a new one (rename), not rewritten in place,
    // and no temporary file is left beside it.
    QCOMPARE(::stat(QFile::encodeName(path_).constData(), &after), 0);
    // Old and new file exist side by side until the rename, so they cannot share an inode number.
    // Writing in place would keep the number.
    QVERIFY(before.st_ino != after.st_ino);
    // QDir::Hidden is included so that a leftover temporary file with a leading dot would be
    // listed too.
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"t.INI"});
    QCOMPARE(content(), Bytes("[Pelnor]\r\nName=b\r\n"));
}

void TestIniFile::writeFailureThrows()
{
    // Constructing on a path whose folder is missing must not throw; the error is expected from
    // the write, which has nowhere to put its file.
    TIniFile ini(dir_.filePath("no-such-folder/x.INI"));
    QVERIFY_THROWS_EXCEPTION(EIniFileError, ini.WriteString("S", "K", "v"));
}

void TestIniFile::unreadableFileThrows()
{
    // A folder in place of the file: it exists and cannot be read as one.
    QDir(dir_.path()).mkdir("t.INI");
    TIniFile ini(path_);
    // The error must not be turned into the default: a caller could not tell an unreadable file
    // from a missing key.
    QVERIFY_THROWS_EXCEPTION(EIniFileError, ini.ReadString("S", "K", ""));
    // QFile::remove() in init() does not delete folders, so the case takes this one away itself.
    QDir(dir_.path()).rmdir("t.INI");
}

QTEST_APPLESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
