#pragma once

#include <QString>

#include <chrono>

/// One run of ponderix-collect on paced loopback terminals that goes through the stalls of the
/// spreadsheet in turn: the start with a workbook, LibreOffice stopped (SIGSTOP) for 10 s and
/// resumed, LibreOffice killed and brought back, and an auto-save (a minute after the start at
/// the earliest). Each figure is the longest a line waited unread among the lines sent during
/// its part of the run, in ms; -1 when that part was not gone through.
struct SStallFigures
{
    qint64 firstLine = -1;  // the first line sent, from the collector's start to its arrival
    qint64 afterFirst = -1; // the rest of the start, from the first arrival on
    qint64 start = -1;
    qint64 frozen = -1;
    qint64 killed = -1;
    qint64 killToNewRow = -1; // from the kill to the first row written into the new LibreOffice
    qint64 autoSave = -1;
    QString failure; // what kept the run from going through; empty when it did
    QString output;  // what the collector printed
    QString note;    // what the figures should be read with, such as a save inside another part
};

struct SStallPlan
{
    QString folder;   // for the run's files, made when missing
    QString workbook; // copied into folder, and the copy loaded at the start
    int perSecond = 200;
    int terminals = 4;
    int firstSheet = 1;
    bool sheetEach = false;            // terminal k writes to sheet firstSheet + k
    std::chrono::seconds patience{90}; // for each step the collector takes (start, recovery, save)
};

SStallFigures RunStallTimeline(const SStallPlan &plan);
