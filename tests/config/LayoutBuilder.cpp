/*
 * Produces configuration files of a chosen layout version and the values that reading them back
 * should give. Build writes the header, the record count and the records in file order, with
 * fields that appear or widen at certain versions. The two AsRead methods apply the same version
 * limits to the values, so a limit changed in one place has to change in the other.
 */
#include "LayoutBuilder.h"

#include <QtEndian>

#include <cstring>

namespace {

// Writes the low size bytes, lowest first; size must not exceed 4. With size 1, -1 becomes the
// byte FF.
void Put(QByteArray &out, qint32 v, int size)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, size);
}

void PutText(QByteArray &out, const char *text, int textSize, int fieldSize)
{
    QByteArray field(fieldSize, '\0');
    // Text as long as the field leaves no zero byte at the end; longer text is cut.
    std::memcpy(field.data(), text, std::min(textSize, fieldSize));
    out.append(field);
}

} // namespace

QByteArray LayoutBuilder::Build(const SConfigSettings &settings, const QList<SConnection> &records,
                                qint32 autoSave, const QList<qint32> &autoSaves) const
{
    const double v = m_version;
    QByteArray out;
    char version[8];
    qToLittleEndian(std::bit_cast<quint64>(v), version);
    out.append(version, 8);
    if (v >= 1.4)
        out.append(char(settings.keepAlive));
    PutText(out, settings.workbookFile.constData(), settings.workbookFile.size(), 260);
    if (v >= 1.23)
        out.append(char(settings.specifyFileToLoad));
    if (v >= 2.41)
        out.append(char(settings.printBufferMode));
    Put(out, records.size(), 4);

    // Entries of the field table take 3 * 1 + 21 = 24 bytes before version 1.7 and 3 * 4 + 21 = 33
    // from then on.
    const int number = v >= 1.7 ? 4 : 1;
    for (int r = 0; r < records.size(); ++r) {
        const SConnection &s = records[r];
        if (v >= 1.2) {
            for (int k = 0; k < 16; ++k) {
                Put(out, s.fieldStart[k], number);
                Put(out, s.fieldEnd[k], number);
                Put(out, s.fieldColumn[k], number);
                PutText(out, s.fieldName[k].data(), 21, 21);
            }
            PutText(out, s.sampleData.data(), 260, v >= 1.7 ? 260 : 100);
        }
        const qint32 save = r < autoSaves.size() ? autoSaves[r] : autoSave;
        // Fifteen values of 4 bytes: these 60 bytes are the whole record in version 1.0.
        for (qint32 value :
             {qint32(s.ipAddress), s.baudIndex, s.comPortIndex, s.columns.date, s.tcpPort,
              s.columns.motion, s.columns.productId, s.rowChoice, save, s.columns.scaleId,
              s.sheetIndex, s.linkType, s.columns.time, s.columns.units, s.columns.weight})
            Put(out, value, 4);
        if (v >= 1.1)
            PutText(out, s.description.data(), 50, 50);
        if (v >= 1.21)
            out.append(char(s.advancedMode));
        if (v >= 2.5)
            out.append(s.delimiter);
    }
    return out;
}

SConnection LayoutBuilder::AsRead(const SConnection &written) const
{
    const double v = m_version;
    SConnection s; // defaults
    s.ipAddress = written.ipAddress;
    s.tcpPort = written.tcpPort;
    s.comPortIndex = written.comPortIndex;
    s.baudIndex = written.baudIndex;
    s.linkType = written.linkType;
    s.sheetIndex = written.sheetIndex;
    s.rowChoice = written.rowChoice;
    s.columns.scaleId = written.columns.scaleId;
    s.columns.productId = written.columns.productId;
    s.columns.weight = written.columns.weight;
    s.columns.units = written.columns.units;
    s.columns.motion = written.columns.motion;
    s.columns.time = written.columns.time;
    s.columns.date = written.columns.date;
    if (v >= 1.1)
        s.description = written.description;
    if (v >= 1.2) {
        s.fieldStart = written.fieldStart;
        s.fieldEnd = written.fieldEnd;
        s.fieldColumn = written.fieldColumn;
        s.fieldName = written.fieldName;
        // Copied whole, so for layouts before 1.7 the written sample must fit in 100 bytes, as
        // Build stores no more there.
        s.sampleData = written.sampleData;
    }
    if (v >= 1.21)
        s.advancedMode = written.advancedMode;
    if (v >= 2.5)
        s.delimiter = written.delimiter;
    return s;
}

SConfigSettings LayoutBuilder::AsRead(const SConfigSettings &before,
                                      const SConfigSettings &written) const
{
    // Flags the layout lacks come from before, not from the defaults: a version 1.0 file changes
    // only workbookFile.
    SConfigSettings s = before;
    s.workbookFile = written.workbookFile;
    if (m_version >= 1.4)
        s.keepAlive = written.keepAlive;
    if (m_version >= 1.23)
        s.specifyFileToLoad = written.specifyFileToLoad;
    if (m_version >= 2.41)
        s.printBufferMode = written.printBufferMode;
    return s;
}
