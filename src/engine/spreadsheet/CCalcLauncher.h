#pragma once

#include "CSheetModel.h"

#include <QString>

#include <chrono>

class CInstallSettings;

/// How LibreOffice Calc is started for a run.
struct SCalcOptions
{
    QString program;       // soffice or soffice.bin; empty: the one in LibreOffice's program folder
    QString profile;       // folder of a private user profile; empty: the person's own
    bool headless = false; // no window at all: servers and tests
    std::chrono::milliseconds callTimeout{5000};   // a call without answer by then is gone
    std::chrono::milliseconds startTimeout{60000}; // a first start with a new profile is slow

    /// Keys Spreadsheet/Program, Spreadsheet/Profile and Spreadsheet/Headless.
    static SCalcOptions FromSettings(const CInstallSettings &settings);
};

/// Starts LibreOffice as a child that accepts a connection on a pipe of its own and connects
/// to it. When the profile is in use by a LibreOffice already running, that instance takes the
/// request and the program works in it, but never ends it.
class CCalcLauncher : public CSheetLauncher
{
public:
    explicit CCalcLauncher(SCalcOptions options);

    /// A reported failure says why LibreOffice could not be started or reached.
    SSheetResult<std::shared_ptr<CSheetApplication>> Create() override;

private:
    SCalcOptions m_options;
};
