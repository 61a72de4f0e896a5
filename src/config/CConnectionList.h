#pragma once

#include "config/SConnection.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

/// The connection slots of a configuration, in order, with a cursor on the current slot, plus
/// the auto-save interval choice that belongs to the configuration as a whole.
///
/// Every slot accessor works on the current slot; calling one while the list is empty is a
/// programming error. Slots are only ever appended (with defaults) or cleared all together.
class CConnectionList
{
public:
    /// Deletes every slot, with the extension block read with them; the auto-save choice stays.
    void Clear();
    /// Adds a default slot at the end and makes it current; false when it could not be created.
    bool Append();
    bool MoveFirst();
    bool MoveNext();
    bool MoveLast();
    /// Steps from the first slot i times; when the list is too short the cursor stays on the last
    /// slot and the result is false.
    bool MoveTo(int i);
    int GetCount() const { return int(m_slots.size()); }
    /// 0-based position of the current slot, -1 when the list is empty.
    int GetCurrentIndex() const { return m_cursor; }
    bool IsEmpty() const { return m_slots.empty(); }

    qint32 GetAutoSaveChoice() const { return m_autoSaveChoice; }
    void SetAutoSaveChoice(qint32 minutes) { m_autoSaveChoice = minutes; }

    /// The current slot's recording settings. A change drops a damaged extension block the
    /// list still holds, so that the next write replaces it with a sound one.
    const SRecordSetting &GetRecordSetting() const { return Current().recording; }
    void SetRecordSetting(const SRecordSetting &setting);
    /// The current slot's protocol and serial line format; a change drops a damaged extension
    /// block as a recording setting's does.
    const SProtocol &GetProtocol() const { return Current().protocol; }
    void SetProtocol(const SProtocol &protocol);
    quint8 GetLineFormat() const { return Current().lineFormat; }
    void SetLineFormat(quint8 format);
    /// The current slot's columns. A change of its Status column, which the extension block
    /// keeps, drops a damaged block as a recording setting's does.
    const SColumnFields &GetColumns() const { return Current().columns; }
    qint32 GetColumn(qint32 SColumnFields::*column) const { return Current().columns.*column; }
    void SetColumn(qint32 SColumnFields::*column, qint32 value);

    /// The extension block's keys for the configuration as a whole that this release does not
    /// know, written back as they came.
    const QJsonObject &Extension() const { return m_extension; }
    void SetExtension(const QJsonObject &extension) { m_extension = extension; }
    /// The bytes of a damaged extension block read with the slots (empty: none), written back
    /// unchanged until a recording setting changes.
    const QByteArray &DamagedExtension() const { return m_damagedExtension; }
    void SetDamagedExtension(const QByteArray &bytes) { m_damagedExtension = bytes; }

    /// The current slot as a whole, for code that reads or writes every field.
    SConnection &Current();
    const SConnection &Current() const;
    /// Slot i (0-based) without moving the cursor.
    const SConnection &At(int i) const;

    quint32 GetIpAddress() const { return Current().ipAddress; }
    void SetIpAddress(quint32 v) { Current().ipAddress = v; }
    qint32 GetTcpPort() const { return Current().tcpPort; }
    void SetTcpPort(qint32 v) { Current().tcpPort = v; }
    qint32 GetComPortIndex() const { return Current().comPortIndex; }
    void SetComPortIndex(qint32 v) { Current().comPortIndex = v; }
    qint32 GetBaudIndex() const { return Current().baudIndex; }
    void SetBaudIndex(qint32 v) { Current().baudIndex = v; }
    qint32 GetLinkType() const { return Current().linkType; }
    void SetLinkType(qint32 v) { Current().linkType = v; }
    qint32 GetSheetIndex() const { return Current().sheetIndex; }
    void SetSheetIndex(qint32 v) { Current().sheetIndex = v; }
    qint32 GetRowChoice() const { return Current().rowChoice; }
    void SetRowChoice(qint32 v) { Current().rowChoice = v; }
    quint8 GetAdvancedMode() const { return Current().advancedMode; }
    void SetAdvancedMode(quint8 v) { Current().advancedMode = v; }
    char GetDelimiter() const { return Current().delimiter; }
    void SetDelimiter(char v) { Current().delimiter = v; }

    /// The field setters refuse (false, nothing stored) a field index outside 0 to 15.
    bool SetFieldStart(int k, qint32 v);
    bool SetFieldEnd(int k, qint32 v);
    bool SetFieldColumn(int k, qint32 v);
    /// -1 for a field index outside 0 to 15.
    qint32 GetFieldStart(int k) const;
    qint32 GetFieldEnd(int k) const;
    qint32 GetFieldColumn(int k) const;
    /// Stores the text up to its first zero byte, cut to 20 bytes.
    bool SetFieldName(int k, QByteArrayView text);
    /// "Field" for a field index outside 0 to 15.
    QByteArray GetFieldName(int k) const;
    /// Stores the text up to its first zero byte, cut to 49 bytes.
    void SetDescription(QByteArrayView text);
    QByteArray GetDescription() const;
    /// Stores exactly bytes.size() bytes, zero bytes included; refuses more than 259.
    bool SetSampleData(QByteArrayView bytes);
    /// The sample up to its first zero byte.
    QByteArray GetSampleData() const;

private:
    std::vector<SConnection> m_slots;
    int m_cursor = -1;
    qint32 m_autoSaveChoice = 0;
    QJsonObject m_extension;
    QByteArray m_damagedExtension;
};

/// Copies text up to its first zero byte, cut to size - 1 bytes, into a zero-filled buffer.
void StoreText(char *buffer, int size, QByteArrayView text);
/// The bytes of a buffer before its first zero byte (all of them when it holds none).
QByteArray TextOf(const char *buffer, int size);
