/*
 * Keeps a table of device paths indexed by COM number and answers lookups in both directions. The
 * constructors lay down the default paths first and then put the [Ports] values over them,
 * flagging each number so set in m_overridden. PortNumber relies on that flag to decide how a path
 * is compared and which number wins.
 */
#include "links/CPortMap.h"

#include "config/CInstallSettings.h"

#include <QFileInfo>

namespace {

struct SDefaultRange
{
    int first;
    const char *prefix;
};

// 32 numbers per kind of device, in the order the kernel names them.
constexpr int kRangeSize = 32;
// COM35 falls in the second range and becomes /dev/ttyUSB2, as 35 - 33 = 2. The ranges end at
// COM96, so COM97 to COM255 have no device by default.
constexpr SDefaultRange kDefaultRanges[] = {
    {1, "/dev/ttyS"},
    {33, "/dev/ttyUSB"},
    {65, "/dev/ttyACM"},
};

QString Resolved(const QString &path)
{
    // The canonical path is empty when nothing exists at path; the text itself is then compared,
    // so an unplugged device can still be matched by name.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

CPortMap::CPortMap()
{
    for (int k = kFirstPort; k <= kLastPort; ++k)
        m_paths[k] = DefaultDevicePath(k);
}

CPortMap::CPortMap(const CInstallSettings &settings)
    : CPortMap()
{
    for (int k = kFirstPort; k <= kLastPort; ++k) {
        const QVariant value = settings.Value(QStringLiteral("Ports/COM%1").arg(k));
        if (!value.isValid())
            continue;
        // An unquoted comma makes the INI reader split the value into a list.
        const QString path = value.typeId() == QMetaType::QStringList
                                 ? value.toStringList().join(QLatin1Char(','))
                                 : value.toString();
        // A key with an empty value still counts as an override and leaves the number without a
        // device.
        m_paths[k] = path.trimmed();
        m_overridden[k] = true;
    }
}

CPortMap CPortMap::Installed()
{
    return CPortMap(CInstallSettings());
}

QString CPortMap::DevicePath(int k) const
{
    return k >= kFirstPort && k <= kLastPort ? m_paths[k] : QString();
}

void CPortMap::SetDevicePath(int k, const QString &path)
{
    if (k < kFirstPort || k > kLastPort)
        return;
    m_paths[k] = path;
    m_overridden[k] = true;
}

int CPortMap::PortNumber(const QString &path) const
{
    if (path.isEmpty())
        return 0;
    const QString wanted = Resolved(path);
    // A default match is only remembered, because an override may follow at a higher number: with
    // COM100 mapped to a link to /dev/ttyUSB0, the loop meets COM33 first but returns 100.
    int fallback = 0;
    for (int k = kFirstPort; k <= kLastPort; ++k) {
        if (m_paths[k].isEmpty())
            continue;
        // Default paths are kernel names already; only [Ports] paths may be links.
        const bool same = m_overridden[k] ? Resolved(m_paths[k]) == wanted
                                          : m_paths[k] == wanted || m_paths[k] == path;
        if (!same)
            continue;
        if (m_overridden[k])
            return k;
        if (fallback == 0)
            fallback = k;
    }
    return fallback;
}

QString CPortMap::DefaultDevicePath(int k)
{
    for (const SDefaultRange &range : kDefaultRanges) {
        if (k >= range.first && k < range.first + kRangeSize)
            return QLatin1String(range.prefix) + QString::number(k - range.first);
    }
    return {};
}
