#pragma once

#include "config/Result.h"
#include "links/SSerInfo.h"

#include <QList>

class CPortMap;

/// A serial device the system lists, before it is given a port number.
struct SPresentPort
{
    QString devicePath;  // /dev/ttyUSB0
    QString kernelName;  // ttyUSB0
    QString description; // what the device reports; may be empty
    bool usb = false;
};

/// One record per serial port present that a COM number reaches, through the installation's
/// port map; the error says why when the system's list of serial devices cannot be read.
Result<QList<SSerInfo>> DiscoverSerialPorts();
Result<QList<SSerInfo>> DiscoverSerialPorts(const CPortMap &map);

/// The records for devices listed by the system; devices that no number reaches are left out.
QList<SSerInfo> SerInfoForPorts(const QList<SPresentPort> &present, const CPortMap &map);

/// Fills an empty friendly name from the port name and an empty description from the friendly
/// name, without a trailing bracketed part.
void CompleteSerInfo(SSerInfo &info);

/// Whether the port list marks COM k as present: some friendly name holds "COM" + k followed by
/// at least one more character, which for k below 10 is not a digit.
bool IsPortMarked(const QList<SSerInfo> &ports, int k);
