/*
 * Turns a configured slot list into an engine ready to run, and finds slots that would open the
 * same link. The conflict search compares slots pairwise and yields the first shared link, which
 * ConflictText words for the operator. HandOverSlots doesn't run that search itself, so a caller
 * that wants conflicts refused must ask beforehand. It numbers connections TCP/IP first, then COM,
 * and the settings of both groups go in under that one index.
 */
#include "engine/EngineSetup.h"

#include "config/ConfigFile.h"
#include "config/Windows1252.h"
#include "engine/CMyGathra.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace {

// Slots that are neither TCP/IP nor COM match nothing, not even each other, so any number of
// unused slots can stand in the list without a conflict.
bool SameLink(const SConnection &a, const SConnection &b)
{
    if (a.linkType != b.linkType)
        return false;
    if (a.linkType == LINK_TCP)
        return a.ipAddress == b.ipAddress && a.tcpPort == b.tcpPort;
    return a.linkType == LINK_COM && a.comPortIndex == b.comPortIndex;
}

QString LinkText(const SConnection &slot)
{
    if (slot.linkType == LINK_COM)
        return QStringLiteral("COM%1").arg(slot.comPortIndex + 1);
    // The first octet is the top byte: 0x7F000001 gives 127.0.0.1.
    const quint32 a = slot.ipAddress;
    return QStringLiteral("TCP/IP %1.%2.%3.%4 port %5")
        .arg(a >> 24)
        .arg((a >> 16) & 0xFF)
        .arg((a >> 8) & 0xFF)
        .arg(a & 0xFF)
        .arg(slot.tcpPort);
}

} // namespace

bool CheckConnectionConflicts(const CConnectionList &list)
{
    return !FindConnectionConflict(list);
}

std::optional<SConnectionConflict> FindConnectionConflict(const CConnectionList &list)
{
    for (int i = 0; i < list.GetCount(); ++i) {
        const SConnection &a = list.At(i);
        // The entry starts with slot i alone and counts as a conflict only once a later slot joins
        // it. Starting j after i is enough: an earlier match would already have been returned from
        // that slot's own turn.
        SConnectionConflict conflict{{i}, LinkText(a)};
        for (int j = i + 1; j < list.GetCount(); ++j) {
            if (SameLink(a, list.At(j)))
                conflict.slots_.append(j);
        }
        if (conflict.slots_.size() > 1)
            return conflict;
    }
    return std::nullopt;
}

QString ConflictText(const CConnectionList &list, const SConnectionConflict &conflict)
{
    // Needs at least one slot in the conflict, since takeLast fails on an empty list;
    // FindConnectionConflict delivers two or more. Slots 0, 2 and 4 without descriptions on COM3
    // give "Slot 1, slot 3 and slot 5 use the same link, COM3."
    QStringList names;
    for (const int s : conflict.slots_) {
        const QString description =
            FromWindows1252(TextOf(list.At(s).description.data(), kDescriptionSize)).trimmed();
        names << (description.isEmpty()
                      ? QStringLiteral("slot %1").arg(s + 1)
                      : QStringLiteral("slot %1 (%2)").arg(s + 1).arg(description));
    }
    const QString last = names.takeLast();
    QString text = QStringLiteral("%1 and %2 use the same link, %3.")
                       .arg(names.join(QStringLiteral(", ")), last, conflict.link);
    text[0] = text[0].toUpper();
    return text;
}

bool HandOverSlots(CMyGathra &engine, const CConnectionList &list, const SConfigSettings &settings)
{
    QList<int> tcp;
    QList<int> com;
    for (int s = 0; s < list.GetCount(); ++s) {
        if (list.At(s).linkType == LINK_TCP)
            tcp.append(s);
        else if (list.At(s).linkType == LINK_COM)
            com.append(s);
    }
    // Returns before the first engine call, so a list without links leaves the engine's earlier
    // settings untouched.
    if (tcp.isEmpty() && com.isEmpty())
        return false;
    // The configuration as it is now, saved or not: what the run's record vouches for.
    engine.SetConfigurationDigest(
        QCryptographicHash::hash(ConfigFileBytes(list, settings), QCryptographicHash::Sha256));
    engine.AllocateConnections(int(tcp.size()), int(com.size()));
    for (int k = 0; k < tcp.size(); ++k) {
        const SConnection &slot = list.At(tcp[k]);
        // The stored value has the first octet on top; the socket wants it first in memory.
        engine.SetTcpAddress(k, qToBigEndian(slot.ipAddress));
        engine.SetTcpPortNumber(k, slot.tcpPort);
        engine.SetConnectionDescription(k, TextOf(slot.description.data(), kDescriptionSize));
        engine.SetSlotNumber(k, tcp[k] + 1);
    }
    for (int k = 0; k < com.size(); ++k) {
        const SConnection &slot = list.At(com[k]);
        // The serial settings count k within the COM group, while the description and slot number
        // use the overall connection index, hence the offset by tcp.size(). With two TCP/IP slots,
        // the first COM slot is 0 here and 2 below.
        engine.SetSerialSettings(k, slot.comPortIndex + 1, slot.baudIndex + 1, slot.lineFormat);
        engine.SetConnectionDescription(int(tcp.size()) + k,
                                        TextOf(slot.description.data(), kDescriptionSize));
        engine.SetSlotNumber(int(tcp.size()) + k, com[k] + 1);
    }
    engine.SetAutoSaveSeconds(list.GetAutoSaveChoice() * 60);
    engine.SetWorkbookPath(settings.specifyFileToLoad ? FromWindows1252(settings.workbookFile)
                                                      : QString());
    // Maps connection index to list position. With COM in slot 1, no link in slot 2 and TCP/IP in
    // slot 3, order is {2, 0}: connection 0 is slot 3 and connection 1 is slot 1. It must join the
    // groups in the same sequence as the loops above, or settings would land on another slot's
    // connection.
    QList<int> order = tcp + com;
    for (int i = 0; i < order.size(); ++i) {
        const SConnection &slot = list.At(order[i]);
        engine.SetDelimiterChar(i, slot.delimiter);
        engine.SetSheetNumber(i, slot.sheetIndex + 1);
        engine.SetNextRow(i, slot.rowChoice);
        engine.SetColumns(i, slot.columns);
        engine.SetAdvanceRows(i, true);
        engine.SetAdvancedMode(i, slot.advancedMode != 0);
        // Works on a copy because the list is const and the weight field is derived from the slot
        // as a whole.
        SRecordSetting recording = slot.recording;
        recording.weightField = WeightFieldOf(slot);
        engine.SetRecordSetting(i, recording);
        engine.SetProtocol(i, slot.protocol);
        for (int k = 0; k < kUserFieldCount; ++k) {
            engine.SetUserFieldColumn(i, k, slot.fieldColumn[k]);
            engine.SetUserFieldRange(i, k, slot.fieldStart[k], slot.fieldEnd[k]);
        }
    }
    engine.SetLinkKeepAlive(settings.keepAlive != 0);
    engine.SetPrintBufferMode(settings.printBufferMode != 0);
    return true;
}
