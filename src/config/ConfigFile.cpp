/*
 * Converts between the bytes of a configuration file and a slot list with its settings.
 * LoadConfigFile reads the file and hands the bytes to ParseConfigBytes, which walks them once
 * from front to back: version, header, records, then whatever follows the last record. The version
 * decides which fields exist and how wide they are, so the two size functions and the parsing code
 * must test the same thresholds. ConfigFileBytes writes only the current layout, and both
 * directions share kValueOrder for the fifteen values of a record.
 */
#include "config/ConfigFile.h"

#include "config/ConfigExtension.h"

#include <QFile>
#include <QtEndian>

#include <bit>
#include <cstring>

namespace {

// Layout thresholds: a field is present when the file's version is at least its threshold.
constexpr double kWithDescription = 1.1;
constexpr double kWithUserFields = 1.2;
constexpr double kWithAdvancedMode = 1.21;
constexpr double kWithSpecifyFile = 1.23;
constexpr double kWithKeepAlive = 1.4;
constexpr double kWithWideFields = 1.7; // i32 field numbers and a 260-byte sample
constexpr double kWithPrintBuffer = 2.41;
constexpr double kWithDelimiter = 2.5;

// Width of the sample field from version 1.2 up to, but not including, 1.7.
constexpr int kOldSampleSize = 100;
constexpr int kValueCount = 15;

// Upper bound of what a file may need to be read; anything past it is ignored.
constexpr qint64 kMaxFileBytes = kConfigHeaderSize + qint64(kConfigRecordSize) * kConfigMaxRecords +
                                 kExtensionHeaderSize + kExtensionMaxBody;

// A cursor over bytes it does not own; they must stay alive while it reads. Each read moves the
// position on, so calls must follow the file's field order.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes)
    {}

    qsizetype Position() const { return m_pos; }
    qsizetype Remaining() const { return m_bytes.size() - m_pos; }

    const char *Take(qsizetype n)
    {
        // Only debug builds check this. The caller must make sure beforehand that enough bytes
        // remain, as ParseConfigBytes does for the header and for all records together.
        Q_ASSERT(n <= Remaining());
        const char *p = m_bytes.data() + m_pos;
        m_pos += n;
        return p;
    }
    quint8 U8() { return quint8(*Take(1)); }
    // Signed, so that a one-byte -1 in an old record widens to -1 and not to 255.
    qint8 I8() { return qint8(*Take(1)); }
    // Works at any address: the fields are packed, so numbers need not be aligned.
    qint32 I32() { return qFromLittleEndian<qint32>(Take(4)); }
    double F64() { return std::bit_cast<double>(qFromLittleEndian<quint64>(Take(8))); }

private:
    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

// Appends fields in the little-endian forms that Reader takes apart. The reserved size only saves
// reallocations; the output may grow past it.
class Writer
{
public:
    explicit Writer(qsizetype reserve) { m_bytes.reserve(reserve); }

    void Bytes(const char *p, qsizetype n) { m_bytes.append(p, n); }
    void U8(quint8 v) { m_bytes.append(char(v)); }
    void I32(qint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        Bytes(b, 4);
    }
    void F64(double v)
    {
        char b[8];
        qToLittleEndian(std::bit_cast<quint64>(v), b);
        Bytes(b, 8);
    }
    void Text(QByteArrayView text, int size)
    {
        // Zero-filled first, so the bytes that a short text leaves untouched go out as zeros and
        // the field keeps its fixed size.
        QByteArray field(size, '\0');
        StoreText(field.data(), size, text);
        m_bytes.append(field);
    }
    QByteArray Result() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// The version stays 0 when the refusal comes before the version could be read.
SConfigParseResult Refused(QString why, double version = 0)
{
    return {SConfigParseResult::Status::Rejected, std::move(why), version};
}

// A value of the fixed record: a field of the slot or one of its columns.
struct SValue
{
    qint32 SConnection::*field = nullptr;
    qint32 SColumnFields::*column = nullptr;

