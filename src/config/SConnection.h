#pragma once

#include "config/Columns.h"
#include "config/RecordSetting.h"
#include "protocols/ScaleProtocol.h"

#include <QJsonObject>
#include <QtGlobal>

#include <array>

// How a slot reaches its terminal.
inline constexpr qint32 LINK_NONE = 0;
inline constexpr qint32 LINK_TCP = 1;
inline constexpr qint32 LINK_COM = 2;

inline constexpr int kUserFieldCount = 16;
// Buffer sizes include the terminating zero; files written on Windows use exactly these.
inline constexpr int kDescriptionSize = 50;
inline constexpr int kFieldNameSize = 21;
inline constexpr int kSampleDataSize = 260;

inline constexpr quint32 kDefaultIpAddress = 0xC0A8FE01; // 192.168.254.1
inline constexpr qint32 kDefaultTcpPort = 2101;

/// One connection slot. Texts are 8-bit bytes (Windows-1252 in files from Windows) held in
/// fixed zero-terminated buffers; nothing here converts them to Unicode, so a configuration file
/// round-trips byte for byte.
struct SConnection
{
    SConnection();

    quint32 ipAddress = kDefaultIpAddress; // first octet in the most significant byte
    qint32 tcpPort = kDefaultTcpPort;
    qint32 comPortIndex = 0; // k stands for COM(k+1)
    qint32 baudIndex = 3;    // 1200, 2400, 4800, 9600, 14400, 19200
    qint32 linkType = LINK_NONE;
    qint32 sheetIndex = 0; // k stands for the (k+1)-th sheet
    qint32 rowChoice = 0;  // 0: below the used part of the sheet; k: row k
    // The Status column among them is kept in the extension block, the others in the record.
    SColumnFields columns = kSlotDefaultColumns;
    std::array<char, kDescriptionSize> description{};
    std::array<qint32, kUserFieldCount> fieldStart{};
    std::array<qint32, kUserFieldCount> fieldEnd{};
    std::array<qint32, kUserFieldCount> fieldColumn{};
    std::array<std::array<char, kFieldNameSize>, kUserFieldCount> fieldName{};
    std::array<char, kSampleDataSize> sampleData{};
    quint8 advancedMode = 0;
    char delimiter = 0;
    // Kept in the configuration file's extension block, after the fixed records.
    SRecordSetting recording;
    SProtocol protocol;    // how its terminal's frames are read and what it is sent
    quint8 lineFormat = 0; // serial: 0 8N1, 1 8E1, 2 7E1, 3 7O1, 4 7N1, 5 7N2
    QJsonObject extension; // the block's keys for this slot that this release does not know

    bool operator==(const SConnection &) const = default;
};

/// The user field that holds the weight in advanced mode: the one the operator chose, else the
/// first defined field named "Weight", "Gross" or "Net" (in any case), else weightField.
int WeightFieldOf(const SConnection &slot);
