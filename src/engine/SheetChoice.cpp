#include "engine/SheetChoice.h"

#include <QRegularExpression>

namespace {

// More than a workbook can hold: a number beyond it is left to fail at the sheet's lookup
// instead of making names without end.
constexpr qsizetype kMaxSheets = 10000;

QString AddedSheetName(int s)
{
    return QStringLiteral("Newsheet%1").arg(s);
}

// The 0-based index in names of the sheet that sheet number s names, or -1.
qsizetype FindSheet(const QStringList &names, int s)
{
    if (const qsizetype named = names.indexOf(AddedSheetName(s)); named >= 0)
        return named;
    int plain = 0;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (!IsAddedSheetName(names[i]) && ++plain == s)
            return i;
    return -1;
}

} // namespace

bool IsAddedSheetName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^Newsheet[0-9]+$"));
    return pattern.match(name).hasMatch();
}

SSheetChoice ChooseSheets(const QStringList &names, const QList<int> &requested)
{
    SSheetChoice choice;
    // Sheets as they will stand: added ones go in front, the newest first.
    QStringList current = names;
    for (const int s : requested) {
        if (FindSheet(current, s) >= 0)
            continue;
        while (current.size() < s && current.size() < kMaxSheets) {
            const QString name = AddedSheetName(int(current.size()) + 1);
            choice.added.append(name);
            current.prepend(name);
        }
    }
    const int added = int(choice.added.size());
    for (const int s : requested) {
        const qsizetype found = FindSheet(current, s);
        // Neither rule found it: the position among the old sheets, as before any were added.
        choice.positions.append(found >= 0 ? int(found) + 1 : s + added);
    }
    return choice;
}
