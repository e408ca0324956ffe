// The per-user store on Windows: the registry under HKEY_CURRENT_USER, each
// section a subkey of the key, one REG_SZ value per key. The program's
// values are Shift-JIS bytes and the registry's text is UTF-16, so they are
// converted with code page 932 explicitly and written through the W API:
// the A API would convert with the system's ANSI page (1252 on a western
// Windows) and garble every Japanese value.
#include "platform/store/IniFile.h"
#include "platform/store/StoreFiles.h"
#include "platform/store/TestHooks.h"
#include "platform/store/windows/Win32Error.h"
#include "platform/text/ShiftJis.h"
#include "platform/text/SysUtils.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace {

QString &KeyOverride()
{
    static QString s;
    return s;
}

std::wstring Wide(const AnsiString &sjis) { return SjisToQString(sjis).toStdWString(); }

// A value is one line, as in the INI file.
AnsiString OneLine(AnsiString s)
{
    for (char &c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

// Closes the key when it goes out of scope.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (h_)
            RegCloseKey(h_);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    HKEY *Out() { return &h_; }
    HKEY Get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

class TRegistryIniFile final : public TCustomIniFile {
public:
    explicit TRegistryIniFile(AnsiString keyPath) : keyPath_(std::move(keyPath)) {}

    QString FileName() const override { return "HKEY_CURRENT_USER\\" + SjisToQString(keyPath_); }

    AnsiString ReadString(const AnsiString &section, const AnsiString &key, const AnsiString &def) const override
    {
        if (const Write *w = Staged(section, key))
            return w->value;
        std::optional<AnsiString> v = Query(section, key);
        return v ? *v : def;
    }

    bool ValueExists(const AnsiString &section, const AnsiString &key) const override
    {
        return Staged(section, key) || Query(section, key);
    }

    void WriteString(const AnsiString &section, const AnsiString &key, const AnsiString &value) override
    {
        if (staged_)
            staged_->push_back({section, key, OneLine(value)});
        else
            Set({section, key, OneLine(value)});
    }

    void BeginUpdate() override { staged_.emplace(); }

    void UpdateFile() override
    {
        if (!staged_)
            return;
        const std::vector<Write> writes = std::move(*staged_);
        staged_.reset();
        for (const Write &w : writes)
            Set(w);
    }

private:
    struct Write {
        AnsiString section, key, value;
    };

    std::wstring SubKey(const AnsiString &section) const { return Wide(keyPath_ + "\\" + section); }
    QString Shown(const AnsiString &section) const { return FileName() + "\\" + SjisToQString(section); }

    // The last staged write of the key, or none; names match without
    // regard to ASCII case, as the registry's do.
    const Write *Staged(const AnsiString &section, const AnsiString &key) const
    {
        if (!staged_)
            return nullptr;
        for (auto w = staged_->rbegin(); w != staged_->rend(); ++w)
            if (CompareText(w->section, section) == 0 && CompareText(w->key, key) == 0)
                return &*w;
        return nullptr;
    }

    // The stored value, none when the key or value is missing. A number
    // (REG_DWORD, as other programs write flags) reads as its digits.
    std::optional<AnsiString> Query(const AnsiString &section, const AnsiString &key) const
    {
        Key k;
        LONG r = RegOpenKeyExW(HKEY_CURRENT_USER, SubKey(section).c_str(), 0, KEY_QUERY_VALUE, k.Out());
        if (r == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        if (r != ERROR_SUCCESS)
            throw EIniFileError("cannot read " + Shown(section).toStdString(), ErrnoOfWin32Error(r), Shown(section));
        const std::wstring name = Wide(key);
        std::vector<BYTE> data(256);
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        while ((r = RegQueryValueExW(k.Get(), name.c_str(), nullptr, &type, data.data(), &size)) == ERROR_MORE_DATA) {
            data.resize(size);
            size = static_cast<DWORD>(data.size());
        }
        if (r == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        if (r != ERROR_SUCCESS)
            throw EIniFileError("cannot read " + Shown(section).toStdString(), ErrnoOfWin32Error(r), Shown(section));
        if (type == REG_DWORD && size == sizeof(DWORD)) {
            DWORD n = 0;
            std::memcpy(&n, data.data(), sizeof n);
            return AnsiString::number(n);
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return std::nullopt;
        QString text = QString::fromWCharArray(reinterpret_cast<const wchar_t *>(data.data()),
                                               static_cast<qsizetype>(size / sizeof(wchar_t)));
        // The stored terminator, if any, is no part of the value.
        while (text.endsWith(QChar(0)))
            text.chop(1);
        return OneLine(QStringToSjis(text));
    }

    void Set(const Write &w) const
    {
        Key k;
        LONG r = RegCreateKeyExW(HKEY_CURRENT_USER, SubKey(w.section).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE, nullptr, k.Out(), nullptr);
        if (r == ERROR_SUCCESS) {
            const std::wstring value = Wide(w.value);
            r = RegSetValueExW(k.Get(), Wide(w.key).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        }
        if (r != ERROR_SUCCESS)
            ThrowWriteFailed(Shown(w.section), ErrnoOfWin32Error(r));
    }

    AnsiString keyPath_;
    std::optional<std::vector<Write>> staged_;
};

} // namespace

std::unique_ptr<TCustomIniFile> OpenUserStore(const AnsiString &keyPath)
{
    return std::make_unique<TRegistryIniFile>(KeyOverride().isEmpty() ? keyPath : QStringToSjis(KeyOverride()));
}

void SetUserStoreKeyForTesting(const QString &keyPath) { KeyOverride() = keyPath; }
