#pragma once

#include <QString>

/// Gives a journal that keeps no placements of its own a placements table filled by triggers,
/// the way the journal fills it: one entry each time a row settles, numbered on and never
/// again. A journal that has the table already is left as it is. False when the journal cannot
/// be changed.
bool AddPlacementTriggers(const QString &journalPath);
