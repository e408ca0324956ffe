// The upload window's texts, written here in UTF-8 and used as Shift-JIS
// bytes where they go into the log.
#include "link/LinkTexts.h"

#include "comm/async32.h"
#include "platform/text/Translate.h"
#include "link/Unit2.h"
#include "platform/text/SysUtils.h"

// Turns port settings, tallies and events of an upload into the wording the window shows, without
// keeping any state between calls. Texts returned as QString can go to the widgets as they are;
// those returned as AnsiString carry bytes, which Log and UpdateStatusBar turn back with
// SjisToQString. A sentence with values is looked up by TrSjis first and filled by Args
// afterwards, so the order of the value list has to match the numbers %1, %2 and so on.
AnsiString BaudRateText(TBaudRate rate)
{
    // The rate indexes BaudRateTable, so a value past the last entry must be caught before the
    // lookup.
    if (rate > cbr256000)
        return "-----";
    return IntToStr(BaudRateTable[rate]);
}

AnsiString LineFormatText(TParity parity, TDatabits databits, TStopbits stopbits)
{
    // Indexed by the enum values, so the order here must follow the enums. The first two tables
    // carry the dash that joins the parts: indexes 0, 4 and 0 give "N-8-1".
    static const char *const parities[] = {"N-", "O-", "E-", "M-", "S-"};
    static const char *const bits[] = {"4-", "5-", "6-", "7-", "8-"};
    // "5" for one and a half stop bits: one digit fits the panel.
    static const char *const stops[] = {"1", "5", "2"};
    AnsiString s;
    // The enums are unsigned, so an upper bound is check enough. Each part falls back on its own;
    // with all three out of range the result is "?-?-?", the same as NoLineFormat.
    s += parity <= paSpace ? parities[parity] : "?-";
    s += databits <= da8 ? bits[databits] : "?-";
    s += stopbits <= sb20 ? stops[stopbits] : "?";
    return s;
}

AnsiString ProviderText(int32_t ProviderSubType)
{
    // The subtypes are sparse, hence a switch and not a table; an unlisted one still gives a
    // printable "?".
    switch (ProviderSubType) {
    case 0: return "Unspecified";
    case 1: return "RS-232 Serial Port";
    case 2: return "Parallel Port";
    case 3: return "RS-422 Port";
    case 4: return "RS-423 Port";
    case 5: return "RS-449 Port";
    case 6: return "Modem";
    case 0x21: return "FAX";
    case 0x22: return "Scanner";
    case 0x100: return "Unspecified Network Bridge";
    case 0x101: return "LAT Protocol";
    case 0x102: return "TCP/IP Telnet Protocol";
    case 0x103: return "X.25 Standards";
    default: return "?";
    }
}

AnsiString FileTallyText(const TUploadTally &t)
{
    // The last number is worked out from the other two and not taken from Tally.Missed, which
    // FetchScoreFile leaves alone when it returns early because the window is stopping. With 5
    // listed and 3 received it shows 2.
    return Args(TrSjis("TUploadForm", "ファイルの結果: %1 件中、受信 %2 件 (うちスコアのないもの %3 件)、受信できなかったもの %4 件"),
                  {t.Listed, t.Received, t.NoScore, t.Listed - t.Received});
}

AnsiString TallyText(const TUploadTally &t)
{
    // ConfirmUpload raises exactly one of these four for each dialog result; files without a score
    // to offer are not among them.
    return Args(TrSjis("TUploadForm", "ランキング登録の結果: 成功 %1 件、失敗 %2 件、結果不明 %3 件、登録しなかったもの %4 件"),
                  {t.Registered, t.Failed, t.Unknown, t.Declined});
}

