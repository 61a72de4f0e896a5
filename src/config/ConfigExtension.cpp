/*
 * Translates the later-added slot settings between SConnection and JSON, and packs them into the
 * tagged block that ends a configuration file. Reading runs from ReadExtensionBlock through
 * ReadSlotSettingJson to ReadRecordSettingJson, each handing on the keys it does not know; what is
 * left over is stored with the slot or the list. Writing goes the other way and lays the known
 * settings over those stored keys. Each reader fills a copy and assigns it at the end, so a bad
 * value changes no setting. A block that cannot be read is kept byte for byte until there is
 * something sound to write instead.
 */
#include "config/ConfigExtension.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {

const QString kSlotsKey = QStringLiteral("slots");
const QString kRecordKey = QStringLiteral("record");
const QString kMinimumWeightKey = QStringLiteral("minimumWeight");
const QString kChangeThresholdKey = QStringLiteral("changeThreshold");
const QString kRearmOnKey = QStringLiteral("rearmOn");
const QString kWeightFieldKey = QStringLiteral("weightField");
// Written only while the operator has not chosen: every earlier file names the field it uses.
const QString kWeightFieldByNameKey = QStringLiteral("weightFieldByName");
const QString kProtocolKey = QStringLiteral("protocol");
const QString kMotionPositionKey = QStringLiteral("motionPosition");
const QString kMotionLetterKey = QStringLiteral("motionLetter");
const QString kLineFormatKey = QStringLiteral("lineFormat");
const QString kStatusColumnKey = QStringLiteral("statusColumn");
const QString kWeighingIdColumnKey = QStringLiteral("weighingIdColumn");
// The longest data string a serial link hands over; a position past it never holds the letter.
constexpr int kMaxMotionPosition = kSampleDataSize - 2;
constexpr int kMaxColumn = 257;
constexpr double kLargest = std::numeric_limits<double>::max();

// The position of a name is the number of its enum value, used as an index when writing and cast
// back when reading. The assertion below checks the count, not the order.
const char *const kRecordNames[] = {"every", "stable", "weighing", "change"};
static_assert(std::size(kRecordNames) == kRecordChoiceCount);
const char *const kRearmNames[] = {"zero", "motion"};

// Compares exactly, case included. A value that is not a string reads as empty text and so matches
// no name; out is then left alone.
template <typename Enum, size_t N>
bool EnumOf(const QJsonValue &value, const char *const (&names)[N], Enum &out)
{
    for (size_t i = 0; i < N; ++i) {
        if (value.toString() == QLatin1String(names[i])) {
            out = Enum(i);
            return true;
        }
    }
    return false;
}

// Compares just what the block stores, unknown keys included. The seven fixed columns live in the
// records and do not count. A setting missing from this comparison would not, on its own, cause a
// block to be written.
bool IsDefault(const SConnection &s)
{
    const SConnection defaults;
    return s.recording == defaults.recording && s.protocol == defaults.protocol &&
           s.lineFormat == defaults.lineFormat && s.columns.status == defaults.columns.status &&
           s.columns.weighingId == defaults.columns.weighingId && s.extension.isEmpty();
}

// A number from low to high; NaN and infinities are neither. The range is checked on the double
// because converting one that the integer type cannot hold (1e300, -1e20) is undefined.
bool NumberIn(const QJsonValue &value, double low, double high, double &out)
{
    const double number = value.toDouble(qQNaN());
    // Written as a negated "inside" test because each comparison with NaN is false: testing for
    // "outside" would let NaN through.
    if (!value.isDouble() || !(number >= low && number <= high))
        return false;
    out = number;
    return true;
}

// A whole number from low to high.
bool WholeIn(const QJsonValue &value, int low, int high, qint32 &out)
{
    double number = 0;
    // The bounds are ints, so a number that passes fits the cast. 3.0 is taken as 3, while 3.5 is
    // refused.
    if (!NumberIn(value, low, high, number) || number != std::floor(number))
        return false;
    out = qint32(number);
    return true;
}

