/*
 * Turns rows and discarded bytes into CSV lines and appends them to one file per run, holding in
 * memory what the disk refuses. Append and AppendDiscard build a line and pass it to Keep, which
 * writes the waiting lines before the new one. Begin must come first, since without a path a row
 * is turned away and not queued; the file is opened only by the first write, so a run without such
 * rows creates none. Methods call one another with m_mutex held, so the same thread must be able
 * to lock it again.
 */
#include "engine/CUnwrittenRows.h"

#include "config/DataFolder.h"
#include "config/DiskReserve.h"
#include "config/Windows1252.h"

#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Neutralizes first, then doubles the quotes: =A1 is written as "'=A1", and 5" as "5""".
QByteArray CsvField(const QString &text)
{
    QString quoted = CUnwrittenRows::Neutralized(text);
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

// Empty when the slot is not known, so that no reader takes 0 for a slot.
QByteArray SlotField(int slot)
{
    return slot > 0 ? QByteArray::number(slot) : QByteArray();
}

} // namespace

QString CUnwrittenRows::FileName(const QDateTime &runStart)
{
    return QStringLiteral("Unwritten") + runStart.toString(QStringLiteral("yyMMddHHmmss")) +
           QStringLiteral(".csv");
}

QString CUnwrittenRows::Escaped(QByteArrayView bytes)
{
    QString text;
    for (char c : bytes) {
        // Plain char may be signed: 0xE9 would then be negative, fall below 0x20 and be escaped as
        // a control character.
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '\r':
            text += QLatin1String("\\r");
            break;
        case '\n':
            text += QLatin1String("\\n");
            break;
        case '\t':
            text += QLatin1String("\\t");
            break;
        // Doubled so that a backslash followed by r in the data stays distinct from an escaped
        // carriage return.
        case '\\':
            text += QLatin1String("\\\\");
            break;
        default:
            // Two hex digits: the byte 2 becomes \x02, and 0x7F becomes \x7f.
            if (b < 0x20 || b == 0x7F)
                text += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
            else
                text += FromWindows1252(QByteArrayView(&c, 1));
        }
    }
    return text;
}

CUnwrittenRows::~CUnwrittenRows()
{
    if (m_fd >= 0)
        close(m_fd);
}

// Keeps a spreadsheet from reading a field as a formula by putting an apostrophe before it. Signed
// numbers are let through: -12.5 stays, -A1 becomes '-A1. A field that already starts with an
// apostrophe gets a second one, so removing one restores either kind.
QString CUnwrittenRows::Neutralized(const QString &field)
{
    static const QRegularExpression number(
        QStringLiteral(R"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$)"));
    if (field.startsWith(QLatin1Char('\'')))
        return QLatin1Char('\'') + field;
    if (field.isEmpty() || !QStringView(u"=+-@\t\r").contains(field.front()))
        return field;
    return number.match(field).hasMatch() ? field : QLatin1Char('\'') + field;
}

void CUnwrittenRows::Begin(const QString &folder, const QDateTime &runStart)
{
    const std::lock_guard lock(m_mutex);
    // Must come before the path changes: records still waiting get one more try at their own file,
    // and closing it makes the next write open the new one.
    End();
    m_path = folder + FileName(runStart);
    m_count = 0;
    m_pending.clear();
    m_reason.clear();
    m_notice.clear();
    m_told = false;
}

bool CUnwrittenRows::Append(int connectionNumber, const QByteArray &description,
                            const SStamps &stamps, QByteArrayView dataString,
                            const QList<QByteArray> &values, int slot)
{
    const std::lock_guard lock(m_mutex);
    if (m_path.isEmpty())
        return false;
    QByteArray line = QByteArray::number(connectionNumber);
    for (const QString &field : {FromWindows1252(description), QString::fromLatin1(stamps.time),
                                 QString::fromLatin1(stamps.date), Escaped(dataString)})
        line += ',' + CsvField(field);
    // Each value takes a field of its own, so the slot is found from the end of the line: with two
    // values it is the eighth field, with none the sixth.
    for (const QByteArray &value : values)
        line += ',' + CsvField(Escaped(value));
    line += ',' + SlotField(slot) + '\n';
    return Keep(std::move(line));
}

