#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

/// One SQLite handle, owned by one thread from open to close.
class CSqliteDb
{
public:
    CSqliteDb() = default;
    ~CSqliteDb();
    CSqliteDb(const CSqliteDb &) = delete;
    CSqliteDb &operator=(const CSqliteDb &) = delete;

    /// Opens (and with create, makes) the database at path; false with Error() on failure. With
    /// noFollow, a symbolic link at path is refused.
    bool Open(const QString &path, bool create, bool noFollow = false);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    /// Runs statements without results; false with Error() on failure.
    bool Exec(const char *sql);
    /// The integer in the first column of the first row, or fallback.
    qint64 Scalar(const char *sql, qint64 fallback = -1);

    /// The last failure's text and SQLite result code.
    QString Error() const { return m_error; }
    int ErrorCode() const { return m_errorCode; }
    sqlite3 *Handle() const { return m_db; }
    /// Records the handle's current error; returns false for convenience.
    bool Fail(const char *what);
    void SetError(const QString &text, int code)
    {
        m_error = text;
        m_errorCode = code;
    }

private:
    sqlite3 *m_db = nullptr;
    QString m_error;
    int m_errorCode = 0;
};

/// A prepared statement; parameters bound from 1, columns read from 0.
class CSqliteStmt
{
public:
    CSqliteStmt() = default;
    CSqliteStmt(CSqliteDb &db, const char *sql);
    ~CSqliteStmt();
    CSqliteStmt(const CSqliteStmt &) = delete;
    CSqliteStmt &operator=(const CSqliteStmt &) = delete;
    CSqliteStmt(CSqliteStmt &&other) noexcept;
    CSqliteStmt &operator=(CSqliteStmt &&other) noexcept;

    bool IsValid() const { return m_stmt != nullptr; }
    void Bind(int i, qint64 v);
    void Bind(int i, const QByteArray &blob);
    void BindText(int i, const QString &text);
    void BindNull(int i);
    /// True while there is a row; check Done() afterwards to tell the end from a failure.
    bool Step();
    bool Done() const { return m_rc == 101; } // SQLITE_DONE
    int ResultCode() const { return m_rc; }
    void Reset();

    qint64 Int(int column) const;
    QByteArray Blob(int column) const;
    QString Text(int column) const;
    bool IsNull(int column) const;

private:
    sqlite3_stmt *m_stmt = nullptr;
    int m_rc = 0;
};