// Decides which keys ReadSlotSettingJson handles itself. A slot key not listed here goes to the
// recording reader and ends up among the unknown ones.
bool IsProtocolKey(const QString &key)
{
    return key == kProtocolKey || key == kMotionPositionKey || key == kMotionLetterKey ||
           key == kLineFormatKey || key == kStatusColumnKey || key == kWeighingIdColumnKey;
}

QString Damaged(const QString &why)
{
    return QStringLiteral("The extension block of this configuration file is damaged (%1). The "
                          "recording settings of its connections are at their defaults, and the "
                          "block is kept as it is until one of them is changed.")
        .arg(why);
}

// These texts repeat the limits that the readers check and must change along with them. The last
// line serves minimumWeight.
QString Expected(const QString &key)
{
    if (key == kRecordKey)
        return QStringLiteral("\"every\", \"stable\", \"weighing\" or \"change\"");
    if (key == kRearmOnKey)
        return QStringLiteral("\"zero\" or \"motion\"");
    if (key == kWeightFieldKey)
        return QStringLiteral("a field number from 0 to 15");
    if (key == kChangeThresholdKey)
        return QStringLiteral("a number of 0 or more");
    if (key == kWeightFieldByNameKey)
        return QStringLiteral("true or false");
    if (key == kProtocolKey)
        return QStringLiteral(
            "\"generic\", \"standard\", \"twoLine\", \"level01\" or \"continuous\"");
    if (key == kMotionPositionKey)
        return QStringLiteral("a position from -1 (anywhere) to %1").arg(kMaxMotionPosition);
    if (key == kMotionLetterKey)
        return QStringLiteral("one printable ASCII character");
    if (key == kLineFormatKey)
        return QStringLiteral("\"8N1\", \"8E1\", \"7E1\", \"7O1\", \"7N1\" or \"7N2\"");
    if (key == kStatusColumnKey || key == kWeighingIdColumnKey)
        return QStringLiteral("a column from 0 (NA) to %1").arg(kMaxColumn);
    return QStringLiteral("a number");
}

} // namespace

QJsonObject RecordSettingJson(const SRecordSetting &setting)
{
    QJsonObject object{
        {kRecordKey, QLatin1String(kRecordNames[int(setting.record)])},
        {kMinimumWeightKey, setting.minimumWeight},
        {kChangeThresholdKey, setting.changeThreshold},
        {kRearmOnKey, QLatin1String(kRearmNames[int(setting.rearmOn)])},
        {kWeightFieldKey, setting.weightField},
    };
    // Written as true or not at all, so its absence means that the operator chose the field.
    if (!setting.weightFieldChosen)
        object.insert(kWeightFieldByNameKey, true);
    return object;
}

bool ReadRecordSettingJson(const QJsonObject &object, SRecordSetting &setting, QJsonObject *unknown,
                           QString &why)
{
    // Filled in place of setting, which stays untouched if a later key turns out bad.
    SRecordSetting read = setting;
    std::optional<bool> byName;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString &key = it.key();
        const QJsonValue value = it.value();
        bool ok = true;
        if (key == kRecordKey) {
            ok = EnumOf(value, kRecordNames, read.record);
        } else if (key == kRearmOnKey) {
            ok = EnumOf(value, kRearmNames, read.rearmOn);
        } else if (key == kMinimumWeightKey) {
            ok = NumberIn(value, -kLargest, kLargest, read.minimumWeight);
        } else if (key == kChangeThresholdKey) {
            ok = NumberIn(value, 0, kLargest, read.changeThreshold);
        } else if (key == kWeightFieldKey) {
            ok = WholeIn(value, 0, kUserFieldCount - 1, read.weightField);
            read.weightFieldChosen = true;
        } else if (key == kWeightFieldByNameKey) {
            ok = value.isBool();
            // Held back until all keys are read, because weightField marks the field as chosen.
            // With weightField 3 and weightFieldByName true, the result is field 3, not chosen,
            // whichever key comes first.
            byName = value.toBool();
        } else if (unknown) {
            unknown->insert(key, value);
        }
        if (!ok) {
            why = key + QStringLiteral(": expected %1").arg(Expected(key));
            return false;
        }
    }
    if (byName)
        read.weightFieldChosen = !*byName;
    setting = read;
    return true;
}

