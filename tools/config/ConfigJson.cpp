#include "ConfigJson.h"

#include "config/ConfigExtension.h"

#include "config/Windows1252.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Applies only when the "slots" key is absent; an empty "slots" array appends no slot at all.
constexpr int kDefaultSlots = 100;

QString DottedAddress(quint32 ip)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ip >> 24)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF);
}

// Four decimal parts of 0 to 255; leading zeros are decimal too ("010" is 10), unlike the C
// library's reading, which takes them for octal and takes hexadecimal as well.
std::optional<quint32> DecimalAddress(const QString &text)
{
    // Empty parts are kept by split, so "1..2.3" also has four parts and must be caught by the
    // test for an empty part below.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QString &part : parts) {
        // toInt alone would also take a sign or surrounding blanks, hence the test of each
        // character. all_of is true for an empty part, which therefore needs its own test, and the
        // limit of three characters keeps the number far from overflow.
        if (part.isEmpty() || part.size() > 3 ||
            !std::all_of(part.cbegin(), part.cend(),
                         [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        const int value = part.toInt();
        if (value > 255)
            return std::nullopt;
        address = (address << 8) | quint32(value);
    }
    return address;
}

// size is the full size of the fixed field, not the length of the text in it. JsonReader::Bytes
// does the opposite conversion.
QJsonValue Text(const char *buffer, int size)
{
    return FromWindows1252(TextOf(buffer, size));
}

// Ties a JSON key to a 32-bit member of a slot. An entry in the table below is enough to have the
// member written, its key accepted and its value range-checked.
struct SScalar
{
    const char *key;
    qint32 SConnection::*member;
};

// Keys in the order a slot's page shows them; the fixed columns (kFixedColumnFields) follow.
constexpr SScalar kScalars[] = {
    {"tcpPort", &SConnection::tcpPort},       {"comPortIndex", &SConnection::comPortIndex},
    {"baudIndex", &SConnection::baudIndex},   {"linkType", &SConnection::linkType},
    {"sheetIndex", &SConnection::sheetIndex}, {"rowChoice", &SConnection::rowChoice},
};

// The same pairing for members that hold one number per user field. They are read and written
// whole, never in part.
struct SArray
{
    const char *key;
    std::array<qint32, kUserFieldCount> SConnection::*member;
};

constexpr SArray kArrays[] = {
    {"fieldStart", &SConnection::fieldStart},
    {"fieldEnd", &SConnection::fieldEnd},
    {"fieldColumn", &SConnection::fieldColumn},
};

// Writes every element, whatever its value, because SlotFromJson refuses an array of any other
// length than kUserFieldCount.
QJsonArray IntArray(const std::array<qint32, kUserFieldCount> &values)
{
    QJsonArray array;
    for (qint32 v : values)
        array.append(v);
    return array;
}

// Reading JSON: every helper returns an error text, empty when the value was taken.
class JsonReader
{
public:
    QString Int(const QJsonValue &value, const QString &key, qint32 low, qint32 high,
                qint32 &out) const
    {
        // The range is checked on the double: converting one that no integer holds (1e300) is
        // undefined.
        const double d = value.toDouble(std::numeric_limits<double>::quiet_NaN());
        if (!value.isDouble() || !(d >= low && d <= high) || d != std::floor(d))
            return QStringLiteral("%1: expected a whole number from %2 to %3")
                .arg(key)
                .arg(low)
                .arg(high);
        out = qint32(d);
        return {};
    }

    QString Byte(const QJsonValue &value, const QString &key, quint8 &out) const
    {
        if (value.isBool()) {
            out = value.toBool() ? 1 : 0;
            return {};
        }
        qint32 v = 0;
        QString error = Int(value, key, 0, 255, v);
        out = quint8(v);
        return error;
    }

    QString I32(const QJsonValue &value, const QString &key, qint32 &out) const
    {
        return Int(value, key, std::numeric_limits<qint32>::min(),
                   std::numeric_limits<qint32>::max(), out);
    }

    // Measures the text after conversion, when each character is one byte: a euro sign counts as 1
    // here although it takes 3 bytes in the UTF-8 input. out changes only when all tests pass.
    QString Bytes(const QJsonValue &value, const QString &key, int maxBytes, QByteArray &out) const
    {
        if (!value.isString())
            return QStringLiteral("%1: expected a text").arg(key);
        const std::optional<QByteArray> bytes = ToWindows1252(value.toString());
        if (!bytes)
            return QStringLiteral("%1: holds a character that Windows-1252 has not").arg(key);
        if (bytes->contains('\0'))
            return QStringLiteral("%1: a text cannot hold a NUL character").arg(key);
        if (bytes->size() > maxBytes)
            return QStringLiteral("%1: longer than %2 characters").arg(key).arg(maxBytes);
        out = *bytes;
        return {};
    }
};

// Refusing such keys makes a misspelt name visible; otherwise its value would be dropped and the
// default used without a word. where is the prefix of the message, such as "slots[2].", and is
// empty at the top level.
QString UnknownKeys(const QJsonObject &object, const QSet<QString> &known, const QString &where)
{
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!known.contains(it.key()))
            return QStringLiteral("%1%2: unknown key").arg(where, it.key());
    return {};
}

// The same key serves in each slot and at the top level, where it holds the list's own extension.
const QString kExtensionKey = QStringLiteral("extension");

// The recording settings and the extension block's unknown keys of one slot.
void RecordingToJson(const SConnection &s, QJsonObject &slot)
{
    // The settings are laid flat among the slot's other keys. insert replaces a value under an
    // equal key, so the names SlotSettingJson gives must differ from those ConfigToJson has
    // already set.
    const QJsonObject recording = SlotSettingJson(s);
    for (auto it = recording.begin(); it != recording.end(); ++it)
        slot.insert(it.key(), it.value());
    slot.insert(kExtensionKey, s.extension);
}

void AddRecordingKeys(QSet<QString> &known)
{
    for (const QString &key : SlotSettingKeys())
        known.insert(key);
    known.insert(kExtensionKey);
}

// A missing key leaves extension as the caller had it. A null or an array under the key is an
// error, not an empty extension.
QString ExtensionFromJson(const QJsonObject &json, const QString &where, QJsonObject &extension)
{
    if (!json.contains(kExtensionKey))
        return {};
    if (!json[kExtensionKey].isObject())
        return where + kExtensionKey + QStringLiteral(": expected an object");
    extension = json[kExtensionKey].toObject();
    return {};
}

QString RecordingFromJson(const QJsonObject &json, const QString &where, SConnection &s)
{
    QJsonObject recording;
    for (const QString &key : SlotSettingKeys())
        if (json.contains(key))
            recording.insert(key, json[key]);
    QString why;
    if (!ReadSlotSettingJson(recording, s, nullptr, why))
        return where + why;
    return ExtensionFromJson(json, where, s.extension);
}

// Fills the list's current slot, so the caller must append the slot just before. An error can
// leave it half filled, which is why the caller works on a list it can throw away.
QString SlotFromJson(const QJsonObject &json, const QString &where, CConnectionList &list)
{
    const JsonReader in;
    // The fields are written partly through this reference and partly through the list's setters,
    // which take no slot number. Nothing here may append a slot or change the current one in
    // between.
    SConnection &s = list.Current();
    // Holds the keys that are read by hand further down. The loops over the tables add theirs as
    // they go, so a new key outside the tables must be named here or it is refused as unknown.
    QSet<QString> known{QStringLiteral("ipAddress"),    QStringLiteral("description"),
                        QStringLiteral("fieldName"),    QStringLiteral("sampleData"),
                        QStringLiteral("advancedMode"), QStringLiteral("delimiter")};
    AddRecordingKeys(known);
    for (const SScalar &scalar : kScalars) {
        const QString key = QLatin1String(scalar.key);
        known.insert(key);
        if (json.contains(key))
            if (QString e = in.I32(json[key], where + key, s.*scalar.member); !e.isEmpty())
                return e;
    }
    for (const SColumnField &column : kFixedColumnFields) {
        const QString key = QLatin1String(column.key);
        known.insert(key);
        if (json.contains(key))
            if (QString e = in.I32(json[key], where + key, s.columns.*column.member); !e.isEmpty())
                return e;
    }
    for (const SArray &array : kArrays) {
        const QString key = QLatin1String(array.key);
        known.insert(key);
        if (!json.contains(key))
            continue;
        // toArray gives an empty array for any other type, so the type and the length are tested
        // together. The 16 in the message is plain text and has to follow kUserFieldCount.
        const QJsonArray values = json[key].toArray();
        if (!json[key].isArray() || values.size() != kUserFieldCount)
            return QStringLiteral("%1%2: expected an array of 16 numbers").arg(where, key);
        for (int k = 0; k < kUserFieldCount; ++k)
            if (QString e = in.I32(values[k], QStringLiteral("%1%2[%3]").arg(where, key).arg(k),
                                   (s.*array.member)[k]);
                !e.isEmpty())
                return e;
    }
    // Must come after the three loops, since known is complete only then. A bad number in a table
    // field is therefore reported before an unknown key.
    if (QString e = UnknownKeys(json, known, where); !e.isEmpty())
        return e;

    if (json.contains(QLatin1String("ipAddress"))) {
        // For a value that is not a text, toString gives an empty one, which splits into one part
        // and yields no address.
        const std::optional<quint32> address =
            DecimalAddress(json[QLatin1String("ipAddress")].toString());
        if (!json[QLatin1String("ipAddress")].isString() || !address)
            return QStringLiteral("%1ipAddress: expected four decimal numbers from 0 to 255, "
                                  "such as 192.0.2.7")
                .arg(where);
        s.ipAddress = *address;
    }
    // Scratch space shared by the texts below; Bytes replaces the whole content each time it
    // succeeds.
    QByteArray bytes;
    if (json.contains(QLatin1String("fieldName"))) {
        const QJsonArray names = json[QLatin1String("fieldName")].toArray();
        if (!json[QLatin1String("fieldName")].isArray() || names.size() != kUserFieldCount)
            return QStringLiteral("%1fieldName: expected an array of 16 texts").arg(where);
        for (int k = 0; k < kUserFieldCount; ++k) {
            const QString key = QStringLiteral("%1fieldName[%2]").arg(where).arg(k);
            // The limit is one less than the size of the field, which leaves a byte for the
            // terminator. The same holds for description and sampleData.
            if (QString e = in.Bytes(names[k], key, kFieldNameSize - 1, bytes); !e.isEmpty())
                return e;
            list.SetFieldName(k, bytes);
        }
    }
    if (json.contains(QLatin1String("description"))) {
        if (QString e = in.Bytes(json[QLatin1String("description")], where + "description",
                                 kDescriptionSize - 1, bytes);
            !e.isEmpty())
            return e;
        list.SetDescription(bytes);
    }
    if (json.contains(QLatin1String("sampleData"))) {
        if (QString e = in.Bytes(json[QLatin1String("sampleData")], where + "sampleData",
                                 kSampleDataSize - 1, bytes);
            !e.isEmpty())
            return e;
        list.SetSampleData(bytes);
    }
    if (json.contains(QLatin1String("advancedMode")))
        if (QString e = in.Byte(json[QLatin1String("advancedMode")], where + "advancedMode",
                                s.advancedMode);
            !e.isEmpty())
            return e;
    if (json.contains(QLatin1String("delimiter"))) {
        if (QString e = in.Bytes(json[QLatin1String("delimiter")], where + "delimiter", 1, bytes);
            !e.isEmpty())
            return e;
        // An empty text stands for no delimiter and is stored as a zero byte; ConfigToJson turns
        // that byte back into an empty text.
        s.delimiter = bytes.isEmpty() ? '\0' : bytes[0];
    }
    return RecordingFromJson(json, where, s);
}

} // namespace

