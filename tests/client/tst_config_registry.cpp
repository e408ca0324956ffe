// The settings on Windows: the INI file beside the program in the portable
// folder, the registry (HKEY_CURRENT_USER\Software\Orvik\Pelnor) where no
// INI file is, and the installed program's folder that takes no new INI.
#include "app/Unit1.h"
#include "platform/store/IniFile.h"
#include "platform/store/Paths.h"
#include "platform/store/TestHooks.h"
#include "platform/text/ShiftJis.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

#include <windows.h>

using Bytes = QByteArray;

// Checks which store a new TMenuForm reads its settings from and where SaveConfig() puts them.
// init() points the program at a fresh temporary folder and a registry key of its own; a test may
// then seed them with a file, PutRaw() or simulated folder faults before it creates the form.
// Raw() looks at the registry without the program's own code, and cleanup() removes the key and
// the redirections.
class TestConfigRegistry : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void storeChosenAtStart_data();
    void storeChosenAtStart();
    void savedToTheRegistryAsText();
    void installedFolderRefusesANewIni();

private:
    QString ini() const { return dir_->filePath("Pelnor.INI"); }
    // The value as regedit shows it, or "<missing>".
    QString Raw(const wchar_t *name) const;
    void PutRaw(const wchar_t *name, const QString &text) const;
    std::wstring SectionKey() const { return (key_ + "\\Pelnor").toStdWString(); }

    std::unique_ptr<QTemporaryDir> dir_;
    QString key_;
};

void TestConfigRegistry::init()
{
    // Replacing the pointer also deletes the folder of the preceding test, so no INI file carries
    // over.
    dir_ = std::make_unique<QTemporaryDir>();
    SetExecutablePathForTesting(dir_->filePath("Pelnor.exe"));
    // The random suffix keeps runs apart, and the name differs from the program's real key, which
    // cleanup() would otherwise delete with the user's settings.
    key_ = "Software\\Orvik\\PelnorTest" + QString::number(QRandomGenerator::global()->generate(), 36);
    SetUserStoreKeyForTesting(key_);
}

void TestConfigRegistry::cleanup()
{
    // The result is ignored: a test that stored nothing has no key to delete.
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.toStdWString().c_str());
    SetIniFileFaultsForTesting({});
    SetUserStoreKeyForTesting({});
    SetExecutablePathForTesting({});
}

QString TestConfigRegistry::Raw(const wchar_t *name) const
{
    wchar_t buf[512] = {};
    // The size is in bytes, with one character held back: text of up to 510 characters and its
    // terminator fit. A longer value, or one of another type, also comes back as "<missing>".
    DWORD size = sizeof buf - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, SectionKey().c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
        return "<missing>";
    return QString::fromWCharArray(buf);
}

void TestConfigRegistry::PutRaw(const wchar_t *name, const QString &text) const
{
    const std::wstring value = text.toStdWString();
    // Creates the section's key when it isn't there yet. The size counts bytes with the
    // terminator: "old" takes (3 + 1) * 2 = 8.
    RegSetKeyValueW(HKEY_CURRENT_USER, SectionKey().c_str(), name, REG_SZ, value.c_str(),
                    DWORD((value.size() + 1) * sizeof(wchar_t)));
}

void TestConfigRegistry::storeChosenAtStart_data()
{
    QTest::addColumn<bool>("iniExists");
    QTest::addColumn<int>("folderRefuses"); // the errno of a new file there, or 0
    QTest::addColumn<Bytes>("name");
    QTest::addColumn<bool>("saveToIni");
    QTest::addColumn<int>("createError");
    // The zip's folder: the INI beside the program wins, as the original's.
    QTest::newRow("portable folder with its INI") << true << 0 << Bytes("from INI") << true << 0;
    // The expected bytes are the Shift_JIS form of the テスト that the test puts into the registry as
    // UTF-16.
    QTest::newRow("own folder, no INI") << false << 0 << Bytes("\x83\x65\x83\x58\x83\x67") << false << 0;
    // Under Program Files a program run without elevation creates nothing.
    QTest::newRow("installed, no INI") << false << EACCES << Bytes("\x83\x65\x83\x58\x83\x67") << false << EACCES;
}

void TestConfigRegistry::storeChosenAtStart()
{
    QFETCH(bool, iniExists);
    QFETCH(int, folderRefuses);
    QFETCH(Bytes, name);
    QFETCH(bool, saveToIni);
    QFETCH(int, createError);
    if (iniExists) {
        QFile f(ini());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Pelnor]\r\nName=from INI\r\n");
    }
    // Written for each row, so the INI row proves that the file wins over a registry value that is
    // there as well.
    PutRaw(L"Name", "テスト");
    SetIniFileFaultsForTesting({folderRefuses, {}});
    TMenuForm m;
    QCOMPARE(m.Config.Name, name);
    QCOMPARE(m.Config.SaveToIni, saveToIni);
    QCOMPARE(TMenuForm::IniCreateError(), createError);
    QCOMPARE(TMenuForm::UserStorePath(), "HKEY_CURRENT_USER\\" + key_);
}

void TestConfigRegistry::savedToTheRegistryAsText()
{
    TMenuForm m;
    m.Config.Name = "\x83\x65\x83\x58\x83\x67";
    m.Config.EMail = "a@b";
    m.Config.Comment = "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD"; // こんにちは
    m.Config.COMPort = "COM3";
    m.Config.AutoClose = true;
    m.Config.LowSpeed = false;
    m.Config.SaveToIni = false;
    m.SaveConfig();
    QCOMPARE(Raw(L"Name"), QString("テスト"));
    QCOMPARE(Raw(L"EMail"), QString("a@b"));
    QCOMPARE(Raw(L"Comment"), QString("こんにちは"));
    QCOMPARE(Raw(L"COMPort"), QString("COM3"));
    QCOMPARE(Raw(L"AutoClose"), QString("1"));
    QCOMPARE(Raw(L"LowSpeed"), QString("0"));
    QCOMPARE(Raw(L"RankingServer"), QString("<missing>"));
    QVERIFY(!QFile::exists(ini()));
    // A second form reads the key back, so the text must survive the way to UTF-16 and back to
    // Shift_JIS.
    TMenuForm again;
    QCOMPARE(again.Config.Name, m.Config.Name);
    QCOMPARE(again.Config.Comment, m.Config.Comment);
    QVERIFY(again.Config.AutoClose);
}

void TestConfigRegistry::installedFolderRefusesANewIni()
{
    PutRaw(L"Name", "old");
    SetIniFileFaultsForTesting({EACCES, {}});
    TMenuForm m;
    m.Config.Name = "new";
    m.Config.SaveToIni = true;
    // Stays 0 if SaveConfig() doesn't throw, which fails the comparison below.
    int code = 0;
    try {
        m.SaveConfig();
    } catch (const EIniFileError &e) {
        code = e.Code();
    }
    QCOMPARE(code, EACCES);
    QVERIFY(!QFile::exists(ini()));
    // A failed save to the INI must not fall back to the registry: the value from before is still
    // there.
    QCOMPARE(Raw(L"Name"), QString("old"));
}

QTEST_MAIN(TestConfigRegistry)
#include "tst_config_registry.moc"