    // A null field pointer selects the column member. An entry with both pointers null must not
    // get here, which is why callers handle the two blank entries of kValueOrder first.
    qint32 &Of(SConnection &s) const { return field ? s.*field : s.columns.*column; }
    qint32 Of(const SConnection &s) const { return field ? s.*field : s.columns.*column; }
};

// The fifteen values in file order, as a table of members so reading and writing agree.
constexpr SValue kValueOrder[] = {
    {}, // ipAddress is unsigned, handled on its own
    {&SConnection::baudIndex},
    {&SConnection::comPortIndex},
    {nullptr, &SColumnFields::date},
    {&SConnection::tcpPort},
    {nullptr, &SColumnFields::motion},
    {nullptr, &SColumnFields::productId},
    {&SConnection::rowChoice},
    {}, // the list's auto-save choice
    {nullptr, &SColumnFields::scaleId},
    {&SConnection::sheetIndex},
    {&SConnection::linkType},
    {nullptr, &SColumnFields::time},
    {nullptr, &SColumnFields::units},
    {nullptr, &SColumnFields::weight},
};
// Catches a missing or extra entry, but not two entries in the wrong order.
static_assert(std::size(kValueOrder) == kValueCount);
// These two indexes must keep pointing at the blank entries of kValueOrder; move them together
// with the table.
constexpr int kIpAddressValue = 0;
constexpr int kAutoSaveValue = 8;

} // namespace

int ConfigHeaderSize(double v)
{
    // Each comparison adds one byte when true: version 1.0 gives 8 + 260 + 4 = 272, and 2.53 gives
    // 275, which is kConfigHeaderSize.
    return 8 + (v >= kWithKeepAlive) + kWorkbookFileSize + (v >= kWithSpecifyFile) +
           (v >= kWithPrintBuffer) + 4;
}

int ConfigRecordSize(double v)
{
    // For version 2.53: 60 for the values, 16 * (12 + 21) = 528 for the user fields, 260 for the
    // sample, 50 for the description and two single bytes, together 900. Version 1.0 has just the
    // 60.
    int size = kValueCount * 4;
    if (v >= kWithUserFields) {
        const bool wide = v >= kWithWideFields;
        size += kUserFieldCount * ((wide ? 12 : 3) + kFieldNameSize);
        size += wide ? kSampleDataSize : kOldSampleSize;
    }
    size += (v >= kWithDescription) ? kDescriptionSize : 0;
    size += (v >= kWithAdvancedMode) ? 1 : 0;
    size += (v >= kWithDelimiter) ? 1 : 0;
    return size;
}

SConfigParseResult ParseConfigBytes(QByteArrayView bytes, CConnectionList &list,
                                    SConfigSettings &settings)
{
    // Makes sure the eight version bytes can be read. The full header size depends on the version
    // and is checked after it.
    if (bytes.size() < kConfigMinimumFileSize)
        return Refused(QStringLiteral("too short: %1 bytes, a configuration has at least %2")
                           .arg(bytes.size())
                           .arg(kConfigMinimumFileSize));

    Reader in(bytes);
    const double v = in.F64();
    // Written so that NaN is refused too.
    if (!(v >= 1.0 && v <= 10.0))
        return Refused(QStringLiteral("version %1 out of range 1 to 10").arg(v), v);

    const int headerSize = ConfigHeaderSize(v);
    if (bytes.size() < headerSize)
        return Refused(QStringLiteral("truncated at byte %1: the header of version %2 needs %3")
                           .arg(bytes.size())
                           .arg(v)
                           .arg(headerSize),
                       v);

    // Starts as a copy, so a setting that this version lacks keeps the caller's value.
    SConfigSettings read = settings;
    if (v >= kWithKeepAlive)
        read.keepAlive = in.U8();
    read.workbookFile = TextOf(in.Take(kWorkbookFileSize), kWorkbookFileSize);
    if (v >= kWithSpecifyFile)
        read.specifyFileToLoad = in.U8();
    if (v >= kWithPrintBuffer)
        read.printBufferMode = in.U8();
    const qint32 count = in.I32();

    const int recordSize = ConfigRecordSize(v);
    if (count > kConfigMaxRecords)
        return Refused(
            QStringLiteral("record count %1 is more than %2").arg(count).arg(kConfigMaxRecords), v);
    // Checks all records at once, so the loop below needs no checks of its own. With 900-byte
    // records, a count of 3 and 2000 bytes left, two are complete and record 3 is reported. A
    // count of zero or less skips both this and the loop and gives an empty list.
    if (count > 0 && in.Remaining() < qint64(count) * recordSize) {
        const qsizetype complete = in.Remaining() / recordSize;
        return Refused(QStringLiteral("truncated at byte %1: record %2 of %3 is incomplete")
                           .arg(bytes.size())
                           .arg(complete + 1)
                           .arg(count),
                       v);
    }

    // Filled apart from the caller's list, so that a refusal halfway through the records changes
    // nothing there.
    CConnectionList fresh;
    // The choice is stored only inside records; a file without any keeps the one already set.
    fresh.SetAutoSaveChoice(list.GetAutoSaveChoice());
    const bool wide = v >= kWithWideFields;
    for (qint32 r = 0; r < count; ++r) {
        if (!fresh.Append())
            return Refused(QStringLiteral("out of memory at record %1").arg(r + 1), v);
        SConnection &s = fresh.Current();
        if (v >= kWithUserFields) {
            for (int k = 0; k < kUserFieldCount; ++k) {
                s.fieldStart[k] = wide ? in.I32() : in.I8();
                s.fieldEnd[k] = wide ? in.I32() : in.I8();
                s.fieldColumn[k] = wide ? in.I32() : in.I8();
                StoreText(s.fieldName[k].data(), kFieldNameSize,
                          TextOf(in.Take(kFieldNameSize), kFieldNameSize));
            }
            const int sampleSize = wide ? kSampleDataSize : kOldSampleSize;
            // Taken before the text is judged, because the position must move past the field even
            // when the sample is dropped.
            const char *sample = in.Take(sampleSize);
            const bool terminated = std::memchr(sample, 0, sampleSize) != nullptr;
            // A full-size field without a zero byte is not a text; the old, shorter field simply
            // had no room for the zero.
            if (terminated || !wide)
                fresh.SetSampleData(TextOf(sample, sampleSize));
        }
        for (int i = 0; i < kValueCount; ++i) {
            // Read for each index, including the two special ones, to stay in step with the file.
            // The auto-save choice belongs to the list but sits in every record, so the last
            // record's value wins.
            const qint32 value = in.I32();
            if (i == kIpAddressValue)
                s.ipAddress = quint32(value);
            else if (i == kAutoSaveValue)
                fresh.SetAutoSaveChoice(value);
            else
                kValueOrder[i].Of(s) = value;
        }
        if (v >= kWithDescription)
            StoreText(s.description.data(), kDescriptionSize,
                      TextOf(in.Take(kDescriptionSize), kDescriptionSize));
        if (v >= kWithAdvancedMode)
            s.advancedMode = in.U8();
        if (v >= kWithDelimiter)
            s.delimiter = char(in.U8());
    }

    // The position is now just past the last record, where the block begins. It must be read
    // before the move below, while the slots are still in fresh. A damaged block gives a warning,
    // not a refusal.
    const QString warning = ReadExtensionBlock(bytes.sliced(in.Position()), fresh);

    list = std::move(fresh);
    settings = std::move(read);
    return {SConfigParseResult::Status::Read, {}, v, warning};
}

SConfigParseResult LoadConfigFile(const QString &path, CConnectionList &list,
                                  SConfigSettings &settings)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {SConfigParseResult::Status::CannotOpen,
                path.isEmpty() ? QStringLiteral("no file name") : file.errorString(), 0};
    // The limit keeps a huge file chosen by mistake from being loaded whole.
    const QByteArray bytes = file.read(kMaxFileBytes);
    // Checked before parsing, so that a failed read is not reported as a file that is too short.
    if (file.error() != QFileDevice::NoError)
        return Refused(QStringLiteral("read error: %1").arg(file.errorString()));
    return ParseConfigBytes(bytes, list, settings);
}

