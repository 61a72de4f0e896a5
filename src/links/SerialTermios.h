#pragma once

// termios2 carries any baud rate; <asm/termbits.h> cannot share a file with <termios.h>, so only
// files that include neither may include this.
#include "links/CSerialDevice.h"

#include <asm/termbits.h>

/// Puts line into tio: raw bytes, no flow control, the line's data bits, parity, stop bits and
/// baud rate; every other setting stays.
void ApplySerialLine(struct termios2 &tio, const SSerialLine &line);
