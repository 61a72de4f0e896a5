// The commands of the collection buttons and the workbook file box.
#include "commands/CCollectionControl.h"
#include "config/CInstallSettings.h"
#include "config/DataFolder.h"
#include "config/Windows1252.h"
#include "fielddef/CTestConnection.h"
#include "mainwnd/CGathraDlg.h"
#include "mainwnd/CQtPageView.h"
#include "mainwnd/PageIds.h"

#include <QDir>

using namespace PageId;

namespace {

// The controls a running collection disables, and its stop enables again.
constexpr int kCollectionControls[] = {
    kTcp,          kCom,      kNone,           kAddress,
    kPort,         kComPort,  kBaud,           kAnalyzeData,
    kSheet,        kRow,      kWeight,         kUnits,
    kMotion,       kTime,     kDate,           kSelectFilename,
    kWorkbookFile, kAutoSave, kConnectionList, kDescription,
    kPrintBuffer,  kRecord,   kRecordValue,    kRearmOn,
    kWeightField,  kProtocol, kMotionPosition, kMotionLetter,
    kLineFormat,   kStatus,   kWeighingId,
};

} // namespace

void CGathraDlg::ToggleCollection()
{
    if (m_collection)
        m_collection->ToggleCollection();
}

void CGathraDlg::OnCollectionState(CCollectionControl::State state)
{
    switch (state) {
    case CCollectionControl::State::Collecting:
        for (const int id : kCollectionControls)
            m_view->SetEnabled(id, false);
        m_view->SetText(kCollectData, QStringLiteral("Stop Collecting"));
        // The monitor is the one window while collecting.
        m_place.Hide(*this);
        break;
    case CCollectionControl::State::Idle:
        m_page.ShowLinkControls();
        for (const int id : kCollectionControls)
            m_view->SetEnabled(id, true);
        m_view->SetText(kCollectData, QStringLiteral("Collect Data"));
        m_page.SelectCurrentSlot(); // the page's own rules disable what they keep disabled
        if (!m_closed)
            m_place.Show(*this);
        break;
    case CCollectionControl::State::FailedStart:
        break; // the engine has said why; the window stays as it was
    }
}

void CGathraDlg::AnalyzeData()
{
    WriteConfiguration();
    CConnectionList &list = m_config.Slots();
    const int slot = m_page.PageSlot();
    if (slot < 0 || slot >= list.GetCount())
        return;
    CTestConnection test(m_questions, this);
    test.SetProtocol(list.At(slot).protocol);
    test.SetLineFormat(list.At(slot).lineFormat);
    test.LoadSlot(list.At(slot));
    if (test.exec() != QDialog::Accepted)
        return;
    list.MoveTo(slot);
    test.StoreSlot(list.Current());
    m_page.FillFieldCombos();
    WriteConfiguration();
}

void CGathraDlg::SelectFilename()
{
    CModalQuestions::SFileRequest request;
    request.forLoading = true;
    request.title = QStringLiteral("Load Excel File");
    // LibreOffice opens them all; the Excel 97 format comes first, as the auto-saves use it.
    request.filters = {
        {QStringLiteral("XLS Files (*.xls)"), {QStringLiteral("*.xls")}},
        {QStringLiteral("All Files (*.*)"), {QStringLiteral("*")}},
        {QStringLiteral("XLSX Files (*.xlsx)"), {QStringLiteral("*.xlsx")}},
        {QStringLiteral("ODS Files (*.ods)"), {QStringLiteral("*.ods")}},
    };
    request.defaultExtension = QStringLiteral("xls");
    QString folder = GetDataFolder();
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    request.startFolder = folder;
    request.confirmReplace = false;
    const QString path = QDir::toNativeSeparators(m_questions.ChooseFile(request));
    if (path.isEmpty())
        return;
    // The configuration keeps the name in the code page of its texts; a name it cannot hold
    // would show in the box while another workbook is used.
    if (!ToWindows1252(path)) {
        m_questions.Message(QStringLiteral("The name of this file holds characters that a "
                                           "configuration cannot keep. Please choose a file "
                                           "whose path has only Western European letters."),
                            QStringLiteral("Select Filename"), CModalQuestions::Buttons::Ok,
                            CModalQuestions::Icon::Warning);
        return;
    }
    m_view->SetText(kWorkbookFile, path);
    m_page.OnWorkbookFileChanged();
}

void CGathraDlg::WorkbookFileLeft()
{
    if (m_view->Text(kWorkbookFile) == QLatin1String("RESET CONNECTIONS"))
        ServiceReset();
}

void CGathraDlg::ServiceReset()
{
    const int before = m_config.SlotCount();
    const int count = AskServiceReset(m_questions, CInstallSettings());
    if (count > 0 && SetSlotCount(count) && m_eventLog)
        m_eventLog(QStringLiteral("connections used reset"),
                   "from " + QByteArray::number(before) + " to " + QByteArray::number(count));
}
