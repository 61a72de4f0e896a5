#pragma once

#include "engine/DataString.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <deque>
#include <mutex>

/// The unwritten-rows file: keeps every data string whose row could not be written, so that none is
/// lost when the spreadsheet is gone or stops answering: one CSV file per run in the data folder,
/// written only once there is something to keep. Each record reaches the file whole or not at all;
/// one that the file does not take waits in memory, in order, until Retry or a later Append gets it
/// in. The file is never opened through a symbolic link. Safe to use from several threads: the
/// spreadsheet thread keeps rows while the engine's keeps what its links threw away.
class CUnwrittenRows
{
public:
    /// Rows waiting in memory at which the run has to stop.
    static constexpr int kMaxPending = 100000;

    CUnwrittenRows() = default;
    ~CUnwrittenRows();
    CUnwrittenRows(const CUnwrittenRows &) = delete;
    CUnwrittenRows &operator=(const CUnwrittenRows &) = delete;

    /// Rows of the run that started at runStart go to folder + FileName(runStart).
    void Begin(const QString &folder, const QDateTime &runStart);
    /// Appends one row; false when it could not be written now and waits in memory (or, before
    /// Begin, when there is no file to keep it in). The slot, from 1, is the last column (empty
    /// when 0, not known).
    bool Append(int connectionNumber, const QByteArray &description, const SStamps &stamps,
                QByteArrayView dataString, const QList<QByteArray> &values, int slot = 0);
    /// Appends the record of bytes a link threw away (because no line feed came, unless why
    /// says otherwise): how many, and the first of them as received.
    bool AppendDiscard(int connectionNumber, const QByteArray &description, const SStamps &stamps,
                       qint64 count, QByteArrayView firstBytes,
                       const QString &why = QStringLiteral("without a line feed"), int slot = 0);
    /// Writes what waits in memory, oldest first, until the file refuses one; returns how many
    /// were written.
    int Retry();
    /// Tries what waits once more and closes the file; returns how many rows are still not in
    /// it (their number and the reason are then in Notice()).
    int End();

    /// The path rows go to (the file exists only once a row was kept).
    QString Path() const;
    /// Records written to the file.
    int Count() const;
    /// Records waiting in memory for the file to take them.
    int PendingCount() const;
    /// True once kMaxPending records wait: the run must stop, for StopReason().
    bool StopNeeded() const { return PendingCount() >= kMaxPending; }
    QString StopReason() const;
    /// A message for the operator, handed out once: the first time the file refused a record
    /// (with the path and the reason), or at End when records could not be written.
    QString TakeNotice();

    static QString FileName(const QDateTime &runStart);
    /// A data string with its control bytes escaped (\r, \n, \t, \\ and \xNN), for reading.
    static QString Escaped(QByteArrayView bytes);
    /// A field that a spreadsheet's import would take for a formula (one that is not a plain
    /// number and begins with =, +, -, @, a tab or a carriage return) gets a leading
    /// apostrophe; one that begins with an apostrophe gets a second, so the change is reversible.
    static QString Neutralized(const QString &field);

private:
    bool Keep(QByteArray record);
    /// Writes one record whole, or cuts the file back to where it began; false with m_reason.
    bool WriteWhole(const QByteArray &record);
    void Refused();

    mutable std::recursive_mutex m_mutex; // public calls lock; some call others
    QString m_path;
    int m_fd = -1;
    int m_count = 0;
    std::deque<QByteArray> m_pending;
    QString m_reason; // why the file refused the last record
    QString m_notice;
    bool m_told = false;
};
