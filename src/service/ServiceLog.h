#pragma once

#include <QtGlobal>

/// Log lines for the journal: when standard error is a stream of journald's (JOURNAL_STREAM
/// names its device and inode, as systemd sets it for a service), each line is led by its
/// syslog priority, "<3>" for errors and critical messages, "<4>" warnings, "<6>" information,
/// "<7>" debug, so that journald keeps the priority and strips the prefix. Elsewhere, on a
/// terminal or in a file, lines stay as they are.
namespace ServiceLog {

/// True when JOURNAL_STREAM matches what standard error is now.
bool StderrIsJournal();
/// Installs the Qt message handler that leads each line with its priority, when standard error
/// is the journal's; otherwise leaves Qt's own handler. Call once, early in main.
void Install();
/// The priority prefix of type ("<4>"), when Install found the journal; else "". For lines a
/// program writes to standard error itself.
const char *Prefix(QtMsgType type);

} // namespace ServiceLog
