#include "ConfigExtension.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

const QString kSlotsKey = QStringLiteral("slots");
const QString kRecordKey = QStringLiteral("record");
const QString kMinimumWeightKey = QStringLiteral("minimumWeight");
const QString kChangeThresholdKey = QStringLiteral("changeThreshold");
const QString kRearmOnKey = QStringLiteral("rearmOn");
const QString kWeightFieldKey = QStringLiteral("weightField");

const char *const kRecordNames[] = {"every", "stable", "weighing", "change"};
static_assert(std::size(kRecordNames) == kRecordChoiceCount);
const char *const kRearmNames[] = {"zero", "motion"};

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

bool IsDefault(const SConnection &s)
{
    return s.recording == SRecordSetting{} && s.extension.isEmpty();
}

QString Damaged(const QString &why)
{
    return QStringLiteral("The extension block of this configuration file is damaged (%1). The "
                          "recording settings of its connections are at their defaults, and the "
                          "block is kept as it is until one of them is changed.")
        .arg(why);
}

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
    return QStringLiteral("a number");
}

} // namespace

QJsonObject RecordSettingJson(const SRecordSetting &setting)
{
    return {
        {kRecordKey, QLatin1String(kRecordNames[int(setting.record)])},
        {kMinimumWeightKey, setting.minimumWeight},
        {kChangeThresholdKey, setting.changeThreshold},
        {kRearmOnKey, QLatin1String(kRearmNames[int(setting.rearmOn)])},
        {kWeightFieldKey, setting.weightField},
    };
}

bool ReadRecordSettingJson(const QJsonObject &object, SRecordSetting &setting, QJsonObject *unknown,
                           QString &why)
{
    SRecordSetting read = setting;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString &key = it.key();
        const QJsonValue value = it.value();
        bool ok = true;
        if (key == kRecordKey) {
            ok = EnumOf(value, kRecordNames, read.record);
        } else if (key == kRearmOnKey) {
            ok = EnumOf(value, kRearmNames, read.rearmOn);
        } else if (key == kMinimumWeightKey || key == kChangeThresholdKey) {
            const double number = value.toDouble(qQNaN());
            ok = value.isDouble() && std::isfinite(number) &&
                 (key == kMinimumWeightKey || number >= 0);
            (key == kMinimumWeightKey ? read.minimumWeight : read.changeThreshold) = number;
        } else if (key == kWeightFieldKey) {
            const double number = value.toDouble(-1);
            ok = value.isDouble() && number == std::floor(number) && number >= 0 &&
                 number < kUserFieldCount;
            read.weightField = qint32(number);
        } else if (unknown) {
            unknown->insert(key, value);
        }
        if (!ok) {
            why = key + QStringLiteral(": expected %1").arg(Expected(key));
            return false;
        }
    }
    setting = read;
    return true;
}

QByteArray ExtensionBlockBytes(const CConnectionList &list)
{
    bool sound = !list.Extension().isEmpty();
    for (int i = 0; i < list.GetCount() && !sound; ++i)
        sound = !IsDefault(list.At(i));
    if (!sound)
        return list.DamagedExtension();

    QJsonObject body = list.Extension();
    QJsonArray slotArray;
    for (int i = 0; i < list.GetCount(); ++i) {
        const SConnection &s = list.At(i);
        QJsonObject slot = s.extension;
        const QJsonObject known = RecordSettingJson(s.recording);
        for (auto it = known.begin(); it != known.end(); ++it)
            slot.insert(it.key(), it.value());
        slotArray.append(slot);
    }
    body.insert(kSlotsKey, slotArray);
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);

    QByteArray block(kExtensionTag, kExtensionTagSize);
    char length[4];
    qToLittleEndian(quint32(json.size()), length);
    block.append(length, 4);
    block.append(json);
    return block;
}

QString ReadExtensionBlock(QByteArrayView rest, CConnectionList &list)
{
    if (rest.size() < kExtensionTagSize ||
        std::memcmp(rest.data(), kExtensionTag, kExtensionTagSize) != 0)
        return {};
    auto damaged = [&](const QString &why) {
        list.SetDamagedExtension(rest.toByteArray());
        return Damaged(why);
    };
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
    const QJsonValue slotsValue = body.take(kSlotsKey);
    const QJsonArray slotArray = slotsValue.toArray();
    if (!slotsValue.isUndefined() && (!slotsValue.isArray() || slotArray.size() != list.GetCount()))
        return damaged(QStringLiteral("it does not hold one entry per connection"));

    // Nothing is stored until the whole block has been read, so damage anywhere leaves every
    // slot at its defaults.
    std::vector<std::pair<SRecordSetting, QJsonObject>> read(slotArray.size());
    for (qsizetype i = 0; i < slotArray.size(); ++i) {
        QString why;
        if (!slotArray[i].isObject() ||
            !ReadRecordSettingJson(slotArray[i].toObject(), read[i].first, &read[i].second, why))
            return damaged(QStringLiteral("connection %1: %2")
                               .arg(i + 1)
                               .arg(why.isEmpty() ? QStringLiteral("not an object") : why));
    }
    const int cursor = list.GetCurrentIndex();
    for (qsizetype i = 0; i < slotArray.size(); ++i) {
        list.MoveTo(int(i));
        list.Current().recording = read[i].first;
        list.Current().extension = read[i].second;
    }
    if (cursor >= 0)
        list.MoveTo(cursor);
    list.SetExtension(body);
    return {};
}
