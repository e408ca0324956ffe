// The Japanese texts of the system's error numbers.
#include "platform/store/SystemError.h"

#include <cerrno>

QString SystemErrorText(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return QStringLiteral("権限がありません");
    case EROFS:
        return QStringLiteral("読み取り専用のファイルシステムです");
    case ENOSPC:
        return QStringLiteral("ディスクがいっぱいです");
    case kDiskQuotaErrno:
        return QStringLiteral("ディスクの使用量の上限に達しています");
    case ENOENT:
        return QStringLiteral("ファイルまたはフォルダがありません");
    case ENOTDIR:
        return QStringLiteral("フォルダではないものがパスの途中にあります");
    case EISDIR:
        return QStringLiteral("ファイルではなくフォルダです");
    case EEXIST:
        return QStringLiteral("同じ名前のものがすでにあります");
    case ENAMETOOLONG:
        return QStringLiteral("名前が長すぎます");
    case ELOOP:
        return QStringLiteral("シンボリックリンクが循環しています");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("開いているファイルが多すぎます");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("使用中です");
    case EIO:
        return QStringLiteral("入出力エラーが起きました");
    case ENOMEM:
        return QStringLiteral("メモリが足りません");
    case EFBIG:
        return QStringLiteral("ファイルが大きすぎます");
    case EXDEV:
        return QStringLiteral("別のファイルシステムへは移せません");
    case EINVAL:
        return QStringLiteral("この操作には使えません");
    default:
        return QStringLiteral("システムエラー %1").arg(err);
    }
}
