#pragma once

#include "config/CConnectionList.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The extension block after the last record of a configuration file: settings that the fixed
// layout has no room for, in a form that every earlier reader skips (they stop after the last
// record). The block is the 8-byte tag, the body's length as an unsigned 32-bit little-endian
// number, and the body: a UTF-8 JSON object {"slots": [one object per slot, in slot order]}
// whose keys are setting names; keys this release does not know are kept and written back.

inline constexpr char kExtensionTag[] = "PDXEXT01";
inline constexpr int kExtensionTagSize = 8;
inline constexpr int kExtensionHeaderSize = kExtensionTagSize + 4;
/// A body larger than this is not a block that any release writes.
inline constexpr qint64 kExtensionMaxBody = 16 * 1024 * 1024;

/// The recording settings as JSON keys: record, minimumWeight, changeThreshold, rearmOn,
/// weightField, and weightFieldByName (true) while the operator has not chosen the field. A
/// weightField read without weightFieldByName was chosen, as in every earlier file.
QJsonObject RecordSettingJson(const SRecordSetting &setting);
/// Reads those keys of object into setting (a key that is absent keeps its value); every other
/// key goes into unknown when it is given. False, with the key and why, for a bad value.
bool ReadRecordSettingJson(const QJsonObject &object, SRecordSetting &setting, QJsonObject *unknown,
                           QString &why);

/// Every setting of a slot that the block holds, as JSON keys: the recording settings and
/// protocol ("generic", "standard", "twoLine", "level01", "continuous"), motionPosition,
/// motionLetter, lineFormat ("8N1", "8E1", "7E1", "7O1", "7N1", "7N2"), statusColumn and, when
/// one is chosen, weighingIdColumn.
QJsonObject SlotSettingJson(const SConnection &s);
/// Every key that SlotSettingJson may give.
QStringList SlotSettingKeys();
/// Reads those keys of object into s (a key that is absent keeps its value); every other key
/// goes into unknown when it is given. False, with the key and why, changing nothing, for a
/// bad value.
bool ReadSlotSettingJson(const QJsonObject &object, SConnection &s, QJsonObject *unknown,
                         QString &why);

/// The block for list: a sound one when any slot has a setting other than the
/// default or unknown keys are held, else the damaged block read with the slots, else nothing.
QByteArray ExtensionBlockBytes(const CConnectionList &list);

/// Reads the bytes after the last record into the slots of list that were just read. Bytes
/// that do not begin with the tag are ignored. A damaged block leaves every slot's settings
/// at their defaults, is kept in the list to be written back, and gives a warning for the
/// operator; otherwise the result is empty.
QString ReadExtensionBlock(QByteArrayView rest, CConnectionList &list);
