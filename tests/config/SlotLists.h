#pragma once

#include "config/CConnectionList.h"

#include <QList>

// A slot list from records and back, for tests that compare what a file holds.

inline CConnectionList ListOf(const QList<SConnection> &records)
{
    CConnectionList list;
    for (const SConnection &s : records) {
        list.Append();
        list.Current() = s;
    }
    return list;
}

inline QList<SConnection> SlotsOf(const CConnectionList &list)
{
    QList<SConnection> result;
    for (int i = 0; i < list.GetCount(); ++i)
        result.append(list.At(i));
    return result;
}
