#pragma once

#include <QString>

#include <optional>
#include <utility>

/// How a call outside the spreadsheet layer ended: a value, or the error text saying why not.
/// The spreadsheet layer has its own SSheetResult, which also tells the kind of failure.
template <typename T> class Result
{
public:
    Result(T value)
        : m_value(std::move(value))
    {}
    static Result Failure(QString error)
    {
        Result result;
        result.m_error = std::move(error);
        return result;
    }

    bool Ok() const { return m_value.has_value(); }
    explicit operator bool() const { return Ok(); }
    /// Only when Ok().
    const T &Value() const & { return *m_value; }
    T &&Value() && { return std::move(*m_value); }
    /// Empty when Ok().
    const QString &Error() const { return m_error; }

private:
    Result() = default;

    std::optional<T> m_value;
    QString m_error;
};

/// How a call that gives no value ended: fine, or the error text saying why not.
template <> class Result<void>
{
public:
    Result() = default;
    static Result Failure(QString error)
    {
        Result result;
        result.m_failed = true;
        result.m_error = std::move(error);
        return result;
    }

    bool Ok() const { return !m_failed; }
    explicit operator bool() const { return Ok(); }
    /// Empty when Ok().
    const QString &Error() const { return m_error; }

private:
    bool m_failed = false;
    QString m_error;
};
