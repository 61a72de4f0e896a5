#pragma once

// The large workbook of a long collection, for measurements of loads, saves and starts that
// join a LibreOffice holding it. Other benchmarks make theirs with MakeLargeWorkbook.

#include "engine/spreadsheet/CSheetModel.h"

#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>

struct SLargeWorkbookSize
{
    int sheets = 20;
    int rows = 60000; // per sheet
    int blockRows = 100;
};

/// The two files MakeLargeWorkbook saved, and what making them took.
struct SLargeWorkbook
{
    QString xls;
    QString ods;
    double writeSeconds = 0;
    double xlsSaveSeconds = 0;
    double odsSaveSeconds = 0;
    QString error; // empty when both files were made
};

/// A headless LibreOffice this program started, on a private profile, ended by its process id
/// when this goes.
class CBenchOffice
{
public:
    /// Starts one on profile; Application() is empty with Error() when it could not be.
    explicit CBenchOffice(const QString &profile);
    ~CBenchOffice();

    CBenchOffice(const CBenchOffice &) = delete;
    CBenchOffice &operator=(const CBenchOffice &) = delete;

    const std::shared_ptr<CSheetApplication> &Application() const { return m_app; }
    const QString &Error() const { return m_error; }
    pid_t ProcessId() const { return m_pid; }

private:
    std::shared_ptr<CSheetApplication> m_app;
    QString m_error;
    pid_t m_pid = 0;
};

/// Writes size.sheets sheets of size.rows simple-mode rows (weight, units, motion, time stamp,
/// date stamp in columns C to G) into a new workbook of app, size.blockRows rows a call as the
/// row writer writes them, then saves it once as folder/large.xls and once as folder/large.ods.
/// step, when given, hears what is being done.
SLargeWorkbook MakeLargeWorkbook(CSheetApplication &app, const QString &folder,
                                 const SLargeWorkbookSize &size = {},
                                 const std::function<void(const QString &)> &step = {});

/// Runs work while watching the CPU time of process pid every few milliseconds; returns the
/// longest time in seconds in which it did not grow, which a load or save must stay under the
/// progress bound (SaveSeconds) for.
double LongestPauseWhile(pid_t pid, const std::function<void()> &work);
