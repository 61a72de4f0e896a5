#pragma once

#include <QString>

/// Room kept on the data folder's disk for the writes that must not fail when it fills up: the
/// journal, the unwritten-rows file and the run's last save. A ballast file whose blocks are
/// really taken is made at start; the first of those writers that finds the disk full gives it
/// back, and the next start makes it again when there is room. One a process, safe from any
/// thread.
namespace DiskReserve {

inline constexpr char kFileName[] = "Journal.reserve";

/// Makes the reserve at path with megabytes taken, or keeps the one there when it is as large;
/// 0 removes it. False when there is none now, which the log says (no room, a planted file).
bool Make(const QString &path, qint64 megabytes);
/// Gives the reserve's room back to the disk; true when there was one to give. Said once in the
/// log, with who needed it (writer names the file that could not be written).
bool Release(const QString &writer);
/// Releases the reserve when folder is on its disk and that disk has less room left than the
/// reserve held (or than a few megabytes): what a save needs before it is tried.
bool ReleaseIfLow(const QString &folder, const QString &writer);
/// Whether a reserve is held now.
bool Held();

} // namespace DiskReserve
