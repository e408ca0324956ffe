// The per-user store in the Windows registry: one REG_SZ value per key under
// HKEY_CURRENT_USER, Japanese values kept byte for byte through code page
// 932 whatever the system's ANSI code page is.
#include "platform/store/IniFile.h"
#include "platform/text/ShiftJis.h"

#include <QRandomGenerator>
#include <QTest>

#include <windows.h>

using Bytes = QByteArray;

class TestRegistryStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void valuesOfOtherPrograms_data();
    void valuesOfOtherPrograms();
    void ansiApiWouldGarbleWhatTheStoreKeeps();
    void batchWritesAtUpdate();

private:
    // The test's own key, so that a run never touches the program's.
    Bytes keyPath_;
    std::wstring SectionKey() const { return QString::fromLatin1(keyPath_ + "\\Pelnor").toStdWString(); }
    // The value as another program reads it: type and text through the W API.
    std::pair<DWORD, QString> Raw(const wchar_t *name) const;
};

void TestRegistryStore::init()
{
    keyPath_ = "Software\\Orvik\\PelnorTest" + Bytes::number(QRandomGenerator::global()->generate(), 36);
}

void TestRegistryStore::cleanup()
{
    RegDeleteTreeW(HKEY_CURRENT_USER, QString::fromLatin1(keyPath_).toStdWString().c_str());
}

std::pair<DWORD, QString> TestRegistryStore::Raw(const wchar_t *name) const
{
    wchar_t buf[512] = {};
    DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, SectionKey().c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, buf, &size) !=
        ERROR_SUCCESS)
        return {REG_NONE, QString()};
    return {type, QString::fromWCharArray(buf)};
}

void TestRegistryStore::valuesRoundTrip_data()
{
    QTest::addColumn<Bytes>("value"); // Shift-JIS, as the program holds it
    QTest::newRow("katakana") << Bytes("\x83\x65\x83\x58\x83\x67");
    // "ソ" and "表" end in 0x5C, the backslash of the registry's key paths.
    QTest::newRow("trail bytes that look like a backslash") << Bytes("\x83\x5C\x95\x5C");
    QTest::newRow("kanji, full-width letters, ideographic space") << Bytes("\x93\x6F\x98\x5E\x81\x40\x82\x60\x82\x61");
    QTest::newRow("NEC circled digit, half-width katakana") << Bytes("\x87\x40\xB1");
    QTest::newRow("blanks kept") << Bytes(" a  b ");
    QTest::newRow("empty") << Bytes("");
}

void TestRegistryStore::valuesRoundTrip()
{
    QFETCH(Bytes, value);
    OpenUserStore(keyPath_)->WriteString("Pelnor", "Name", value);
    QCOMPARE(OpenUserStore(keyPath_)->ReadString("pelnor", "NAME", "<def>"), value);
    // Other programs (regedit) see the text, as one string value.
    const auto [type, text] = Raw(L"Name");
    QCOMPARE(type, DWORD(REG_SZ));
    QCOMPARE(text, SjisToQString(value));
}

void TestRegistryStore::valuesOfOtherPrograms_data()
{
    QTest::addColumn<DWORD>("type");
    QTest::addColumn<QString>("stored"); // a number for REG_DWORD
    QTest::addColumn<Bytes>("read");
    QTest::newRow("text") << DWORD(REG_SZ) << QString("テスト") << Bytes("\x83\x65\x83\x58\x83\x67");
    QTest::newRow("a line end never reaches the value") << DWORD(REG_SZ) << QString("a\r\nb") << Bytes("a  b");
    QTest::newRow("a flag as a number") << DWORD(REG_DWORD) << QString("1") << Bytes("1");
    QTest::newRow("binary data is no value") << DWORD(REG_BINARY) << QString("1") << Bytes("<def>");
}

void TestRegistryStore::valuesOfOtherPrograms()
{
    QFETCH(DWORD, type);
    QFETCH(QString, stored);
    QFETCH(Bytes, read);
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, SectionKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                             nullptr),
             LONG(ERROR_SUCCESS));
    const std::wstring text = stored.toStdWString();
    const DWORD number = stored.toUInt();
    const LONG r = type == REG_SZ
                       ? RegSetValueExW(key, L"Comment", 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                                        DWORD((text.size() + 1) * sizeof(wchar_t)))
                       : RegSetValueExW(key, L"Comment", 0, type, reinterpret_cast<const BYTE *>(&number), sizeof number);
    RegCloseKey(key);
    QCOMPARE(r, LONG(ERROR_SUCCESS));
    const auto store = OpenUserStore(keyPath_);
    QCOMPARE(store->ReadString("Pelnor", "Comment", "<def>"), read);
    QCOMPARE(store->ValueExists("Pelnor", "Comment"), read != "<def>");
    QVERIFY(!store->ValueExists("Pelnor", "EMail"));
    QVERIFY(!store->ValueExists("Other", "Comment"));
}

void TestRegistryStore::ansiApiWouldGarbleWhatTheStoreKeeps()
{
    if (GetACP() == 932)
        QSKIP("the system's ANSI code page is Shift-JIS itself");
    const Bytes name = "\x83\x65\x83\x58\x83\x67"; // テスト
    OpenUserStore(keyPath_)->WriteString("Pelnor", "Name", name);
    // The same bytes through the A API, as a store without the explicit
    // conversion would write them: the system reads them in its own page.
    HKEY key = nullptr;
    QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, SectionKey().c_str(), 0, KEY_SET_VALUE, &key), LONG(ERROR_SUCCESS));
    RegSetValueExA(key, "AnsiName", 0, REG_SZ, reinterpret_cast<const BYTE *>(name.constData()), DWORD(name.size() + 1));
    RegCloseKey(key);
    QCOMPARE(Raw(L"Name").second, QString("テスト"));
    QVERIFY(Raw(L"AnsiName").second != QString("テスト"));
    QVERIFY(OpenUserStore(keyPath_)->ReadString("Pelnor", "AnsiName", "") != name);
}

void TestRegistryStore::batchWritesAtUpdate()
{
    const auto store = OpenUserStore(keyPath_);
    store->WriteString("Pelnor", "Name", "old");
    store->BeginUpdate();
    store->WriteString("Pelnor", "Name", "new");
    store->WriteBool("Pelnor", "LowSpeed", true);
    QCOMPARE(store->ReadString("Pelnor", "name", ""), Bytes("new")); // reads see the batch
    QVERIFY(store->ReadBool("Pelnor", "LowSpeed", false));
    QCOMPARE(Raw(L"Name").second, QString("old"));
    QCOMPARE(Raw(L"LowSpeed").first, DWORD(REG_NONE));
    store->UpdateFile();
    QCOMPARE(Raw(L"Name").second, QString("new"));
    QCOMPARE(Raw(L"LowSpeed"), std::make_pair(DWORD(REG_SZ), QString("1")));
}

QTEST_APPLESS_MAIN(TestRegistryStore)
#include "tst_registry_store.moc"