// The version comes from the caller, as the list does not supply it. QJsonObject sorts its keys,
// so the order of the assignments below does not show in the printed JSON.
QJsonObject ConfigToJson(double version, const CConnectionList &list,
                         const SConfigSettings &settings)
{
    QJsonArray slotArray;
    for (int i = 0; i < list.GetCount(); ++i) {
        const SConnection &s = list.At(i);
        QJsonObject slot;
        slot[QLatin1String("ipAddress")] = DottedAddress(s.ipAddress);
        for (const SScalar &scalar : kScalars)
            slot[QLatin1String(scalar.key)] = s.*scalar.member;
        for (const SColumnField &column : kFixedColumnFields)
            slot[QLatin1String(column.key)] = s.columns.*column.member;
        slot[QLatin1String("description")] = Text(s.description.data(), kDescriptionSize);
        for (const SArray &array : kArrays)
            slot[QLatin1String(array.key)] = IntArray(s.*array.member);
        QJsonArray names;
        for (const auto &name : s.fieldName)
            names.append(Text(name.data(), kFieldNameSize));
        slot[QLatin1String("fieldName")] = names;
        slot[QLatin1String("sampleData")] = Text(s.sampleData.data(), kSampleDataSize);
        slot[QLatin1String("advancedMode")] = s.advancedMode;
        // The view covers exactly one byte, because a single char has no terminator behind it.
        slot[QLatin1String("delimiter")] =
            s.delimiter ? FromWindows1252(QByteArrayView(&s.delimiter, 1)) : QString();
        RecordingToJson(s, slot);
        slotArray.append(slot);
    }
    return QJsonObject{
        {kExtensionKey, list.Extension()},
        {QLatin1String("version"), version},
        {QLatin1String("keepAlive"), settings.keepAlive},
        {QLatin1String("workbookFile"), FromWindows1252(settings.workbookFile)},
        {QLatin1String("specifyFileToLoad"), settings.specifyFileToLoad},
        {QLatin1String("printBufferMode"), settings.printBufferMode},
        {QLatin1String("autoSaveChoice"), list.GetAutoSaveChoice()},
        {QLatin1String("slots"), slotArray},
    };
}

