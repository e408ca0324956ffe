// The device knowledge every system shares: what an open error means, the
// ports the settings dialog offers, and the words for a port's state and
// for the user's remedy after a failed open.
#include "comm/SerialDevice.h"
#include "comm/SerialDriver.h"
#include "platform/text/Sjis.h"
#include "platform/text/ShiftJis.h"
#include "platform/text/SysUtils.h"

SerialDeviceState SerialDeviceStateOf(uint32_t openError)
{
    switch (openError) {
    case ERROR_SUCCESS:
        return SerialDeviceState::Free;
    case ERROR_ACCESS_DENIED:
        return SerialDeviceState::Busy;
    case ERROR_PRIVILEGE_NOT_HELD:
        return SerialDeviceState::Refused;
    case ERROR_INVALID_FUNCTION:
        return SerialDeviceState::NotSerial;
    default:
        return SerialDeviceState::Missing;
    }
}

QList<TListedPort> ProbePortList(const QList<AnsiString> &candidates, const AnsiString &stored,
                                 const QStringList &files)
{
    QList<TListedPort> ports;
    auto offer = [&ports](const AnsiString &dev, SerialDeviceState s, const QString &name) {
        if (s == SerialDeviceState::Free || (s == SerialDeviceState::Refused && !ExistsWithoutHardware(dev)))
            ports.append({dev, s, name, SerialPortDescription(dev)});
    };
    for (const AnsiString &dev : candidates)
        offer(dev, ProbeSerialDevice(dev), SjisToQString(dev));
    for (const QString &file : files)
        offer(QStringToSjis(file), ProbeSerialDeviceFile(file), file);
    if (!stored.isEmpty()) {
        bool listed = false;
        for (const TListedPort &p : ports)
            listed = listed || CompareText(p.path, stored) == 0;
        if (!listed)
            ports.append({stored, ProbeSerialDevice(stored), SjisToQString(stored), SerialPortDescription(stored)});
    }
    return ports;
}

QString PortMark(SerialDeviceState s)
{
    switch (s) {
    case SerialDeviceState::Missing: return QStringLiteral("（見つかりません）");
    case SerialDeviceState::Busy: return QStringLiteral("（使用中）");
    case SerialDeviceState::NotSerial: return QStringLiteral("（シリアルポートではありません）");
    default: return QString();
    }
}

QString PortStateText(SerialDeviceState s)
{
    switch (s) {
    case SerialDeviceState::Missing: return QStringLiteral("今は見つかりません。");
    case SerialDeviceState::Busy: return QStringLiteral("ほかのプログラムが使っています。");
    case SerialDeviceState::Refused: return QStringLiteral("使う権限がありません。");
    case SerialDeviceState::NotSerial: return QStringLiteral("シリアルポートではありません。");
    default: return QString();
    }
}

AnsiString NoRightsAdvice(const AnsiString &device, const std::optional<SerialDeviceAccess> &access)
{
    if (!access)
        return Format(Sjis("%s を使う権限がありません。"), {device});
    if (access->groupIsRoot || !access->groupMayUse)
        return Format(Sjis("%s を使う権限がありません。 (所有者 %s、グループ %s) 管理者に使えるようにしてもらってください。"),
                      {device, access->owner, access->group});
    if (access->joinedNotActive)
        return Format(Sjis("%s を使う権限がありません。グループ %s には加わっていますが、まだ有効になっていません。ログインし直してください。"),
                      {device, access->group});
    return Format(Sjis("%s を使う権限がありません。このデバイスはグループ %s のものです。"
                       "端末で「sudo usermod -aG %s $USER」と入力してグループに加わり、ログインし直してください。"),
                  {device, access->group, access->group});
}

AnsiString OpenErrorAdvice(const AnsiString &device, int32_t error)
{
    switch (static_cast<uint32_t>(error)) {
    case ERROR_FILE_NOT_FOUND:
        return Sjis("デバイスが見つかりません。アダプターがつながっているか、「設定変更」で選んだポートが合っているか確かめてください。");
    case ERROR_ACCESS_DENIED: {
        // Every holder is named (two programs may hold it: another Pelnor
        // and the simulator), up to three; the line stays one line.
        constexpr qsizetype kNamedHolders = 3;
        const QList<SerialDeviceHolder> holders = SerialDeviceHoldersOf(device);
        if (holders.isEmpty())
            return Sjis("ほかのプログラムがこのデバイスを使っています。そのプログラムを終了してから、もう一度試してください。");
        AnsiString named;
        for (const SerialDeviceHolder &h : holders.mid(0, kNamedHolders))
            named += (named.isEmpty() ? AnsiString() : Sjis("、")) +
                     Format(Sjis("%s (プロセス番号 %d)"), {SjisOfFileName(h.name), h.pid});
        return named + (holders.size() > kNamedHolders ? Sjis(" ほかが") : Sjis(" が")) +
               (holders.size() == 1
                    ? Sjis("このデバイスを使っています。そのプログラムを終了してから、もう一度試してください。")
                    : Sjis("このデバイスを使っています。それらのプログラムを終了してから、もう一度試してください。"));
    }
    case ERROR_INVALID_FUNCTION:
        return Format(Sjis("%s はシリアルポートではありません。「設定変更」で、アダプターなどシリアルポートのデバイスを選んでください。"),
                      {device});
    case ERROR_PRIVILEGE_NOT_HELD:
        return NoRightsAdvice(device, SerialDeviceAccessOf(device));
    default:
        return AnsiString();
    }
}
