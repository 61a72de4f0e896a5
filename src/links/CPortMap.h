#pragma once

#include <QString>

#include <array>

class CInstallSettings;

/// The port map: the device path behind each port number COM1 to COM255. Configurations keep
/// Windows port numbers, so Linux devices get fixed default numbers, and the installation settings'
/// [Ports] group can give any number any path (COM5=/dev/serial/by-id/...).
class CPortMap
{
public:
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 255;

    /// The default numbers only.
    CPortMap();
    /// The default numbers with the [Ports] overrides of settings.
    explicit CPortMap(const CInstallSettings &settings);

    /// The map of this installation, read from CInstallSettings::Path().
    static CPortMap Installed();

    /// The device path of COM k; empty when k is out of range or has no device.
    QString DevicePath(int k) const;
    /// Gives COM k the device path; an empty path takes its device away.
    void SetDevicePath(int k, const QString &path);
    /// The number that reaches the device at path, comparing resolved paths so a by-id link and
    /// its /dev/ttyUSBn meet; a number set in [Ports] wins over a default one. 0 when none does.
    int PortNumber(const QString &path) const;

    /// Whether [Ports] (or SetDevicePath) gave COM k its path.
    bool IsMapped(int k) const { return k >= kFirstPort && k <= kLastPort && m_overridden[k]; }

    /// The path COM k has when [Ports] does not set it.
    static QString DefaultDevicePath(int k);

private:
    std::array<QString, kLastPort + 1> m_paths; // index 0 unused
    std::array<bool, kLastPort + 1> m_overridden{};
};
