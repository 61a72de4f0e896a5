#pragma once

#include "config/CConnectionList.h"
#include "config/ConfigFile.h"

#include <QList>
#include <QString>

#include <optional>

class CMyGathra;

/// True when no two slots would open the same terminal: two TCP/IP slots with the same address
/// and port, or two COM slots on the same port.
bool CheckConnectionConflicts(const CConnectionList &list);

/// The first link that two or more slots would open, and every slot (0-based, in list order)
/// that names it.
struct SConnectionConflict
{
    QList<int> slots_;
    QString link; // "TCP/IP 127.0.0.1 port 2101" or "COM3"
};
std::optional<SConnectionConflict> FindConnectionConflict(const CConnectionList &list);
/// The slots as the list shows them (number and description) and the link they share, for the
/// operator to find them.
QString ConflictText(const CConnectionList &list, const SConnectionConflict &conflict);

/// Hands every slot that has a link to the engine, TCP/IP slots first, then COM slots, each
/// group in list order: that order is the connection index. Also gives each lamp its
/// description and the engine the settings of the whole configuration. False when no slot has
/// a link. The list's cursor is left where it was.
bool HandOverSlots(CMyGathra &engine, const CConnectionList &list, const SConfigSettings &settings);
