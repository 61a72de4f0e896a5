#pragma once

#include "engine/RowRecord.h"

#include <QDateTime>

#include <sys/resource.h>

// What the journal benchmarks share, so that their figures compare.

/// CPU seconds, user and system, of RUSAGE_SELF or RUSAGE_THREAD.
inline double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// Row sequence of a load of 100 connections on 20 sheets, placed as it would be.
inline SRowRecord MakeRow(quint64 sequence, const QDateTime &arrival)
{
    SRowRecord r;
    r.sequence = sequence;
    r.connection = int(sequence % 100);
    r.description = "Scale " + QByteArray::number(r.connection + 1);
    r.received = "\x02  " + QByteArray::number(sequence % 10000) + ".50 kg G\r\n";
    r.cleaned = r.received.mid(1);
    r.arrival = arrival;
    r.stamps = {arrival.toString(QStringLiteral("HH:mm:ss MM/dd/yyyy")).toLatin1(),
                arrival.toString(QStringLiteral("MM/dd/yyyy HH:mm:ss")).toLatin1()};
    r.values = {"  " + QByteArray::number(sequence % 10000) + ".50 ", "kg", "G"};
    r.cells = {{1, r.stamps.time}, {3, r.values[0]}, {4, "kg"}, {5, "G"}};
    r.sheetNumber = 1 + r.connection / 5;
    r.sheetName = QStringLiteral("Sheet%1").arg(r.sheetNumber);
    r.row = int(sequence / 100) + 1;
    return r;
}
