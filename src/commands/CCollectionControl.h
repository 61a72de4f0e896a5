#pragma once

#include <QObject>

#include <functional>

#include <memory>

class CConfiguration;
class CConnectionMonitor;
class CInstallSettings;
class CModalQuestions;
class CMyGathra;
class CSheetLauncher;

/// The collection control: starts and stops collections for the main window, without any widget;
/// the window shows the state this reports and forwards the monitor's and the engine's requests
/// here. A run is the life of one engine object.
class CCollectionControl : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Collecting, FailedStart };

    CCollectionControl(CConfiguration &configuration, CSheetLauncher &launcher,
                       CConnectionMonitor &monitor, CModalQuestions &questions,
                       QObject *parent = nullptr);
    ~CCollectionControl() override;

    /// "Collect Data" / "Stop Collecting": stops a run that exists (a failed start included),
    /// otherwise writes the configuration and starts one.
    void ToggleCollection();
    /// A posted request to stop; only the first of several for one run acts.
    void OnStopCollecting();
    /// A posted request to reopen connection i; dropped when no run is going.
    void OnTermReset(int i);
    /// The monitor's Bring back: the engine brings the lost spreadsheet back, the run goes on.
    void OnBringBack();

    State GetState() const { return m_state; }
    /// The engine of the run, or nullptr between runs.
    CMyGathra *Engine() const { return m_engine.get(); }
    /// Called with the engine just made, before the slots are handed over (for the wait cursor,
    /// for tests).
    void SetEngineHook(std::function<void(CMyGathra &)> hook) { m_engineHook = std::move(hook); }

signals:
    void StateChanged(CCollectionControl::State state);

private:
    void Stop();
    /// After a run that lost its spreadsheet: offers to write the rows no saved workbook holds
    /// into a new one.
    void OfferLostRows(CMyGathra &engine);
    void Start();
    void SetState(State state);

    CConfiguration &m_configuration;
    CSheetLauncher &m_launcher;
    CConnectionMonitor &m_monitor;
    CModalQuestions &m_questions;
    std::unique_ptr<CMyGathra> m_engine;
    bool m_notCollecting = true;
    State m_state = State::Idle;
    std::function<void(CMyGathra &)> m_engineHook;
};

/// The questions of the service reset of the number of slots: the passcode prompt, checked
/// against the installation's hash, then the number prompt. The number of slots to set (1 to
/// 100), or 0 when the reset ends: wrong passcode, a number out of range, Cancel, or no
/// passcode configured. Nothing is shown in those cases.
int AskServiceReset(CModalQuestions &questions, const CInstallSettings &settings);
