// The settings store: where the settings live (the INI file beside the
// program, else the per-user store), reading and writing them, and moving
// the INI file aside once the per-user store holds them.
#include "app/Unit1.h"
#include "platform/store/IniFile.h"
#include "platform/store/Paths.h"

#include <QFileInfo>

#include <cerrno>

namespace {
const char kSection[] = "Pelnor";
const char kUserKey[] = "Software\\Orvik";
} // namespace

QString TMenuForm::IniPath() { return ChangeFileExt(ExecutablePath(), QStringLiteral(".INI")); }

int TMenuForm::IniCreateError()
{
    const QString ini = IniPath();
    if (QFileInfo::exists(ini))
        return 0;
    if (!IsOwnFolder(QFileInfo(ini).absolutePath()))
        return EACCES;
    return TIniFile(ini).CreateError();
}

QString TMenuForm::UserStorePath() { return OpenUserStore(kUserKey)->FileName(); }

void TMenuForm::LoadConfig()
{
    const QString iniPath = IniPath();
    const bool useIni = QFileInfo::exists(iniPath);
    const std::unique_ptr<TCustomIniFile> opened =
        useIni ? std::make_unique<TIniFile>(iniPath) : OpenUserStore(kUserKey);
    const TCustomIniFile &store = *opened;
    Config.Name = store.ReadString(kSection, "Name", "");
    Config.EMail = store.ReadString(kSection, "EMail", "");
    Config.COMPort = store.ReadString(kSection, "COMPort", "");
    Config.Comment = store.ReadString(kSection, "Comment", "");
    Config.AutoClose = store.ReadBool(kSection, "AutoClose", false);
    Config.LowSpeed = store.ReadBool(kSection, "LowSpeed", false);
    Config.SaveToIni = useIni;
    Config.RankingServer = store.ReadString(kSection, "RankingServer", "");
    Config.Language = store.ReadString(kSection, "Language", "");
}

AnsiString TMenuForm::StoredLanguage()
{
    try {
        const QString iniPath = IniPath();
        const std::unique_ptr<TCustomIniFile> store =
            QFileInfo::exists(iniPath) ? std::make_unique<TIniFile>(iniPath) : OpenUserStore(kUserKey);
        return store->ReadString(kSection, "Language", "");
    } catch (const EIniFileError &) {
        // The main window tells of a store it cannot read; until then the
        // windows speak Japanese.
        return AnsiString();
    }
}

void TMenuForm::SaveConfig()
{
    if (Config.SaveToIni) {
        if (const int err = IniCreateError(); err != 0)
            throw EIniFileError("cannot create " + IniPath().toStdString(), err, IniPath());
    }
    // It holds the user's e-mail address, as the per-user store does.
    const std::unique_ptr<TCustomIniFile> opened =
        Config.SaveToIni ? std::make_unique<TIniFile>(IniPath(), 0600) : OpenUserStore(kUserKey);
    TCustomIniFile &store = *opened;
    // One replacement of the file for all six keys: a crash or a full disk
    // leaves the old settings or the new ones, never a mix.
    store.BeginUpdate();
    store.WriteString(kSection, "Name", Config.Name);
    store.WriteString(kSection, "EMail", Config.EMail);
    store.WriteString(kSection, "COMPort", Config.COMPort);
    store.WriteString(kSection, "Comment", Config.Comment);
    store.WriteBool(kSection, "AutoClose", Config.AutoClose);
    store.WriteBool(kSection, "LowSpeed", Config.LowSpeed);
    // The server is set in the dialog's own field. A file that never named
    // one is left with the six keys that the original program wrote.
    if (!Config.RankingServer.isEmpty() || store.ValueExists(kSection, "RankingServer"))
        store.WriteString(kSection, "RankingServer", Config.RankingServer);
    // So is the language, chosen in the dialog's own box.
    if (!Config.Language.isEmpty() || store.ValueExists(kSection, "Language"))
        store.WriteString(kSection, "Language", Config.Language);
    store.UpdateFile();
}

QString TMenuForm::IniAsideName()
{
    const QString wanted = IniPath() + QStringLiteral(".bak");
    const QString free = FreeNameAside(wanted);
    return free.isEmpty() ? wanted : free;
}

bool TMenuForm::RenameIniAside(int &err)
{
    const QString ini = IniPath();
    err = 0;
    return !RenameAside(ini, ini + QStringLiteral(".bak"), err).isEmpty();
}
