// The texts of the system's error numbers, Japanese in the source.
#include "platform/store/SystemError.h"
#include "platform/text/Translate.h"

#include <cerrno>

// Turns an errno value into a phrase for the user with a single switch that keeps no state; each
// source text goes through TrText, and numbers that need the same words share a case.
QString SystemErrorText(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return TrText("SystemError", "権限がありません");
    case EROFS:
        return TrText("SystemError", "読み取り専用のファイルシステムです");
    case ENOSPC:
        return TrText("SystemError", "ディスクがいっぱいです");
    // A named constant, since EDQUOT may be undefined; its value must differ from every other
    // label here, or the switch won't compile.
    case kDiskQuotaErrno:
        return TrText("SystemError", "ディスクの使用量の上限に達しています");
    case ENOENT:
        return TrText("SystemError", "ファイルまたはフォルダがありません");
    case ENOTDIR:
        return TrText("SystemError", "フォルダではないものがパスの途中にあります");
    case EISDIR:
        return TrText("SystemError", "ファイルではなくフォルダです");
    // RenameAside also reports this once wanted and wanted.1 to wanted.99 are all taken.
    case EEXIST:
        return TrText("SystemError", "同じ名前のものがすでにあります");
    case ENAMETOOLONG:
        return TrText("SystemError", "名前が長すぎます");
    case ELOOP:
        return TrText("SystemError", "シンボリックリンクが循環しています");
    case EMFILE:
    case ENFILE:
        return TrText("SystemError", "開いているファイルが多すぎます");
    case EBUSY:
    case ETXTBSY:
        return TrText("SystemError", "使用中です");
    case EIO:
        return TrText("SystemError", "入出力エラーが起きました");
    case ENOMEM:
        return TrText("SystemError", "メモリが足りません");
    case EFBIG:
        return TrText("SystemError", "ファイルが大きすぎます");
    case EXDEV:
        return TrText("SystemError", "別のファイルシステムへは移せません");
    // On Linux, renameat2 gives this where the file system lacks RENAME_NOREPLACE.
    case EINVAL:
        return TrText("SystemError", "この操作には使えません");
    // Zero lands here too, and reads as "システムエラー 0".
    default:
        return TrText("SystemError", "システムエラー %1").arg(err);
    }
}