namespace {

// The reading steps tell a refusal by a message naming the key, and success by empty text.
QString ReadConfigJson(const QJsonObject &json, CConnectionList &list, SConfigSettings &settings,
                       QStringList *notes)
{
    const JsonReader in;
    // "version" is listed because a dump contains it, but its value is never read: a dump of an
    // older file can be fed back without editing that line.
    const QSet<QString> known{kExtensionKey,
                              QStringLiteral("version"),
                              QStringLiteral("keepAlive"),
                              QStringLiteral("workbookFile"),
                              QStringLiteral("specifyFileToLoad"),
                              QStringLiteral("printBufferMode"),
                              QStringLiteral("autoSaveChoice"),
                              QStringLiteral("slots")};
    if (QString e = UnknownKeys(json, known, QString()); !e.isEmpty())
        return e;

    // Starts with the defaults, which stay for each key that is absent.
    SConfigSettings read;
    // The first pair fixes the type of the list, which lets the others be written as bare braces.
    // All three members are single bytes and go through Byte.
    for (auto [key, field] : {std::pair{"keepAlive", &SConfigSettings::keepAlive},
                              {"specifyFileToLoad", &SConfigSettings::specifyFileToLoad},
                              {"printBufferMode", &SConfigSettings::printBufferMode}})
        if (json.contains(QLatin1String(key)))
            if (QString e = in.Byte(json[QLatin1String(key)], QLatin1String(key), read.*field);
                !e.isEmpty())
                return e;
    if (json.contains(QLatin1String("workbookFile"))) {
        // A file's field holds 260 bytes without a terminator in old files; the program keeps
        // 259 of them when it writes the file again.
        if (QString e =
                in.Bytes(json[QLatin1String("workbookFile")], QStringLiteral("workbookFile"),
                         kWorkbookFileSize, read.workbookFile);
            !e.isEmpty())
            return e;
        // Only a name of exactly kWorkbookFileSize bytes gets here: 259 pass untouched, 260 are
        // cut to 259, and 261 were already refused by Bytes.
        if (read.workbookFile.size() > kWorkbookFileSize - 1) {
            read.workbookFile.truncate(kWorkbookFileSize - 1);
            // The caller may pass no list for notes. A note can be there even though a later key
            // is refused, so notes matter only after success.
            if (notes)
                notes->append(QStringLiteral("workbookFile: %1 characters, cut to %2 as the "
                                             "program stores it")
                                  .arg(kWorkbookFileSize)
                                  .arg(kWorkbookFileSize - 1));
        }
    }

    CConnectionList slotList;
    if (json.contains(QLatin1String("autoSaveChoice"))) {
        qint32 minutes = 0;
        if (QString e = in.I32(json[QLatin1String("autoSaveChoice")],
                               QStringLiteral("autoSaveChoice"), minutes);
            !e.isEmpty())
            return e;
        slotList.SetAutoSaveChoice(minutes);
    }
    if (!json.contains(QLatin1String("slots"))) {
        for (int i = 0; i < kDefaultSlots; ++i)
            slotList.Append();
    } else {
        if (!json[QLatin1String("slots")].isArray())
            return QStringLiteral("slots: expected an array of slot objects");
        const QJsonArray array = json[QLatin1String("slots")].toArray();
        // Tested before the first slot is appended, so an oversized array costs no work.
        if (array.size() > kConfigMaxRecords)
            return QStringLiteral("slots: more than %1 slots").arg(kConfigMaxRecords);
        for (qsizetype i = 0; i < array.size(); ++i) {
            // Ends in a dot so that a key can follow directly, as in "slots[2].tcpPort". When the
            // slot itself is wrong, the dot is chopped off: "slots[2]: expected an object".
            const QString where = QStringLiteral("slots[%1].").arg(i);
            if (!array[i].isObject())
                return where.chopped(1) + QStringLiteral(": expected an object");
            // SlotFromJson writes to the current slot, so the new one has to exist first.
            slotList.Append();
            if (QString e = SlotFromJson(array[i].toObject(), where, slotList); !e.isEmpty())
                return e;
        }
    }
    QJsonObject extension;
    if (QString e = ExtensionFromJson(json, QString(), extension); !e.isEmpty())
        return e;
    slotList.SetExtension(extension);
    // No refusal is possible from here on; any new check belongs above this line, or the caller
    // could be left with changed data and an error.
    list = std::move(slotList);
    settings = std::move(read);
    return {};
}

} // namespace

