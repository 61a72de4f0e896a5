/*
 * Starts and ends collection runs, and asks the questions of the service reset. A run exists as
 * long as m_engine does: Start checks the slots, creates the engine, hands the slots over and
 * starts it, while Stop halts it, offers any lost rows and destroys it. A failed start keeps its
 * engine until the next toggle or stop request clears it. m_notCollecting drops repeated stop
 * requests, and m_state lets requests for a running engine through only while it is Collecting.
 * Changes of state go through SetState, which announces them.
 */
#include "commands/CCollectionControl.h"

#include "commands/CCopyConnectionInfo.h"
#include "config/CConfiguration.h"
#include "config/CInstallSettings.h"
#include "config/CModalQuestions.h"
#include "config/SlotLimits.h"
#include "engine/CMyGathra.h"
#include "engine/EngineSetup.h"

#include <QDir>
#include <QUuid>

CCollectionControl::CCollectionControl(CConfiguration &configuration, CSheetLauncher &launcher,
                                       CConnectionMonitor &monitor, CModalQuestions &questions,
                                       QObject *parent)
    : QObject(parent)
    , m_configuration(configuration)
    , m_launcher(launcher)
    , m_monitor(monitor)
    , m_questions(questions)
{}

// Defined here because unique_ptr needs the complete CMyGathra to delete it, and the header only
// declares that class.
CCollectionControl::~CCollectionControl() = default;

// Tests the engine, not the state, so the first press after a failed start clears it back to Idle
// and only the next one tries again.
void CCollectionControl::ToggleCollection()
{
    if (m_engine)
        Stop();
    else
        Start();
}

void CCollectionControl::OnStopCollecting()
{
    if (!m_notCollecting)
        Stop();
}

// The engine alone is not enough of a test: after a failed start it exists without collecting.
void CCollectionControl::OnTermReset(int i)
{
    if (m_engine && m_state == State::Collecting)
        m_engine->ResetConnection(i);
}

void CCollectionControl::OnBringBack()
{
    if (m_engine && m_state == State::Collecting)
        m_engine->BringBack();
}

void CCollectionControl::Stop()
{
    // Set before the engine is stopped and the question is asked, so a stop request arriving
    // meanwhile is dropped by OnStopCollecting.
    m_notCollecting = true;
    if (m_engine) {
        m_engine->StopCollection();
        OfferLostRows(*m_engine);
    }
    m_engine.reset(); // its destruction ends the run
    // Comes after the reset, so whoever handles StateChanged already finds Engine() null.
    SetState(State::Idle);
}

void CCollectionControl::OfferLostRows(CMyGathra &engine)
{
    const auto lost = engine.LostRows();
    if (!lost || lost->empty())
        return;
    const QString later =
        QStringLiteral("\"ponderix-journal export --run %1\" writes them out later.")
            .arg(engine.RunId().toString(QUuid::WithoutBraces));
    const auto answer = m_questions.Message(
        QStringLiteral("The spreadsheet was lost during the collection: %1 rows since the "
                       "workbook was last saved are not in any saved workbook.\n\nWrite them to "
                       "a new workbook now?\n\nNo leaves them in the journal; %2")
            .arg(lost->size())
            .arg(later),
        CMyGathra::ProgramName(), CModalQuestions::Buttons::YesNo, CModalQuestions::Icon::Question);
    // The write is tried only after Yes. A successful one ends here too, so the warning below
    // appears only when the write was accepted and failed.
    if (answer != CModalQuestions::Answer::Yes || engine.WriteToNewWorkbook(*lost))
        return;
    m_questions.Message(QStringLiteral("The rows could not be written: LibreOffice cannot be "
                                       "started.\n\nThey stay in the journal; %1")
                            .arg(later),
                        CMyGathra::ProgramName(), CModalQuestions::Buttons::Ok,
                        CModalQuestions::Icon::Warning);
}

// Each early return comes before an engine is made, so the state stays Idle and no StateChanged is
// sent. An empty list returns without a message.
void CCollectionControl::Start()
{
    // Written first so that what runs is what is on disk; a cancelled save dialog does not
    // stop the start.
    m_configuration.WriteConfigFile(m_configuration.CurrentFileName());
    const CConnectionList &list = m_configuration.Slots();
    if (const auto conflict = FindConnectionConflict(list)) {
        m_questions.DetailedMessage(QStringLiteral("Two or more connections are the same."),
                                    ConflictText(list, *conflict),
                                    QStringLiteral("Connection conflict."),
                                    CModalQuestions::Buttons::Ok, CModalQuestions::Icon::Warning);
        return;
    }
    if (list.GetCount() == 0)
        return;
    // Such values come only from an edited file; a run with them would lose rows or hang.
    if (const auto unusable = FindUnusableValue(list)) {
        m_questions.Message(UnusableValueMessage(*unusable), QStringLiteral("Configuration"),
                            CModalQuestions::Buttons::Ok, CModalQuestions::Icon::Warning);
        return;
    }

    m_engine = std::make_unique<CMyGathra>(m_launcher, m_monitor, m_questions);
    connect(m_engine.get(), &CMyGathra::StopRequested, this, &CCollectionControl::OnStopCollecting);
    // Calling an empty std::function would throw, and the hook is optional.
    if (m_engineHook)
        m_engineHook(*m_engine);
    HandOverSlots(*m_engine, list, m_configuration.Settings());
    // Cleared whether or not the start succeeds, so a stop request after a failed start still
    // reaches Stop.
    m_notCollecting = false;
    SetState(m_engine->StartCollection() ? State::Collecting : State::FailedStart);
}

void CCollectionControl::SetState(State state)
{
    // Stored before the signal, so that a handler calling GetState sees the new value.
    m_state = state;
    emit StateChanged(state);
}

// Only asks and returns a number; setting the slots is left to the caller. The second prompt is
// reached only after the passcode matched.
int AskServiceReset(CModalQuestions &questions, const CInstallSettings &settings)
{
    if (!settings.HasPasscode()) {
        // A technician must be able to tell this from a passcode typed wrong.
        questions.Message(QStringLiteral("No service passcode is set up on this computer.\n\n"
                                         "It is the PasscodeHash entry of the [Service] group "
                                         "in %1.")
                              .arg(QDir::toNativeSeparators(settings.FilePath())),
                          QStringLiteral("Passcode Entry"), CModalQuestions::Buttons::Ok,
                          CModalQuestions::Icon::Information);
        return 0;
    }
    CModalQuestions::SUserDataRequest passcode;
    passcode.title = QStringLiteral("Passcode Entry");
    passcode.firstMessage = QStringLiteral("Please Enter Passcode:");
    passcode.showSecond = passcode.showThird = false;
    passcode.hideFirst = true;
    const auto typed = questions.GetUserData(passcode);
    if (!typed || !settings.CheckPasscode(typed->first))
        return 0;

    CModalQuestions::SUserDataRequest number;
    number.title = QStringLiteral("Number of Connections");
    number.firstMessage = QStringLiteral("Please enter the number of connections:");
    number.showSecond = number.showThird = false;
    const auto answer = questions.GetUserData(number);
    if (!answer)
        return 0;
    // ReadNumber turns empty text into 1, so an empty box is caught first; otherwise OK without
    // typing would ask for a single slot. "25" gives 25, while "abc" gives 0 and a number too
    // large for int stays above the limit, so both end as 0.
    const int count = answer->first.isEmpty() ? 0 : CCopyConnectionInfo::ReadNumber(answer->first);
    return (count >= 1 && count <= CConfiguration::kDefaultSlotCount) ? count : 0;
}
