#include "TermiosProbe.h"

// Kept apart from the test: <asm/termbits.h> cannot share a file with <termios.h>.
#include "links/SerialTermios.h"

#include <sys/ioctl.h>

namespace {

STtyProbe Probe(const struct termios2 &tio)
{
    STtyProbe probe;
    probe.baudRate = tio.c_ospeed;
    probe.raw = !(tio.c_lflag & (ICANON | ECHO | ISIG)) && !(tio.c_oflag & OPOST) &&
                !(tio.c_iflag & (ICRNL | INLCR | IGNCR));
    probe.flowControl = (tio.c_cflag & CRTSCTS) || (tio.c_iflag & (IXON | IXOFF));
    probe.dataBits = (tio.c_cflag & CSIZE) == CS7 ? 7 : (tio.c_cflag & CSIZE) == CS8 ? 8 : 0;
    probe.parity = tio.c_cflag & PARENB;
    probe.odd = tio.c_cflag & PARODD;
    probe.twoStop = tio.c_cflag & CSTOPB;
    return probe;
}

} // namespace

STtyProbe ProbeTty(int fd)
{
    struct termios2 tio = {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return STtyProbe();
    return Probe(tio);
}

STtyProbe ProbeApplied(const SSerialLine &line)
{
    // Everything set to start with, so a setting the link forgets to clear shows.
    struct termios2 tio = {};
    tio.c_iflag = tio.c_oflag = tio.c_lflag = ~0u;
    tio.c_cflag = ~0u;
    ApplySerialLine(tio, line);
    return Probe(tio);
}
