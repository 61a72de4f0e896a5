#pragma once

#include "links/SSerInfo.h"

#include <QList>
#include <QString>
#include <QStringList>

class IPageView;

/// The fixed choice lists of the main window's combo boxes; the page stores the position chosen.
namespace PageLists {

inline constexpr int kColumnCount = 234; // A to HZ
inline constexpr int kComPortCount = 255;

/// "NA", then the column letters A to HZ: position p names column p.
QStringList ColumnEntries();
/// "COM1" to "COM255", each marked " *" when the discovered ports show it present.
QStringList ComPortEntries(const QList<SSerInfo> &ports);
QStringList SheetEntries();
QStringList RowEntries();
QStringList BaudEntries();
QStringList AutoSaveEntries();
/// The record choices, in the order of their setting's values.
QStringList RecordEntries();
QStringList RearmEntries();
/// The protocol profiles by their titles, in the order of EProtocol.
QStringList ProtocolEntries();
/// "8N1" to "7N2", in the order of the serial link's format codes.
QStringList LineFormatEntries();

/// The serial ports present, for the marks; none when the system's list cannot be read, so
/// that no entry is marked.
QList<SSerInfo> DiscoverPortsForMarks();

} // namespace PageLists

/// Fills every fixed choice list of the page and chooses its initial entry.
void FillPageLists(IPageView &view, const QList<SSerInfo> &ports);
