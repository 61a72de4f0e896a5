#pragma once

#include <QString>

#include <utility>

/// How a spreadsheet call ended. Callers must tell the two failures apart: a reported failure
/// leaves the application usable, a gone one never recovers.
enum class SheetError {
    None,
    Reported, // the application answered that the call failed
    Gone,     // the application is gone or did not answer in time
};

struct SSheetStatus
{
    SheetError error = SheetError::None;
    QString message; // why, for logs and tests; never shown to the operator as is

    bool Ok() const { return error == SheetError::None; }
    bool IsGone() const { return error == SheetError::Gone; }

    static SSheetStatus Reported(QString why) { return {SheetError::Reported, std::move(why)}; }
    static SSheetStatus Gone(QString why) { return {SheetError::Gone, std::move(why)}; }
};

/// A value, meaningful only when status is Ok.
template <typename T> struct SSheetResult
{
    T value{};
    SSheetStatus status;

    SSheetResult() = default;
    SSheetResult(T v)
        : value(std::move(v))
    {}
    SSheetResult(SSheetStatus failure)
        : status(std::move(failure))
    {}

    bool Ok() const { return status.Ok(); }
    SheetError Error() const { return status.error; }
};

/// "Reported", "Gone" or "None", for test output and logs.
const char *SheetErrorName(SheetError error);
