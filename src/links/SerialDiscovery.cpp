/*
 * Builds the list of serial ports that can be offered under a COM number. Devices the system lists
 * are gathered first, then existing devices that the port map adds, and SerInfoForPorts turns both
 * into records through CPortMap::PortNumber. CompleteSerInfo fills the names left empty, and
 * IsPortMarked searches the finished friendly names.
 */
#include "links/SerialDiscovery.h"

#include "links/CPortMap.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace {

const QString kSysTty = QStringLiteral("/sys/class/tty");

bool IsUsbDevice(const QString &kernelName)
{
    // The device link in sysfs resolves to a path through the bus it hangs on, with a part such as
    // /usb1 for a USB adapter. A missing link gives an empty path, hence false.
    const QString device =
        QFileInfo(kSysTty + QLatin1Char('/') + kernelName + QStringLiteral("/device"))
            .canonicalFilePath();
    return device.contains(u"/usb");
}

} // namespace

Result<QList<SSerInfo>> DiscoverSerialPorts()
{
    return DiscoverSerialPorts(CPortMap::Installed());
}

Result<QList<SSerInfo>> DiscoverSerialPorts(const CPortMap &map)
{
    if (!QDir(kSysTty).isReadable())
        return Result<QList<SSerInfo>>::Failure(
            QStringLiteral("Could not list the serial devices in /sys/class/tty."));
    QList<SPresentPort> present;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        present.append({info.systemLocation(), info.portName(), info.description(),
                        IsUsbDevice(info.portName())});
    }
    // The system lists no pty and no device behind a path of the installation's own, yet a
    // port mapped to such a device that exists is there to be used.
    for (int k = CPortMap::kFirstPort; k <= CPortMap::kLastPort; ++k) {
        if (!map.IsMapped(k))
            continue;
        const QFileInfo device(map.DevicePath(k));
        const QString resolved = device.canonicalFilePath();
        // A mapping to a directory or a regular file is passed over, as is one whose target does
        // not exist.
        if (resolved.isEmpty() || device.isDir() || device.isFile())
            continue;
        // Both sides are resolved, so a by-id link to a /dev/ttyUSB0 already listed does not add a
        // second record.
        const bool listed = std::any_of(present.cbegin(), present.cend(), [&](const auto &port) {
            return QFileInfo(port.devicePath).canonicalFilePath() == resolved;
        });
        if (!listed)
            present.append({map.DevicePath(k), QFileInfo(resolved).fileName(), QString(), false});
    }
    return SerInfoForPorts(present, map);
}

QList<SSerInfo> SerInfoForPorts(const QList<SPresentPort> &present, const CPortMap &map)
{
    QList<SSerInfo> ports;
    for (const SPresentPort &port : present) {
        const int k = map.PortNumber(port.devicePath);
        if (k == 0)
            continue;
        SSerInfo info;
        info.devicePath = port.devicePath;
        info.portName = QStringLiteral("COM%1").arg(k);
        const QString shown = port.description.isEmpty() ? port.kernelName : port.description;
        info.friendlyName = QStringLiteral("%1 (COM%2)").arg(shown).arg(k);
        info.usb = port.usb;
        info.description = port.description;
        CompleteSerInfo(info);
        ports.append(info);
    }
    return ports;
}

void CompleteSerInfo(SSerInfo &info)
{
    // The friendly name comes first because the description may be cut from it: "USB Serial
    // (COM33)" gives "USB Serial".
    if (info.friendlyName.isEmpty())
        info.friendlyName = info.portName;
    if (!info.description.isEmpty())
        return;
    info.description = info.friendlyName;
    const qsizetype bracket = info.description.indexOf(u" (");
    const qsizetype closing = info.description.indexOf(u')');
    // The first closing bracket must be the last character, so "A (b) (COM5)" stays whole.
    if (bracket > 0 && closing == info.description.size() - 1)
        info.description.truncate(bracket);
}

bool IsPortMarked(const QList<SSerInfo> &ports, int k)
{
    const QString name = QStringLiteral("COM%1").arg(k);
    for (const SSerInfo &info : ports) {
        // The search goes on after a rejected hit: for k = 1, "COM12 (COM1)" fails at the first
        // COM1, which a 2 follows, and succeeds at the second.
        for (qsizetype at = info.friendlyName.indexOf(name); at >= 0;
             at = info.friendlyName.indexOf(name, at + 1)) {
            const qsizetype next = at + name.size();
            if (next >= info.friendlyName.size())
                continue;
            if (k >= 10 || !info.friendlyName.at(next).isDigit())
                return true;
        }
    }
    return false;
}