QByteArray ConfigFileBytes(const CConnectionList &list, const SConfigSettings &settings)
{
    const int count = list.GetCount();
    // Covers the header and records exactly; an extension block comes on top.
    Writer out(kConfigHeaderSize + qsizetype(kConfigRecordSize) * count);
    // Written whatever version the list was read from, so an old file that is loaded and saved
    // changes to this layout. The writes below must keep the order in which ParseConfigBytes
    // reads.
    out.F64(kConfigVersion);
    out.U8(settings.keepAlive);
    out.Text(settings.workbookFile, kWorkbookFileSize);
    out.U8(settings.specifyFileToLoad);
    out.U8(settings.printBufferMode);
    out.I32(count);

    for (int r = 0; r < count; ++r) {
        const SConnection &s = list.At(r);
        for (int k = 0; k < kUserFieldCount; ++k) {
            out.I32(s.fieldStart[k]);
            out.I32(s.fieldEnd[k]);
            out.I32(s.fieldColumn[k]);
            out.Text(QByteArrayView(s.fieldName[k].data(), kFieldNameSize), kFieldNameSize);
        }
        // The last byte is always the terminator, whatever was stored directly in the buffer.
        out.Bytes(s.sampleData.data(), kSampleDataSize - 1);
        out.U8(0);
        // Repeats the list's one auto-save choice in every record, as the layout demands.
        for (int i = 0; i < kValueCount; ++i) {
            if (i == kIpAddressValue)
                out.I32(qint32(s.ipAddress));
            else if (i == kAutoSaveValue)
                out.I32(list.GetAutoSaveChoice());
            else
                out.I32(kValueOrder[i].Of(s));
        }
        out.Text(QByteArrayView(s.description.data(), kDescriptionSize), kDescriptionSize);
        out.U8(s.advancedMode);
        out.U8(quint8(s.delimiter));
    }
    // Must come last, since the reader looks for the block right after the last record. An empty
    // result adds nothing.
    const QByteArray extension = ExtensionBlockBytes(list);
    out.Bytes(extension.constData(), extension.size());
    return out.Result();
}
