#include "mainwnd/PageLists.h"

#include "config/Columns.h"
#include "links/SerialDiscovery.h"
#include "mainwnd/IPageView.h"
#include "mainwnd/PageIds.h"
#include "protocols/ScaleProtocol.h"

namespace PageLists {

QStringList ColumnEntries()
{
    // The leading entry shifts the letters by one, so position 3 is C and position 234 is HZ (8 *
    // 26 + 26); the list holds 235 entries.
    QStringList entries{QStringLiteral("NA")};
    for (int j = 0; j < kColumnCount; ++j)
        entries << ColumnLetters(j + 1);
    return entries;
}

QStringList ComPortEntries(const QList<SSerInfo> &ports)
{
    QStringList entries;
    for (int k = 1; k <= kComPortCount; ++k) {
        // Nothing precedes COM1 in this list, so port k sits at position k - 1, unlike the column
        // and row lists.
        QString entry = QStringLiteral("COM%1").arg(k);
        if (IsPortMarked(ports, k))
            entry += QStringLiteral(" *");
        entries << entry;
    }
    return entries;
}

namespace {

// Both ends are included; a first above last gives an empty list.
QStringList Numbers(int first, int last)
{
    QStringList entries;
    for (int n = first; n <= last; ++n)
        entries << QString::number(n);
    return entries;
}

} // namespace

QStringList SheetEntries()
{
    return Numbers(1, 20);
}

QStringList RowEntries()
{
    // "Next" takes position 0, which leaves position n for row n, from 1 to 999.
    return QStringList{QStringLiteral("Next")} + Numbers(1, 999);
}

QStringList BaudEntries()
{
    return {QStringLiteral("1200"), QStringLiteral("2400"),  QStringLiteral("4800"),
            QStringLiteral("9600"), QStringLiteral("14400"), QStringLiteral("19200")};
}

QStringList AutoSaveEntries()
{
    return QStringList{QStringLiteral("None")} + Numbers(1, 60);
}

QList<SSerInfo> DiscoverPortsForMarks()
{
    auto ports = DiscoverSerialPorts();
    return ports.Ok() ? std::move(ports).Value() : QList<SSerInfo>();
}

} // namespace PageLists

QStringList PageLists::RecordEntries()
{
    return {QStringLiteral("Every data string"), QStringLiteral("Stable readings only"),
            QStringLiteral("One row per weighing"),
            QStringLiteral("When the stable weight changes")};
}

QStringList PageLists::ProtocolEntries()
{
    QStringList entries;
    // The index is cast straight to the enumeration, so its values must run from 0 to
    // kProtocolCount - 1 without a gap.
    for (int i = 0; i < kProtocolCount; ++i)
        entries << ProtocolTitle(EProtocol(i));
    return entries;
}

QStringList PageLists::LineFormatEntries()
{
    QStringList entries;
    for (int i = 0; i < kLineFormatCount; ++i)
        entries << QString::fromLatin1(LineFormatKey(quint8(i)));
    return entries;
}

QStringList PageLists::RearmEntries()
{
    return {QStringLiteral("Re-arm at zero"), QStringLiteral("Re-arm on motion")};
}

void FillPageLists(IPageView &view, const QList<SSerInfo> &ports)
{
    using namespace PageId;
    const QStringList columns = PageLists::ColumnEntries();
    int initial = 3; // C, D, E, F, G
    for (const int id : kFixedColumns) {
        view.SetEntries(id, columns);
        view.SetChoice(id, initial++);
    }
    for (int k = 0; k < 16; ++k) {
        view.SetEntries(FieldCombo(k), columns);
        view.SetChoice(FieldCombo(k), k + 1);
    }
    view.SetEntries(kSheet, PageLists::SheetEntries());
    view.SetChoice(kSheet, 0);
    view.SetEntries(kRow, PageLists::RowEntries());
    view.SetChoice(kRow, 0);
    view.SetEntries(kComPort, PageLists::ComPortEntries(ports));
    view.SetChoice(kComPort, 0);
    view.SetEntries(kBaud, PageLists::BaudEntries());
    view.SetChoice(kBaud, 3);
    view.SetEntries(kAutoSave, PageLists::AutoSaveEntries());
    view.SetChoice(kAutoSave, 0);
    view.SetEntries(kRecord, PageLists::RecordEntries());
    view.SetChoice(kRecord, 0);
    view.SetEntries(kRearmOn, PageLists::RearmEntries());
    view.SetChoice(kRearmOn, 0);
    for (const int id : {kStatus, kWeighingId}) {
        view.SetEntries(id, columns);
        view.SetChoice(id, 0);
    }
    view.SetEntries(kProtocol, PageLists::ProtocolEntries());
    view.SetChoice(kProtocol, 0);
    view.SetEntries(kLineFormat, PageLists::LineFormatEntries());
    view.SetChoice(kLineFormat, 0);
}
