#pragma once

#include "engine/spreadsheet/CSheetModel.h"

#include <QString>

#include <chrono>
#include <functional>

class CInstallSettings;

/// How LibreOffice Calc is started for a run.
struct SCalcOptions
{
    QString program;       // soffice or soffice.bin; empty: the one in LibreOffice's program folder
    QString profile;       // folder of a private user profile; empty: the person's own
    bool headless = false; // no window at all: servers and tests
    QString dataFolder;    // where workbooks are saved: a crashed instance's leftovers go
    std::chrono::milliseconds callTimeout{5000};   // a call without answer by then is gone
    std::chrono::milliseconds startTimeout{60000}; // a first start with a new profile is slow
    // A load, a save or a row-height restore goes on while LibreOffice works on it, however
    // long; it is given up once LibreOffice has done no work for this long.
    std::chrono::milliseconds progressTimeout{20000};
    /// Asked while the start waits for LibreOffice; true gives the start up.
    std::function<bool()> cancelled;

    /// Keys Spreadsheet/Program, Spreadsheet/Profile, Spreadsheet/Headless and
    /// Spreadsheet/SaveSeconds.
    static SCalcOptions FromSettings(const CInstallSettings &settings);
    /// The file a start with these options runs: program found on PATH when it names no
    /// folder, and the soffice script replaced by the soffice.bin beside it.
    QString ProgramPath() const;
};

/// The spreadsheet starter for LibreOffice Calc: connects to LibreOffice over a pipe whose name,
/// with a random part, is kept in the profile folder; a pipe socket of another user is refused.
/// When nothing answers there, it starts LibreOffice as a child that accepts on that pipe
/// (headless: with a private umask). A LibreOffice that an earlier run left running with its
/// workbooks answers at once and is joined, as is one that runs on the person's own profile and
/// takes the start request itself; a joined instance is never ended.
class CCalcLauncher : public CSheetLauncher
{
public:
    explicit CCalcLauncher(SCalcOptions options);

    /// A reported failure says why LibreOffice could not be started or reached.
    SSheetResult<std::shared_ptr<CSheetApplication>> Create() override;
    /// Whether a LibreOffice that an ended instance of this program started on the private
    /// profile still runs; Create then joins it (CCalcApplication::OrphanProcessId). Starts
    /// nothing.
    bool OrphanLeft() const;

private:
    SCalcOptions m_options;
};