// An empty text means success, so a reading step that refuses must never return an empty message.
Result<void> ConfigFromJson(const QJsonObject &json, CConnectionList &list,
                            SConfigSettings &settings, QStringList *notes)
{
    if (QString why = ReadConfigJson(json, list, settings, notes); !why.isEmpty())
        return Result<void>::Failure(std::move(why));
    return {};
}

namespace {

// Walks a JSON text that is known to be valid, keeping the keys of every open object.
class CDuplicateKeyScan
{
public:
    // Keeps a view, not a copy: the text must outlive the scan.
    explicit CDuplicateKeyScan(QByteArrayView text)
        : m_text(text)
    {}

    // Meant for one run per object, since the position is not set back.
    QString Run()
    {
        SkipBlanks();
        Value(QString());
        return m_found;
    }

private:
    void SkipBlanks()
    {
        while (m_at < m_text.size() && QByteArrayView(" \t\r\n").contains(m_text[m_at]))
            ++m_at;
    }

    // Expects m_at on the opening quote and leaves it just behind the closing one. Returns the
    // decoded text.
    QString String()
    {
        const qsizetype start = m_at++;
        while (m_at < m_text.size() && m_text[m_at] != '"')
            m_at += m_text[m_at] == '\\' ? 2 : 1;
        ++m_at;
        // The parser decodes escapes, so "a" and "\u0061" are the same key.
        const QByteArray quoted = "[" + m_text.sliced(start, m_at - start).toByteArray() + "]";
        // QJsonDocument wants an array or an object at the top, hence the brackets around the
        // single string.
        return QJsonDocument::fromJson(quoted).array().at(0).toString();
    }

