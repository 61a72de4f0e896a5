#pragma once

#include "links/CSerialDevice.h"

#include <QtGlobal>

// What a tty's settings are, read with the interface that carries any baud rate.
struct STtyProbe
{
    quint32 baudRate = 0;
    bool raw = false; // no canonical input, echo, signals or output processing
    bool flowControl = false;
    int dataBits = 0;
    bool parity = false;
    bool odd = false;
    bool twoStop = false;
};

STtyProbe ProbeTty(int fd);
/// The settings the link applies for line, read the same way. A pty keeps only some of them (it
/// forces 8 data bits without parity), so the full set is read from what the link would apply.
STtyProbe ProbeApplied(const SSerialLine &line);