bool CUnwrittenRows::AppendDiscard(int connectionNumber, const QByteArray &description,
                                   const SStamps &stamps, qint64 count, QByteArrayView firstBytes,
                                   const QString &why, int slot)
{
    const std::lock_guard lock(m_mutex);
    if (m_path.isEmpty())
        return false;
    QByteArray line = QByteArray::number(connectionNumber);
    for (const QString &field : {FromWindows1252(description), QString::fromLatin1(stamps.time),
                                 QString::fromLatin1(stamps.date), Escaped(firstBytes),
                                 QStringLiteral("discarded %1 bytes %2").arg(count).arg(why)})
        line += ',' + CsvField(field);
    line += ',' + SlotField(slot) + '\n';
    return Keep(std::move(line));
}

// False means that the record waits in memory, not that it is lost; a caller that appended it
// again would double it.
bool CUnwrittenRows::Keep(QByteArray record)
{
    // Order is kept: nothing overtakes a record that waits.
    Retry();
    if (m_pending.empty() && WriteWhole(record)) {
        ++m_count;
        return true;
    }
    m_pending.push_back(std::move(record));
    Refused();
    return false;
}

// Stops at the first refusal, and a record leaves the queue only once it is written whole.
int CUnwrittenRows::Retry()
{
    const std::lock_guard lock(m_mutex);
    int written = 0;
    while (!m_pending.empty() && WriteWhole(m_pending.front())) {
        m_pending.pop_front();
        ++m_count;
        ++written;
    }
    return written;
}

bool CUnwrittenRows::WriteWhole(const QByteArray &record)
{
    if (m_path.isEmpty())
        return false;
    if (m_fd < 0) {
        // A link or file planted under the file's name must not make this write somewhere else.
        m_fd = OpenDataFile(m_path, O_WRONLY | O_APPEND | O_CREAT, m_reason);
        if (m_fd < 0)
            return false;
    }
    // The old end of the file serves twice: 0 means that the header is due, and on failure the
    // file is cut back to it. The header goes out together with the first record, so both are
    // taken back together.
    const off_t start = lseek(m_fd, 0, SEEK_END);
    QByteArray bytes;
    if (start == 0)
        bytes = "\"connection\",\"description\",\"time stamp\",\"date stamp\","
                "\"data string\",\"values\",\"slot\"\n";
    bytes += record;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Tries again only as long as Release reports success; otherwise the full disk is handled
        // as a refusal.
        if (n < 0 && errno == ENOSPC && DiskReserve::Release(m_path))
            continue;
        // A write that returns 0 sets no errno, so EIO stands in. The reason is taken before
        // ftruncate can change errno.
        m_reason = QString::fromLocal8Bit(strerror(n < 0 ? errno : EIO));
        // Half a record would read as a row of its own: the file ends where this one began.
        if (start >= 0 && ftruncate(m_fd, start) != 0)
            m_reason += QStringLiteral("; the file could not be cut back to a whole record");
        return false;
    }
    return true;
}

void CUnwrittenRows::Refused()
{
    // One notice per run, however many records are refused; Begin allows the next.
    if (m_told)
        return;
    m_told = true;
    m_notice = QStringLiteral("Rows cannot be written to %1: %2. They wait in memory and are "
                              "tried again every second.")
                   .arg(m_path, m_reason);
}

QString CUnwrittenRows::Path() const
{
    const std::lock_guard lock(m_mutex);
    return m_path;
}

int CUnwrittenRows::Count() const
{
    const std::lock_guard lock(m_mutex);
    return m_count;
}

int CUnwrittenRows::PendingCount() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_pending.size());
}

QString CUnwrittenRows::StopReason() const
{
    const std::lock_guard lock(m_mutex);
    return QStringLiteral("%1 rows wait in memory because %2 cannot be written: %3")
        .arg(PendingCount())
        .arg(m_path, m_reason);
}

QString CUnwrittenRows::TakeNotice()
{
    const std::lock_guard lock(m_mutex);
    // Taking the notice clears it, so it is told once.
    return std::exchange(m_notice, QString());
}

int CUnwrittenRows::End()
{
    const std::lock_guard lock(m_mutex);
    Retry();
    const int left = PendingCount();
    if (left > 0)
        m_notice = QStringLiteral("%1 rows could not be written to %2: %3")
                       .arg(left)
                       .arg(m_path, m_reason);
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    // The path and the waiting records are kept, so Path still answers and a later Retry opens the
    // file again.
    return left;
}
