#pragma once

#include "config/CConnectionList.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

/// The settings a configuration file carries besides the slots. The flags keep the byte the file
/// held, so that a file read and written again keeps it.
struct SConfigSettings
{
    quint8 keepAlive = 1;    // on until a configuration says otherwise
    QByteArray workbookFile; // the workbook file box, 8-bit text
    quint8 specifyFileToLoad = 0;
    quint8 printBufferMode = 0;

    bool operator==(const SConfigSettings &) const = default;
};

inline constexpr double kConfigVersion = 2.53;
inline constexpr int kConfigHeaderSize = 275;
inline constexpr int kConfigRecordSize = 900;
inline constexpr int kConfigMinimumFileSize = 100;
inline constexpr int kWorkbookFileSize = 260;
/// A configuration holds at most 100 slots; a file announcing far more is not a configuration.
inline constexpr qint32 kConfigMaxRecords = 10000;

/// A configuration file read from bytes: its slots and settings, or why it was refused.
struct SConfigParseResult
{
    enum class Status { Read, CannotOpen, Rejected };
    Status status = Status::Read;
    QString why; // for refused files: a short English reason
    double version = 0;
    QString warning; // for files read: what the operator should be told, e.g. a damaged block

    bool ok() const { return status == Status::Read; }
};

/// Parses the bytes of a configuration file of any version from 1 to 10. On success list and
/// settings hold what the file says (settings absent from an older layout keep their values);
/// a refused file leaves both exactly as they were.
SConfigParseResult ParseConfigBytes(QByteArrayView bytes, CConnectionList &list,
                                    SConfigSettings &settings);

/// Reads and parses a configuration file; CannotOpen when it cannot be opened.
SConfigParseResult LoadConfigFile(const QString &path, CConnectionList &list,
                                  SConfigSettings &settings);

/// The bytes of the current layout (version 2.53) for list and settings, followed by the
/// extension block when the list needs one.
QByteArray ConfigFileBytes(const CConnectionList &list, const SConfigSettings &settings);

/// Record size in bytes of a given layout version.
int ConfigRecordSize(double version);
/// Header size in bytes of a given layout version.
int ConfigHeaderSize(double version);
