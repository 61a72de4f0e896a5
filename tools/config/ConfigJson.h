#pragma once

#include "config/CConnectionList.h"
#include "config/ConfigFile.h"
#include "config/Result.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

/// A configuration in the JSON form that support staff read and edit.
QJsonObject ConfigToJson(double version, const CConnectionList &list,
                         const SConfigSettings &settings);

/// Fills list and settings from JSON; keys that are missing keep the defaults. On failure the
/// error names the offending key and list and settings are unchanged. A value that the program
/// itself would shorten when it writes the configuration (a workbook name of 260 characters,
/// which old files hold) is shortened the same way, with a note added to notes.
Result<void> ConfigFromJson(const QJsonObject &json, CConnectionList &list,
                            SConfigSettings &settings, QStringList *notes = nullptr);

/// The path of the first key that appears twice in one object of a valid JSON text, such as
/// "slots[2].tcpPort"; empty when there is none.
QString FindDuplicateKey(QByteArrayView json);