QJsonObject SlotSettingJson(const SConnection &s)
{
    QJsonObject object = RecordSettingJson(s.recording);
    object.insert(kProtocolKey, QString::fromLatin1(ProtocolKey(s.protocol.profile)));
    object.insert(kMotionPositionKey, s.protocol.motionPosition);
    object.insert(kMotionLetterKey, QString(QLatin1Char(s.protocol.motionLetter)));
    object.insert(kLineFormatKey, QString::fromLatin1(LineFormatKey(s.lineFormat)));
    object.insert(kStatusColumnKey, s.columns.status);
    // Left out while not chosen, so that a file without it is written back as it was read.
    if (s.columns.weighingId != 0)
        object.insert(kWeighingIdColumnKey, s.columns.weighingId);
    return object;
}

QStringList SlotSettingKeys()
{
    SConnection every;
    // Any column but 0 brings out the key that SlotSettingJson leaves out when none is chosen.
    every.columns.weighingId = 1;
    return SlotSettingJson(every).keys();
}

bool ReadSlotSettingJson(const QJsonObject &object, SConnection &s, QJsonObject *unknown,
                         QString &why)
{
    SConnection read = s;
    QJsonObject rest;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString &key = it.key();
        const QJsonValue value = it.value();
        if (!IsProtocolKey(key)) {
            // Recording and unknown keys are not told apart here; ReadRecordSettingJson does that
            // after the loop.
            rest.insert(key, value);
            continue;
        }
        bool ok = true;
        if (key == kProtocolKey) {
            const auto profile = ProtocolFromKey(value.toString().toLatin1());
            ok = value.isString() && profile;
            // The fallback is never kept: when there is no profile, ok is false and the copy is
            // dropped.
            read.protocol.profile = profile.value_or(EProtocol::Generic);
        } else if (key == kMotionPositionKey) {
            ok = WholeIn(value, -1, kMaxMotionPosition, read.protocol.motionPosition);
        } else if (key == kMotionLetterKey) {
            const QString text = value.toString();
            // The size is tested before the character is looked at. Space and DEL are both
            // excluded, which leaves 0x21 to 0x7E, so the cast to char loses nothing.
            ok = value.isString() && text.size() == 1 && text[0] > QLatin1Char(' ') &&
                 text[0] < QLatin1Char(0x7F);
            read.protocol.motionLetter = ok ? char(text[0].unicode()) : 'M';
        } else if (key == kLineFormatKey) {
            const auto format = LineFormatFromKey(value.toString().toLatin1());
            ok = value.isString() && format;
            read.lineFormat = format.value_or(0);
        } else if (key == kWeighingIdColumnKey) {
            ok = WholeIn(value, 0, kMaxColumn, read.columns.weighingId);
        } else {
            // statusColumn is the one key of IsProtocolKey left at this point. A key added there
            // needs its own branch above, or it would be read as the status column.
            ok = WholeIn(value, 0, kMaxColumn, read.columns.status);
        }
        if (!ok) {
            why = key + QStringLiteral(": expected %1").arg(Expected(key));
            return false;
        }
    }
    if (!ReadRecordSettingJson(rest, read.recording, unknown, why))
        return false;
    s = read;
    return true;
}

