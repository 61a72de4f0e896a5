/*
 * Runs the collector program as a child process on a folder of its own and reads back what it
 * printed and journalled. Start writes the settings and the configuration, then launches it. The
 * waiting calls go through Until, which gathers the output into one buffer, and the journal
 * queries go through EachRow, which keeps one connection open. Stop ends the program, closes that
 * connection and kills the office processes left on the profile; the destructor calls it too.
 */
#include "CCollectRun.h"

#include "OfficeProcess.h"
#include "config/CConnectionList.h"
#include "config/ConfigFile.h"
#include "journal/SqliteDb.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <csignal>

namespace {

constexpr quint32 kLoopback = 0x7F000001;

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

// The range is half open, so windows that touch count no row twice: with rows sent at 100 and 200
// that waited 30 and 10 ms, 100 to 200 gives 30 and 200 to 300 gives 10.
qint64 WorstWait(const std::vector<SRowWait> &rows, qint64 fromMs, qint64 toMs)
{
    qint64 worst = -1;
    for (const SRowWait &row : rows)
        if (row.sentMs >= fromMs && row.sentMs < toMs)
            worst = std::max(worst, row.Wait());
    return worst;
}

CCollectRun::CCollectRun(const QString &folder)
    : m_folder(folder)
{}

CCollectRun::~CCollectRun()
{
    Stop(std::chrono::seconds(60));
}

bool CCollectRun::Start(const SSetup &setup)
{
    if (!QDir().mkpath(DataFolder()))
        return false;
    const QString settings = m_folder + QStringLiteral("/ponderix.conf");
    // The caller's settings come after this text, so lines without a section header of their own
    // stand under [Journal].
    if (!WriteFile(settings, QStringLiteral("[Spreadsheet]\nHeadless=true\nProfile=%1\n"
                                            "SaveSeconds=%2\n[Journal]\nEnabled=true\n")
                                     .arg(Profile())
                                     .arg(setup.saveSeconds)
                                     .toUtf8() +
                                 setup.settings))
        return false;
    CConnectionList list;
    for (size_t k = 0; k < setup.ports.size(); ++k) {
        list.Append();
        list.SetLinkType(LINK_TCP);
        list.SetIpAddress(kLoopback);
        list.SetTcpPort(setup.ports[k]);
        // firstSheet counts from 1, the index from 0: with firstSheet 2 and sheetEach, slots 0 and
        // 1 get the indexes 1 and 2.
        list.SetSheetIndex(setup.firstSheet - 1 + (setup.sheetEach ? int(k) : 0));
        if (k < setup.descriptions.size())
            list.SetDescription(setup.descriptions[k]);
    }
    list.SetAutoSaveChoice(setup.autoSaveMinutes);
    SConfigSettings config;
    if (!setup.workbook.isEmpty()) {
        config.specifyFileToLoad = 1;
        config.workbookFile = QFile::encodeName(setup.workbook);
    }
    const QString configPath = m_folder + QStringLiteral("/stalls.bin");
    if (!WriteFile(configPath, ConfigFileBytes(list, config)))
        return false;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PONDERIX_DATA_DIR"), DataFolder());
    environment.insert(QStringLiteral("PONDERIX_SETTINGS"), settings);
    // Inserted last, so a setup can also replace the two paths set above.
    for (const auto &[name, value] : setup.environment)
        environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral(PONDERIX_COLLECT), {configPath});
    return m_process.waitForStarted();
}

// Output is read before done() is asked, and the program's state is looked at last, so text
// printed just before its end still counts. done() is asked at least once, even with a limit of 0.
bool CCollectRun::Until(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    for (;;) {
        m_output += m_process.readAll();
        if (done())
            return true;
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(10);
    }
}

bool CCollectRun::WaitForOutput(const QByteArray &text, int count, std::chrono::milliseconds limit)
{
    return Until([&] { return m_output.count(text) >= count; }, limit);
}

qint64 CCollectRun::Office() const
{
    return OfficeOnProfile(Profile());
}

qint64 CCollectRun::SignalOffice(int signal) const
{
    // A pid of 0 would make kill signal the caller's own process group, hence the test before it.
    const qint64 pid = Office();
    return pid > 0 && ::kill(pid_t(pid), signal) == 0 ? pid : 0;
}

bool CCollectRun::EachRow(const char *sql, const std::function<void(const CSqliteStmt &)> &each)
{
    // Opened at the first query and then kept; after a failed open m_journal stays null, so the
    // next call tries again.
    if (!m_journal) {
        auto db = std::make_unique<CSqliteDb>();
        if (!db->Open(DataFolder() + QStringLiteral("/Journal.sqlite"), false))
            return false;
        m_journal = std::move(db);
    }
    CSqliteStmt stmt(*m_journal, sql);
    while (stmt.Step())
        each(stmt);
    return true;
}

std::vector<SRowWait> CCollectRun::Waits()
{
    std::vector<SRowWait> rows;
    // The first word of the line is the send time: "1700000000000 kg" gives 1700000000000. Text
    // that does not begin with a number gives 0.
    EachRow("SELECT arrival_ms, received FROM rows ORDER BY id", [&](const CSqliteStmt &row) {
        rows.push_back({row.Blob(1).split(' ').first().toLongLong(), row.Int(0)});
    });
    return rows;
}

std::vector<qint64> CCollectRun::SaveTimes()
{
    std::vector<qint64> times;
    EachRow("SELECT saved_ms FROM saves ORDER BY id",
            [&](const CSqliteStmt &row) { times.push_back(row.Int(0)); });
    return times;
}

bool CCollectRun::WrittenAfter(qint64 ms)
{
    // Arrival times are whole milliseconds, so the bound can be written into the query.
    bool found = false;
    const QByteArray sql = "SELECT 1 FROM rows WHERE arrival_ms > " + QByteArray::number(ms) +
                           " AND outcome = 1 LIMIT 1";
    EachRow(sql.constData(), [&](const CSqliteStmt &) { found = true; });
    return found;
}

bool CCollectRun::Stop(std::chrono::milliseconds limit)
{
    bool ended = true;
    // A program that never started or has already ended counts as ended, so Stop can be called
    // again.
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(int(limit.count()))) {
            m_process.kill();
            m_process.waitForFinished();
            ended = false;
        }
        m_output += m_process.readAll();
    }
    m_journal.reset();
    // This comes after the program's end, because its last save still needs the office.
    for (const qint64 pid : OfficesOnProfile(Profile())) {
        ::kill(pid_t(pid), SIGCONT);
        ::kill(pid_t(pid), SIGKILL);
    }
    return ended;
}
