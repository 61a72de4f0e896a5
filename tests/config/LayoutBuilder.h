#pragma once

#include "config/ConfigFile.h"

#include <QByteArray>
#include <QList>

/// Builds configuration files of any layout version straight from the format's tables, written
/// apart from the program's writer so that the two check each other.
class LayoutBuilder
{
public:
    explicit LayoutBuilder(double version)
        : m_version(version)
    {}

    /// Every record gets autoSave as its auto-save value unless autoSaves gives one per record.
    QByteArray Build(const SConfigSettings &settings, const QList<SConnection> &records,
                     qint32 autoSave, const QList<qint32> &autoSaves = {}) const;

    /// The slot as reading a file of this version gives it back: fields the layout lacks keep
    /// the defaults.
    SConnection AsRead(const SConnection &written) const;
    /// The settings after reading, starting from before.
    SConfigSettings AsRead(const SConfigSettings &before, const SConfigSettings &written) const;

private:
    double m_version;
};
