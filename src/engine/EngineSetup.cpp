#include "engine/EngineSetup.h"

#include "config/ConfigFile.h"
#include "config/Windows1252.h"
#include "engine/CMyGathra.h"

#include <QCryptographicHash>
#include <QtEndian>

bool CheckConnectionConflicts(const CConnectionList &list)
{
    for (int i = 0; i < list.GetCount(); ++i) {
        const SConnection &a = list.At(i);
        for (int j = i + 1; j < list.GetCount(); ++j) {
            const SConnection &b = list.At(j);
            if (a.linkType != b.linkType)
                continue;
            if (a.linkType == LINK_TCP && a.ipAddress == b.ipAddress && a.tcpPort == b.tcpPort)
                return false;
            if (a.linkType == LINK_COM && a.comPortIndex == b.comPortIndex)
                return false;
        }
    }
    return true;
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
    }
    for (int k = 0; k < com.size(); ++k) {
        const SConnection &slot = list.At(com[k]);
        engine.SetSerialSettings(k, slot.comPortIndex + 1, slot.baudIndex + 1, slot.lineFormat);
        engine.SetConnectionDescription(int(tcp.size()) + k,
                                        TextOf(slot.description.data(), kDescriptionSize));
    }
    engine.SetAutoSaveSeconds(list.GetAutoSaveChoice() * 60);
    engine.SetWorkbookPath(settings.specifyFileToLoad ? FromWindows1252(settings.workbookFile)
                                                      : QString());
    QList<int> order = tcp + com;
    for (int i = 0; i < order.size(); ++i) {
        const SConnection &slot = list.At(order[i]);
        engine.SetDelimiterChar(i, slot.delimiter);
        engine.SetSheetNumber(i, slot.sheetIndex + 1);
        engine.SetNextRow(i, slot.rowChoice);
        engine.SetColumns(i, slot.columns);
        engine.SetAdvanceRows(i, true);
        engine.SetAdvancedMode(i, slot.advancedMode != 0);
        engine.SetRecordSetting(i, slot.recording);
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
