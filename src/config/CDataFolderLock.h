#pragma once

#include <QString>

/// The one program instance that uses a data folder: two collectors on one folder would pick
/// the same save names and fight over the journal. The lock is an flock on "ponderix.lock" in
/// the folder, held while this object lives and let go by the system when the process dies;
/// readers of the journal take none.
class CDataFolderLock
{
public:
    static constexpr char kFileName[] = "ponderix.lock";

    CDataFolderLock() = default;
    ~CDataFolderLock();
    CDataFolderLock(const CDataFolderLock &) = delete;
    CDataFolderLock &operator=(const CDataFolderLock &) = delete;

    /// Takes the lock of folder (ending in a separator). False, with Refusal() saying why, when
    /// another instance holds it or the lock file cannot be had.
    bool Take(const QString &folder);
    /// For the operator: who holds the folder, or why its lock cannot be had.
    QString Refusal() const { return m_refusal; }

private:
    int m_fd = -1;
    QString m_refusal;
};
