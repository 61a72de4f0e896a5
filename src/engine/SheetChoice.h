#pragma once

#include <QList>
#include <QString>
#include <QStringList>

/// Which sheet each connection of a run writes to, and which sheets must be added first.
struct SSheetChoice
{
    /// Names of the sheets to add, in the order they are added; each goes in front of all others.
    QStringList added;
    /// Per requested sheet number, the 1-based position of its sheet once the sheets are added.
    QList<int> positions;

    bool operator==(const SSheetChoice &) const = default;
};

/// Chooses the sheets for connections asking for sheet numbers `requested` (1-based, in
/// connection order) in a workbook whose sheets are named `names`, in order. A connection
/// asking for sheet s takes the sheet named "Newsheet" followed by s when there is one, else the
/// s-th of the sheets not named "Newsheet" followed by a number; only when neither exists are
/// sheets added until there are s of them, each named "Newsheet" followed by the count then
/// reached, and the connection takes the s-th of the old sheets or the added Newsheet s. On a
/// workbook without such names this is the position rule of the first run, and a later run into
/// the workbook finds every connection's sheet again by its name.
SSheetChoice ChooseSheets(const QStringList &names, const QList<int> &requested);

/// "Newsheet" followed by a decimal number: a sheet a run added.
bool IsAddedSheetName(const QString &name);
