#pragma once

#include <fcntl.h>

/// Keeps descriptor fd out of every program this one starts (the spreadsheet above all): a
/// client library that opens its socket without close-on-exec would leave the server's
/// connection open in a child that outlives the output.
inline void CloseOnExec(int fd)
{
    if (fd < 0)
        return;
    if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0 && !(flags & FD_CLOEXEC))
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}