    // Reads one value of any kind, calling itself for nested ones. m_at must be on its first
    // character and ends behind its last, unless a repeated key was found. path names the value
    // and is empty for the whole document.
    void Value(const QString &path)
    {
        if (!m_found.isEmpty() || m_at >= m_text.size())
            return;
        const char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            // One set per open object, so the same key in two slots is fine: in
            // {"slots":[{"a":1},{"a":2}]} each "a" meets an empty set.
            QSet<QString> keys;
            for (SkipBlanks(); m_at < m_text.size() && m_text[m_at] != '}'; SkipBlanks()) {
                if (m_text[m_at] == ',') {
                    ++m_at;
                    SkipBlanks();
                }
                const QString key = String();
                const QString keyPath = path.isEmpty() ? key : path + QLatin1Char('.') + key;
                // Tested before the value is read, so the scan stops at the second occurrence and
                // reports its path.
                if (keys.contains(key)) {
                    m_found = keyPath;
                    return;
                }
                keys.insert(key);
                SkipBlanks();
                ++m_at; // the colon
                SkipBlanks();
                Value(keyPath);
                // Leaves each level at once; the position no longer matters after a find.
                if (!m_found.isEmpty())
                    return;
            }
            ++m_at;
        } else if (c == '[') {
            ++m_at;
            int index = 0;
            for (SkipBlanks(); m_at < m_text.size() && m_text[m_at] != ']'; SkipBlanks()) {
                if (m_text[m_at] == ',') {
                    ++m_at;
                    SkipBlanks();
                }
                Value(QStringLiteral("%1[%2]").arg(path).arg(index++));
                if (!m_found.isEmpty())
                    return;
            }
            ++m_at;
        } else if (c == '"') {
            // The text is not needed, but it must be stepped over as a string, or a brace or comma
            // inside it would be taken for structure.
            String();
        } else {
            // A number, true, false or null ends before the next separator, which is left for the
            // enclosing loop to handle.
            while (m_at < m_text.size() && !QByteArrayView(",]} \t\r\n").contains(m_text[m_at]))
                ++m_at;
        }
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
    // Also the signal to stop: once it is filled, Value returns without reading on.
    QString m_found;
};

} // namespace

// Call it only with text that the JSON parser has accepted; the scan steps over colons and
// brackets without checking them.
QString FindDuplicateKey(QByteArrayView json)
{
    return CDuplicateKeyScan(json).Run();
}