QByteArray ExtensionBlockBytes(const CConnectionList &list)
{
    // Sound means that there is something worth writing: unknown top-level keys, or a slot that
    // IsDefault turns down. The search stops at the first such slot. As soon as one exists, a new
    // block replaces the damaged one.
    bool sound = !list.Extension().isEmpty();
    for (int i = 0; i < list.GetCount() && !sound; ++i)
        sound = !IsDefault(list.At(i));
    if (!sound)
        return list.DamagedExtension();

    QJsonObject body = list.Extension();
    QJsonArray slotArray;
    for (int i = 0; i < list.GetCount(); ++i) {
        const SConnection &s = list.At(i);
        // Starts from the unknown keys and puts the known settings over them, so the current value
        // wins if a name occurs in both. Default slots get an entry too, because the reader
        // expects one per connection.
        QJsonObject slot = s.extension;
        const QJsonObject known = SlotSettingJson(s);
        for (auto it = known.begin(); it != known.end(); ++it)
            slot.insert(it.key(), it.value());
        slotArray.append(slot);
    }
    body.insert(kSlotsKey, slotArray);
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);

    QByteArray block(kExtensionTag, kExtensionTagSize);
    char length[4];
    // The byte order is fixed whatever the machine: a body of 300 bytes gets the length bytes 2C
    // 01 00 00.
    qToLittleEndian(quint32(json.size()), length);
    block.append(length, 4);
    block.append(json);
    return block;
}

QString ReadExtensionBlock(QByteArrayView rest, CConnectionList &list)
{
    // The size test comes first, so that memcmp never reads past a short rest.
    if (rest.size() < kExtensionTagSize ||
        std::memcmp(rest.data(), kExtensionTag, kExtensionTagSize) != 0)
        return {};
    auto damaged = [&](const QString &why) {
        // Keeps everything from the tag to the end of the data, since the length inside may be
        // what is wrong.
        list.SetDamagedExtension(rest.toByteArray());
        return Damaged(why);
    };
    // The four length bytes must be there before they are read. This also keeps the subtraction in
    // the next test from going below zero.
    if (rest.size() < kExtensionHeaderSize)
        return damaged(QStringLiteral("its length runs past the end of the file"));
    const quint32 length = qFromLittleEndian<quint32>(rest.data() + kExtensionTagSize);
    if (length > kExtensionMaxBody || length > rest.size() - kExtensionHeaderSize)
        return damaged(QStringLiteral("its length runs past the end of the file"));

    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(rest.sliced(kExtensionHeaderSize, length).toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return damaged(QStringLiteral("its text is not a JSON object"));
    QJsonObject body = document.object();
    // Taken out of the body, so that what remains is just the unknown top-level keys, stored at
    // the end. A block without slots is accepted: the array is then empty and both loops do
    // nothing.
    const QJsonValue slotsValue = body.take(kSlotsKey);
    const QJsonArray slotArray = slotsValue.toArray();
    if (!slotsValue.isUndefined() && (!slotsValue.isArray() || slotArray.size() != list.GetCount()))
        return damaged(QStringLiteral("it does not hold one entry per connection"));

    // Nothing is stored until the whole block has been read, so damage anywhere leaves every
    // slot at its defaults.
    std::vector<std::pair<SConnection, QJsonObject>> read(slotArray.size());
    for (qsizetype i = 0; i < slotArray.size(); ++i) {
        QString why;
        if (!slotArray[i].isObject() ||
            !ReadSlotSettingJson(slotArray[i].toObject(), read[i].first, &read[i].second, why))
            return damaged(QStringLiteral("connection %1: %2")
                               .arg(i + 1)
                               .arg(why.isEmpty() ? QStringLiteral("not an object") : why));
    }
    // Writing to a slot goes through the list's current position, which is therefore remembered
    // and put back afterwards.
    const int cursor = list.GetCurrentIndex();
    for (qsizetype i = 0; i < slotArray.size(); ++i) {
        list.MoveTo(int(i));
        SConnection &slot = list.Current();
        // Copied setting by setting: the rest of read[i].first holds defaults and would wipe out
        // what the fixed records gave this slot, such as its weight column.
        slot.recording = read[i].first.recording;
        slot.protocol = read[i].first.protocol;
        slot.lineFormat = read[i].first.lineFormat;
        slot.columns.status = read[i].first.columns.status;
        slot.columns.weighingId = read[i].first.columns.weighingId;
        slot.extension = read[i].second;
    }
    if (cursor >= 0)
        list.MoveTo(cursor);
    list.SetExtension(body);
    return {};
}
