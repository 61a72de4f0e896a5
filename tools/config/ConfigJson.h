#pragma once

#include "CConnectionList.h"
#include "ConfigFile.h"

#include <QJsonObject>
#include <QString>

/// A configuration in the JSON form that support staff read and edit.
QJsonObject ConfigToJson(double version, const CConnectionList &list,
                         const SConfigSettings &settings);

/// Fills list and settings from JSON; keys that are missing keep the defaults. Returns an
/// empty text on success, else a message naming the offending key.
QString ConfigFromJson(const QJsonObject &json, CConnectionList &list, SConfigSettings &settings);
