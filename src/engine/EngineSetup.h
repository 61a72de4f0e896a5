#pragma once

#include "config/CConnectionList.h"
#include "config/ConfigFile.h"

class CMyGathra;

/// True when no two slots would open the same terminal: two TCP/IP slots with the same address
/// and port, or two COM slots on the same port.
bool CheckConnectionConflicts(const CConnectionList &list);

/// Hands every slot that has a link to the engine, TCP/IP slots first, then COM slots, each
/// group in list order: that order is the connection index. Also gives each lamp its
/// description and the engine the settings of the whole configuration. False when no slot has
/// a link. The list's cursor is left where it was.
bool HandOverSlots(CMyGathra &engine, const CConnectionList &list, const SConfigSettings &settings);
