#pragma once

#include "engine/spreadsheet/CSheetModel.h"

#include <QStringList>
#include <QtGlobal>

#include <memory>

class CCalcSession;

/// The application object on LibreOffice Calc, made by CCalcLauncher.
class CCalcApplication : public CSheetApplication
{
public:
    explicit CCalcApplication(std::shared_ptr<CCalcSession> session);
    ~CCalcApplication() override;

    SSheetStatus SetVisible(bool visible) override;
    SSheetResult<std::shared_ptr<CWorkbooks>> Workbooks() override;
    SSheetStatus SetUserControl(bool userControl) override;
    SSheetStatus Quit() override;
    void End() override;

    /// Closes every open document without saving (only the one whose full name, as
    /// CWorkbook::FullName gives it, is onlyNamed, when given), the way File > Close and "Don't
    /// Save" do, which leaves the Start Center in a visible application's last window. Plays
    /// the operator in tests.
    SSheetStatus CloseDocuments(const QString &onlyNamed = {});

    /// The LibreOffice process this program started; 0 when it joined one already running.
    qint64 ProcessId() const;
    /// The joined LibreOffice when an instance of this program that started it on the private
    /// profile has ended since; 0 otherwise.
    qint64 OrphanProcessId() const;
    /// Ends that LibreOffice, documents and all; the application is gone from then on.
    void EndOrphan();
    /// The socket of the LibreOffice pipe this application is reached on.
    QString PipeSocket() const;
    /// What the start did that the operator should hear of (also on standard error).
    QStringList StartNotices() const;

private:
    std::shared_ptr<CCalcSession> m_session;
};
