// The device knowledge every system shares: what an open error means, the
// ports the settings dialog offers, and the words for a port's state and
// for the user's remedy after a failed open.
#include "comm/SerialDevice.h"
#include "comm/SerialDriver.h"
#include "platform/text/Translate.h"
#include "platform/text/ShiftJis.h"
#include "platform/text/SysUtils.h"

// Turns the error code of a failed open into a state for the port list, or straight into advice
// for the user. ProbePortList gathers ports with their states, and PortMark and PortStateText put
// a state into words, short or as a sentence. OpenErrorAdvice works from the raw code instead,
// because it looks up who holds the device or which group owns it at the time of the message. A
// code without a case of its own counts as Missing here but gets no advice there.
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
    // A busy, missing or non-serial port is left out. A refused one is kept, since the user may
    // still gain the right to it, unless its path can exist with no hardware behind it.
    auto offer = [&ports](const AnsiString &dev, SerialDeviceState s, const QString &name) {
        if (s == SerialDeviceState::Free || (s == SerialDeviceState::Refused && !ExistsWithoutHardware(dev)))
            ports.append({dev, s, name, SerialPortDescription(dev)});
    };
    for (const AnsiString &dev : candidates)
        offer(dev, ProbeSerialDevice(dev), SjisToQString(dev));
    for (const QString &file : files)
        offer(QStringToSjis(file), ProbeSerialDeviceFile(file), file);
    // The stored port skips the filter and is added last in whatever state it is, so the current
    // setting stays in the list even while its adapter is unplugged or in use.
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
    case SerialDeviceState::Missing: return TrText("SerialDevice", "（見つかりません）");
    case SerialDeviceState::Busy: return TrText("SerialDevice", "（使用中）");
    case SerialDeviceState::NotSerial: return TrText("SerialDevice", "（シリアルポートではありません）");
    // Free and Refused carry no mark; PortStateText does have a sentence for Refused.
    default: return QString();
    }
}

QString PortStateText(SerialDeviceState s)
{
    switch (s) {
    case SerialDeviceState::Missing: return TrText("SerialDevice", "今は見つかりません。");
    case SerialDeviceState::Busy: return TrText("SerialDevice", "ほかのプログラムが使っています。");
    case SerialDeviceState::Refused: return TrText("SerialDevice", "使う権限がありません。");
    case SerialDeviceState::NotSerial: return TrText("SerialDevice", "シリアルポートではありません。");
    default: return QString();
    }
}

AnsiString NoRightsAdvice(const AnsiString &device, const std::optional<SerialDeviceAccess> &access)
{
    if (!access)
        return Args(TrSjis("SerialDevice", "%1 を使う権限がありません。"), {device});
    // Comes before the group advice: joining is no remedy when the group is root or has no access
    // to the device itself.
    if (access->groupIsRoot || !access->groupMayUse)
        return Args(TrSjis("SerialDevice", "%1 を使う権限がありません。 (所有者 %2、グループ %3) 管理者に使えるようにしてもらってください。"),
                      {device, access->owner, access->group});
    // The user is already a member, so repeating the usermod command would change nothing; only a
    // new login makes the membership count.
    if (access->joinedNotActive)
        return Args(TrSjis("SerialDevice", "%1 を使う権限がありません。グループ %2 には加わっていますが、まだ有効になっていません。ログインし直してください。"),
                      {device, access->group});
    // The group is passed twice, once for the sentence (%2) and once for the command (%3).
    return Args(TrSjis("SerialDevice", "%1 を使う権限がありません。このデバイスはグループ %2 のものです。"
                       "端末で「sudo usermod -aG %3 $USER」と入力してグループに加わり、ログインし直してください。"),
                  {device, access->group, access->group});
}

AnsiString OpenErrorAdvice(const AnsiString &device, int32_t error)
{
    switch (static_cast<uint32_t>(error)) {
    case ERROR_FILE_NOT_FOUND:
        return TrSjis("SerialDevice", "デバイスが見つかりません。アダプターがつながっているか、「設定変更」で選んだポートが合っているか確かめてください。");
    case ERROR_ACCESS_DENIED: {
        // Every holder is named (two programs may hold it: another Pelnor
        // and the simulator), up to three; the line stays one line.
        constexpr qsizetype kNamedHolders = 3;
        const QList<SerialDeviceHolder> holders = SerialDeviceHoldersOf(device);
        // The holders may not be found even though the open reported the device busy, so this
        // wording names none.
        if (holders.isEmpty())
            return TrSjis("SerialDevice", "ほかのプログラムがこのデバイスを使っています。そのプログラムを終了してから、もう一度試してください。");
        AnsiString named;
        for (const SerialDeviceHolder &h : holders.mid(0, kNamedHolders))
            named += (named.isEmpty() ? AnsiString() : TrSjis("SerialDevice", "、")) +
                     Args(TrSjis("SerialDevice", "%1 (プロセス番号 %2)"), {SjisOfFileName(h.name), h.pid});
        // The wording follows the full count, not the names shown: five holders give three names
        // and the "and others" text, three give the plural, one the singular.
        return Args(holders.size() > kNamedHolders
                        ? TrSjis("SerialDevice", "%1 ほかがこのデバイスを使っています。それらのプログラムを終了してから、もう一度試してください。")
                    : holders.size() == 1
                        ? TrSjis("SerialDevice", "%1 がこのデバイスを使っています。そのプログラムを終了してから、もう一度試してください。")
                        : TrSjis("SerialDevice", "%1 がこのデバイスを使っています。それらのプログラムを終了してから、もう一度試してください。"),
                    {named});
    }
    case ERROR_INVALID_FUNCTION:
        return Args(TrSjis("SerialDevice", "%1 はシリアルポートではありません。「設定変更」で、アダプターなどシリアルポートのデバイスを選んでください。"),
                      {device});
    case ERROR_PRIVILEGE_NOT_HELD:
        return NoRightsAdvice(device, SerialDeviceAccessOf(device));
    // Empty means there is no particular remedy to offer for this code.
    default:
        return AnsiString();
    }
}
