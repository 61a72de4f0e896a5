/*
 * Wraps an SQLite connection and its prepared statements in two owning classes. A statement is
 * prepared on an open connection, bound, stepped and read column by column; Reset readies it for
 * another round. Connection and prepare failures leave their text and code in the CSqliteDb, while
 * a failed step shows only in the statement's own result code.
 */
#include "journal/SqliteDb.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

CSqliteDb::~CSqliteDb()
{
    Close();
}

bool CSqliteDb::Open(const QString &path, bool create, bool noFollow)
{
    Close();
    const QByteArray file = path.toUtf8();
    // Rows hold what the plant weighed: for the owner only. SQLite gives the -wal and -shm
    // files the mode of the database, so making that one first covers all three.
    if (create) {
        // O_EXCL makes this a no-op for a database that already exists, which keeps its mode. A
        // failure here goes unreported because sqlite3_open_v2 meets the same path next and gives
        // the error.
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                      (noFollow ? SQLITE_OPEN_NOFOLLOW : 0) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        m_errorCode = rc;
        // SQLite usually hands back a handle even when opening fails, so the message is read from
        // it before Close releases it.
        m_error =
            m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        Close();
        return false;
    }
    // Only primary codes are reported: SQLITE_BUSY_SNAPSHOT (517) arrives as SQLITE_BUSY (517 &
    // 0xFF = 5).
    sqlite3_extended_result_codes(m_db, 0);
    // Another handle (an output, the tool) may hold the write lock for a moment.
    sqlite3_busy_timeout(m_db, 5000);
    return true;
}

void CSqliteDb::Close()
{
    // With close_v2, a statement that outlives this call keeps the connection alive until it is
    // finalized. The error fields stay, so Open can close and still report.
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool CSqliteDb::Fail(const char *what)
{
    m_errorCode = m_db ? sqlite3_errcode(m_db) : SQLITE_MISUSE;
    m_error = QStringLiteral("%1: %2").arg(QString::fromUtf8(what),
                                           m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                                : QStringLiteral("not open"));
    return false;
}

bool CSqliteDb::Exec(const char *sql)
{
    if (!m_db)
        return Fail(sql);
    char *message = nullptr;
    // Execution stops at the first failing statement; those before it keep their effect unless a
    // transaction is rolled back.
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return true;
    m_errorCode = rc;
    m_error = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return false;
}

qint64 CSqliteDb::Scalar(const char *sql, qint64 fallback)
{
    CSqliteStmt stmt(*this, sql);
    // No row, a NULL and a failure all give fallback, so a caller can't tell them apart by the
    // value.
    if (!stmt.IsValid() || !stmt.Step() || stmt.IsNull(0))
        return fallback;
    return stmt.Int(0);
}

CSqliteStmt::CSqliteStmt(CSqliteDb &db, const char *sql)
{
    if (!db.Handle() || sqlite3_prepare_v2(db.Handle(), sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
        db.Fail(sql);
        m_stmt = nullptr;
    }
}

CSqliteStmt::~CSqliteStmt()
{
    sqlite3_finalize(m_stmt);
}

CSqliteStmt::CSqliteStmt(CSqliteStmt &&other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_rc(other.m_rc)
{}

CSqliteStmt &CSqliteStmt::operator=(CSqliteStmt &&other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_rc = other.m_rc;
    }
    return *this;
}

void CSqliteStmt::Bind(int i, qint64 v)
{
    sqlite3_bind_int64(m_stmt, i, v);
}

void CSqliteStmt::Bind(int i, const QByteArray &blob)
{
    // An empty blob is still a blob, not NULL.
    sqlite3_bind_blob(m_stmt, i, blob.isNull() ? "" : blob.constData(), int(blob.size()),
                      SQLITE_TRANSIENT);
}

void CSqliteStmt::BindText(int i, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone when this returns.
    sqlite3_bind_text(m_stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void CSqliteStmt::BindNull(int i)
{
    sqlite3_bind_null(m_stmt, i);
}

bool CSqliteStmt::Step()
{
    // Without a statement the code is SQLITE_MISUSE, so a loop ends at once and Done() stays
    // false.
    m_rc = m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE;
    return m_rc == SQLITE_ROW;
}

void CSqliteStmt::Reset()
{
    sqlite3_reset(m_stmt);
    // sqlite3_reset keeps the bound values; clearing them makes a parameter not bound again NULL
    // rather than the last row's value.
    sqlite3_clear_bindings(m_stmt);
}

qint64 CSqliteStmt::Int(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QByteArray CSqliteStmt::Blob(int column) const
{
    const void *data = sqlite3_column_blob(m_stmt, column);
    // The size is asked after the pointer, as fetching may convert the value. NULL and a
    // zero-length blob both come back empty; IsNull tells them apart.
    const int n = sqlite3_column_bytes(m_stmt, column);
    return data ? QByteArray(static_cast<const char *>(data), n) : QByteArray("");
}

QString CSqliteStmt::Text(int column) const
{
    const auto *data = sqlite3_column_text(m_stmt, column);
    return QString::fromUtf8(reinterpret_cast<const char *>(data),
                             sqlite3_column_bytes(m_stmt, column));
}

bool CSqliteStmt::IsNull(int column) const
{
    // Ask this before Blob, Text or Int: after a conversion the column's type is undefined.
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}