namespace LinkText {
QString WindowTitle() { return TrText("TUploadForm", "アップロード"); }
QString NoDevice() { return QStringLiteral("---"); }
QString NoSpeed() { return QStringLiteral("-----"); }
QString NoLineFormat() { return QStringLiteral("?-?-?"); }
QString Disconnected() { return TrText("TUploadForm", "Disconnected"); }
QString FirstSpeed() { return QStringLiteral("38400"); }
QString FirstLineFormat() { return QStringLiteral("N-8-1"); }

QString Receiving(const QString &name, const QString &bytes)
{
    // The two-argument arg() fills both places in one pass, so a file name that itself contains
    // "%2" stays as it is. The byte count arrives already formatted.
    return TrText("TUploadForm", "%1 を受信中… %2 バイト").arg(name, bytes);
}
QString ReceivedBytes(const QString &name, const QString &bytes)
{
    return TrText("TUploadForm", "%1: %2 バイトを受信しました").arg(name, bytes);
}
QString ReceiveStopped(const QString &name, const QString &bytes)
{
    return TrText("TUploadForm", "%1: %2 バイトで受信が止まりました").arg(name, bytes);
}
AnsiString CloseQuestion() { return TrSjis("TUploadForm", "現在通信を行っています。\r\n通信を中断して終了してよろしいか？"); }

AnsiString NotConnected() { return TrSjis("TUploadForm", "未接続"); }
AnsiString NoPortChosen() { return TrSjis("TUploadForm", "ポートが選ばれていません。「設定変更」で COM ポートを選んでください。"); }
AnsiString NotOpened(const AnsiString &device, int32_t error)
{
    return Args(TrSjis("TUploadForm", "%1 を開けませんでした。 (Error: %2)"), {device, error});
}
AnsiString Opened(const AnsiString &device, const AnsiString &provider)
{
    return Args(TrSjis("TUploadForm", "%1 を %2 デバイスとして開きました。"), {device, provider});
}
AnsiString NoLowLatency(const AnsiString &device, int32_t error)
{
    return Args(TrSjis("TUploadForm", "%1 を低遅延モードにできませんでした (Error: %2)。USB 変換アダプターでは転送が遅くなることがあります。"),
                  {device, error});
}
// The errors are a set of flags, so they are shown in hexadecimal, without a prefix: 24 appears as
// "18".
AnsiString CommunicationError(int32_t errors) { return Args(TrSjis("TUploadForm", "Communication Error: %1"), {Format("%x", {errors})}); }
AnsiString DeviceLost(const AnsiString &device)
{
    return Args(TrSjis("TUploadForm", "%1 との接続が切れました。ポートを閉じます。ケーブルを確かめて、もう一度「アップロード」を押してください。"),
                  {device});
}
AnsiString ReceiveError() { return TrSjis("TUploadForm", "データの受信中にエラーが発生しました。"); }
AnsiString SendError() { return TrSjis("TUploadForm", "データの送信中にエラーが発生しました。"); }
// The number is the limit, not the length of the line: ReadLine passes kMaxPendingLine and still
// delivers the part it kept.
AnsiString LineTooLong(int32_t bytes)
{
    return Args(TrSjis("TUploadForm", "受信した行が %1 バイトを超えたため、超えた分を捨てます。"), {bytes});
}

AnsiString AwaitingReply() { return TrSjis("TUploadForm", "応答を待っています"); }
AnsiString NoReplyStatus() { return TrSjis("TUploadForm", "応答がありません"); }
AnsiString NoReply() { return TrSjis("TUploadForm", "WonderSwan/WonderWitch からの応答がありません。"); }
AnsiString Listing() { return TrSjis("TUploadForm", "ファイルの一覧を取得中"); }
AnsiString NoScoreFileStatus() { return TrSjis("TUploadForm", "ScoreFile not found"); }
AnsiString NoScoreFile() { return TrSjis("TUploadForm", " /ram0 からスコアファイルが見つかりませんでした。"); }
AnsiString Processing(const AnsiString &name) { return Args(TrSjis("TUploadForm", "%1 を処理中"), {name}); }
AnsiString DoneWithLosses() { return TrSjis("TUploadForm", "アップロードを終えましたが、受信中にデータが失われました"); }
AnsiString InputLost(int32_t times)
{
    return Args(TrSjis("TUploadForm", "受信中にデータが %1 回失われました。一覧にないファイルや受信に失敗したファイルがあれば、もう一度アップロードしてください。"),
                  {times});
}
AnsiString DoneWithMissedFiles() { return TrSjis("TUploadForm", "アップロードを終えましたが、受信できなかったファイルがあります"); }
AnsiString Done() { return TrSjis("TUploadForm", "アップロードが完了しました"); }

// For a "get" that was not answered with 125, so no transfer began; ReceiveFailed covers what goes
// wrong after that.
AnsiString FetchFailed() { return TrSjis("TUploadForm", "ファイルの取得に失敗しました。"); }
// FetchScoreFile passes the limit kXmMaxFileBytes here, not the size of the file.
AnsiString TooLarge(const AnsiString &name, int32_t bytes)
{
    return Args(TrSjis("TUploadForm", "%1 が %2 バイトを超えたため、受信を中止しました。"), {name, bytes});
}
AnsiString ReceiveFailed() { return TrSjis("TUploadForm", "ファイルの受信に失敗しました。"); }
AnsiString UnknownFormat(const AnsiString &name) { return Args(TrSjis("TUploadForm", "%1 は形式が異なります"), {name}); }
// Reached when the ID is not above 0, which includes a missing ID or one that is not a number,
// both read as 0.
AnsiString NoScoreToRegister(const AnsiString &name, int32_t gameId)
{
    return Args(TrSjis("TUploadForm", "%1 には登録するスコアがありません (ゲーム ID %2)"), {name, gameId});
}

AnsiString Registered() { return TrSjis("TUploadForm", "ランキングの登録に成功しました"); }
AnsiString RegistrationFailed() { return TrSjis("TUploadForm", "ランキングの登録に失敗しました"); }
AnsiString RegistrationUnknown() { return TrSjis("TUploadForm", "ランキングに登録された可能性がありますが、結果はわかりません"); }
AnsiString NotRegistered() { return TrSjis("TUploadForm", "ランキングの登録を行いませんでした"); }
// The full-width space at the start indents the cause under the result line logged just before it.
AnsiString Cause(const AnsiString &cause) { return Args(TrSjis("TUploadForm", "　原因: %1"), {cause}); }
AnsiString CheckBeforeRetry()
{
    // The two literals join into a single text, so this is one log entry.
    return TrSjis("TUploadForm", "　ランキングのページで登録されたか確かめてから、登録し直してください。"
                "付属のランキングサーバーなら、同じ登録は一度だけ記録されます。");
}
} // namespace LinkText
