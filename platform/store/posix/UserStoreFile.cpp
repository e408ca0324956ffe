// The per-user store where there is no registry: a file in the user's
// configuration folder in the INI layout, named after the key's last part.
#include "platform/store/IniFile.h"
#include "platform/store/Paths.h"

std::unique_ptr<TCustomIniFile> OpenUserStore(const AnsiString &keyPath)
{
    qsizetype slash = keyPath.lastIndexOf('\\');
    QString leaf = QString::fromLatin1(keyPath.mid(slash + 1));
    return std::make_unique<TIniFile>(UserConfigDir() + "/" + leaf + ".ini", 0600);
}
