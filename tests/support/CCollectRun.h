#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class CSqliteDb;
class CSqliteStmt;

/// One row of a collector's journal, told by a terminal that puts its send time into each line.
struct SRowWait
{
    qint64 sentMs = 0;    // the time in the line
    qint64 arrivalMs = 0; // when the collector took it from its link
    qint64 Wait() const { return arrivalMs - sentMs; }
};

/// The longest wait of the rows sent from fromMs (included) to toMs (excluded), or -1 when none
/// was sent then.
qint64 WorstWait(const std::vector<SRowWait> &rows, qint64 fromMs, qint64 toMs);

/// ponderix-collect run on loopback TCP terminals, with a data folder, installation settings
/// (headless, a private profile, the journal on) and a configuration of its own in folder.
/// Ending it ends every process left on its profile, so nothing the run started outlives it.
class CCollectRun
{
public:
    struct SSetup
    {
        std::vector<quint16> ports; // one TCP slot on 127.0.0.1 each
        QString workbook;           // loaded at the start; empty: a new workbook
        int autoSaveMinutes = 0;
        int saveSeconds = 600; // so that a long save is waited for, not taken for a lost office
        int firstSheet = 1;
        bool sheetEach = false; // slot k writes to sheet firstSheet + k, else all to firstSheet
        std::vector<std::pair<QString, QString>> environment; // set for the program, besides
        QByteArray settings; // more installation settings, after the fixture's own
        std::vector<QByteArray> descriptions; // of the slots, in Windows-1252; none if missing
    };

    explicit CCollectRun(const QString &folder);
    ~CCollectRun();
    CCollectRun(const CCollectRun &) = delete;
    CCollectRun &operator=(const CCollectRun &) = delete;

    /// Writes the files and starts the program; false when it could not start.
    bool Start(const SSetup &setup);
    /// Reads what it printed until done() holds; false when limit passed first or it ended.
    bool Until(const std::function<bool()> &done, std::chrono::milliseconds limit);
    /// Reads what it printed for that long.
    void Pause(std::chrono::milliseconds span)
    {
        Until([] { return false; }, span);
    }
    /// Until its standard output holds text count times.
    bool WaitForOutput(const QByteArray &text, int count, std::chrono::milliseconds limit);
    QByteArray Output() const { return m_output; }
    qint64 ProcessId() const { return m_process.processId(); }
    /// The LibreOffice running on its profile, or 0.
    qint64 Office() const;
    /// Sends signal to the LibreOffice on its profile; its process id, or 0 when none runs.
    qint64 SignalOffice(int signal) const;
    QString Profile() const { return m_folder + QStringLiteral("/profile"); }
    QString DataFolder() const { return m_folder + QStringLiteral("/data"); }

    /// Every row of its journal so far.
    std::vector<SRowWait> Waits();
    /// The ends of the workbook's saves so far, in ms since the epoch.
    std::vector<qint64> SaveTimes();
    /// True once a row that arrived after ms has been written into the spreadsheet.
    bool WrittenAfter(qint64 ms);

    /// SIGTERM, then waits for its end (its last save included); whatever is left on its
    /// profile is killed. False when it had to be killed itself.
    bool Stop(std::chrono::milliseconds limit);

private:
    /// Calls each for every row sql gives from the journal; false when there is no journal.
    bool EachRow(const char *sql, const std::function<void(const CSqliteStmt &)> &each);

    QString m_folder;
    QProcess m_process;
    QByteArray m_output;
    std::unique_ptr<CSqliteDb> m_journal;
};
