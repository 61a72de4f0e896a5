#pragma once

#include "DataString.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

/// Keeps every data string whose row could not be written, so that none is lost when the
/// spreadsheet is gone or stops answering: one CSV file per run in the data folder, written
/// only once there is something to keep and flushed after every row. The file is never opened
/// through a symbolic link.
class CUnwrittenRows
{
public:
    /// Rows of the run that started at runStart go to folder + FileName(runStart).
    void Begin(const QString &folder, const QDateTime &runStart);
    /// Appends one row; false when the file cannot be written.
    bool Append(int connectionNumber, const QByteArray &description, const SStamps &stamps,
                QByteArrayView dataString, const QList<QByteArray> &values);
    void End();

    /// The path rows go to (the file exists only once a row was kept).
    QString Path() const { return m_path; }
    int Count() const { return m_count; }

    static QString FileName(const QDateTime &runStart);
    /// A data string with its control bytes escaped (\r, \n, \t, \\ and \xNN), for reading.
    static QString Escaped(QByteArrayView bytes);
    /// A field that a spreadsheet's import would take for a formula (one that is not a plain
    /// number and begins with =, +, -, @, a tab or a carriage return) gets a leading
    /// apostrophe; one that begins with an apostrophe gets a second, so the change is reversible.
    static QString Neutralized(const QString &field);

private:
    QString m_path;
    QFile m_file;
    int m_count = 0;
};
