#pragma once

#include <QtGlobal>

// What a tty's settings are, read with the interface that carries any baud rate.
struct STtyProbe
{
    quint32 baudRate = 0;
    bool raw = false; // no canonical input, echo, signals or output processing
    bool flowControl = false;
};

STtyProbe ProbeTty(int fd);
