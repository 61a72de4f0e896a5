#include "TermiosProbe.h"

// Kept apart from the test: <asm/termbits.h> cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

STtyProbe ProbeTty(int fd)
{
    struct termios2 tio = {};
    STtyProbe probe;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return probe;
    probe.baudRate = tio.c_ospeed;
    probe.raw = !(tio.c_lflag & (ICANON | ECHO | ISIG)) && !(tio.c_oflag & OPOST) &&
                !(tio.c_iflag & (ICRNL | INLCR | IGNCR));
    probe.flowControl = (tio.c_cflag & CRTSCTS) || (tio.c_iflag & (IXON | IXOFF));
    return probe;
}
