/*
 * Keeps one page of controls and the connection slot they edit in step, in both directions.
 * ShowSlot makes a slot current, writes its values into the view and runs the helpers that show,
 * fill and enable controls. The handlers go the other way: they read a control, store it and
 * redraw what depends on it. Both sides share m_pageSlot, the slot on the page, and most slot
 * handlers call EditsSlot first, which checks that number and makes the slot current again.
 * m_advanced repeats the slot's advanced mode for the layout helpers. Edits stay in memory, except
 * that the print buffer handler also calls WriteConfigFile.
 */
#include "mainwnd/CConnectionPage.h"

#include "config/CConfiguration.h"
#include "config/CModalQuestions.h"
#include "config/Windows1252.h"
#include "mainwnd/IPageView.h"
#include "mainwnd/PageIds.h"

#include <cmath>
#include <limits>
#include <utility>

using namespace PageId;

namespace {

// Texts typed into the page reach the slots as Windows-1252 bytes; the boxes refuse what the
// code page cannot hold, so a failed conversion stores nothing.
std::optional<QByteArray> TypedBytes(const QString &text)
{
    return ToWindows1252(text);
}

// Twelve significant digits hide binary rounding, so 0.1 shows as 0.1 and 20.50 as 20.5.
QString NumberText(double value)
{
    return QString::number(value, 'g', 12);
}

// Either decimal mark, since terminals and operators use both.
std::optional<double> NumberOf(const QString &text)
{
    QString number = text.trimmed();
    // A comma is a decimal mark here, never a thousands separator: "1,5" gives 1.5 and "1,234"
    // gives 1.234, while "1,234.5" turns into "1.234.5" and is refused.
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The page's column boxes and the columns they choose; the scale and product ID columns have
// none.
constexpr std::pair<int, qint32 SColumnFields::*> kColumnBoxes[] = {
    {kWeight, &SColumnFields::weight},
    {kUnits, &SColumnFields::units},
    {kMotion, &SColumnFields::motion},
    {kTime, &SColumnFields::time},
    {kDate, &SColumnFields::date},
    {kStatus, &SColumnFields::status},
    {kWeighingId, &SColumnFields::weighingId},
};

// The controls of the protocol row; the protocol box second.
constexpr int kProtocolRow[] = {kProtocolLabel, kProtocol, kMotionAtLabel, kMotionPosition,
                                kMotionLetter};

} // namespace

CConnectionPage::CConnectionPage(CConfiguration &config, IPageView &view,
                                 CModalQuestions &questions)
    : m_config(config)
    , m_view(view)
    , m_questions(questions)
{}

QString CConnectionPage::EntryText(const SConnection &slot)
{
    if (slot.linkType != LINK_TCP && slot.linkType != LINK_COM)
        return QStringLiteral("None");
    // Sheet index 0 reads "01:  ". The description is appended after arg has run, so a %1 typed
    // into it stays plain text.
    return QStringLiteral("%1:  ").arg(slot.sheetIndex + 1, 2, 10, QLatin1Char('0')) +
           FromWindows1252(TextOf(slot.description.data(), kDescriptionSize));
}

void CConnectionPage::FillConnectionList()
{
    const CConnectionList &list = m_config.Slots();
    QStringList entries;
    // An empty list still gets SlotCount rows, all "None". ShowSlot refuses them because their
    // index is not below GetCount, and the page then edits nothing.
    if (list.IsEmpty()) {
        for (int i = 0; i < m_config.SlotCount(); ++i)
            entries << QStringLiteral("None");
    }
    for (int i = 0; i < list.GetCount(); ++i)
        entries << EntryText(list.At(i));
    m_view.SetEntries(kConnectionList, entries);
    m_view.SetChoice(kConnectionList, 0);
}

// Loads the page from the row chosen in the list. The advanced mode box is set here and not in
// ShowSlot, which only takes the mode into m_advanced.
void CConnectionPage::SelectCurrentSlot()
{
    m_selected = m_view.Choice(kConnectionList);
    if (!ShowSlot(m_selected))
        m_pageSlot = -1; // the entry stands for no slot: edits must not reach another one
    if (m_pageSlot >= 0)
        m_view.SetChecked(kAdvancedMode, m_config.Slots().GetAdvancedMode() != 0);
}

// A count outside 1 to kDefaultSlotCount changes nothing. The order matters: FillConnectionList
// builds its rows from the new count and slots and chooses row 0, which SelectCurrentSlot then
// reads.
bool CConnectionPage::SetSlotCount(int n)
{
    if (n < 1 || n > CConfiguration::kDefaultSlotCount)
        return false;
    m_config.SetSlotCountValue(n);
    m_config.ResetSlots();
    FillConnectionList();
    SelectCurrentSlot();
    return true;
}

// Returns false before touching the page or m_pageSlot when i has no slot; the caller decides what
// the page stands for then.
bool CConnectionPage::ShowSlot(int i)
{
    CConnectionList &list = m_config.Slots();
    if (i < 0 || i >= m_config.SlotCount() || i >= list.GetCount())
        return false;
    // Both come before any control is written: the calls below store and read through EditsSlot,
    // which would otherwise lead them to the slot shown before.
    list.MoveTo(i);
    m_pageSlot = i;

    m_view.SetAddress(list.GetIpAddress());
    m_view.SetText(kPort, QString::number(list.GetTcpPort()));
    // Before any box is hidden: hiding the focused description box makes it lose the focus,
    // and leaving it stores its text into the slot now shown.
    m_view.SetText(kDescription, FromWindows1252(list.GetDescription()));
    const qint32 linkType = list.GetLinkType();
    if (linkType == LINK_NONE || linkType == LINK_TCP || linkType == LINK_COM) {
        CheckLinkType(linkType);
        ShowDescriptionControls(linkType);
    }
    // Stores the text just shown back into the same slot and renews its row in the connection
    // list.
    OnDescriptionChanged();

    m_view.SetChoice(kComPort, list.GetComPortIndex());
    m_view.SetChoice(kBaud, list.GetBaudIndex());
    m_view.SetChoice(kSheet, list.GetSheetIndex());
    m_view.SetChoice(kRow, list.GetRowChoice());
    for (const auto &[box, column] : kColumnBoxes)
        if (box != kStatus)
            m_view.SetChoice(box, list.GetColumn(column));
    m_view.SetChoice(kAutoSave, list.GetAutoSaveChoice());

    m_view.SetChecked(kSpecifyFile, m_config.Settings().specifyFileToLoad != 0);
    m_view.SetChecked(kPrintBuffer, m_config.Settings().printBufferMode != 0);
    // Has to be set before the delimiter is worked out and before the layout helpers run, since
    // they read m_advanced and not the slot.
    m_advanced = list.GetAdvancedMode() != 0;

    const char delimiter = list.GetDelimiter();
    const bool variable = m_advanced && delimiter != 0;
    m_view.SetText(kDelimiter,
                   variable ? FromWindows1252(QByteArrayView(&delimiter, 1)) : QString());
    m_view.SetChecked(kVariableLength, variable);
    // Stores the box's content back. In simple mode the box has just been emptied, so the slot's
    // delimiter becomes 0, which stands for no variable length.
    OnDelimiterChanged();

    const SRecordSetting &recording = list.GetRecordSetting();
    m_view.SetChoice(kRecord, int(recording.record));
    m_view.SetChoice(kRearmOn, int(recording.rearmOn));
    m_view.SetChoice(kProtocol, int(list.GetProtocol().profile));
    m_view.SetChoice(kLineFormat, list.GetLineFormat());
    m_view.SetChoice(kStatus, list.GetColumn(&SColumnFields::status));

    // Reads the link buttons, so it relies on CheckLinkType having run above.
    ShowLinkControls();
    FillFieldCombos();
    ShowRecordControls();
    ShowProtocolControls();
    return true;
}

// Also the way back for refused input: the handlers call it after storing, and it writes the
// slot's values over whatever was typed.
void CConnectionPage::ShowProtocolControls()
{
    if (!EditsSlot())
        return;
    const SProtocol &protocol = m_config.Slots().GetProtocol();
    const bool continuous = protocol.profile == EProtocol::Continuous;
    for (const int id : {kMotionAtLabel, kMotionPosition, kMotionLetter})
        m_view.SetShown(id, continuous);
    m_view.SetText(kMotionPosition, QString::number(protocol.motionPosition));
    m_view.SetText(kMotionLetter, QString(QLatin1Char(protocol.motionLetter)));
}

void CConnectionPage::OnMotionPositionLeft()
{
    if (!EditsSlot())
        return;
    CConnectionList &list = m_config.Slots();
    SProtocol protocol = list.GetProtocol();
    bool ok = false;
    const int position = m_view.Text(kMotionPosition).trimmed().toInt(&ok);
    // Takes -1 up to kSampleDataSize - 2. Any other number, or text that is no number, leaves the
    // old position, which ShowProtocolControls puts back into the box.
    if (ok && position >= -1 && position < kSampleDataSize - 1)
        protocol.motionPosition = position;
    list.SetProtocol(protocol);
    ShowProtocolControls();
}

void CConnectionPage::OnMotionLetterLeft()
{
    if (!EditsSlot())
        return;
    CConnectionList &list = m_config.Slots();
    SProtocol protocol = list.GetProtocol();
    const QString text = m_view.Text(kMotionLetter);
    // One visible ASCII character, 0x21 to 0x7E, so the cast to char loses nothing: "M" is taken,
    // while a space, an accented letter or an empty box keeps the old letter.
    if (text.size() == 1 && text[0] > QLatin1Char(' ') && text[0] < QLatin1Char(0x7F))
        protocol.motionLetter = char(text[0].unicode());
    list.SetProtocol(protocol);
    ShowProtocolControls();
}

// One value box serves two settings: the threshold for Change and the minimum for Weighing. For
// Every it is hidden. Run this after each change of the record choice or of m_advanced, since both
// decide what is shown.
void CConnectionPage::ShowRecordControls()
{
    if (!EditsSlot())
        return;
    const SRecordSetting &recording = m_config.Slots().GetRecordSetting();
    const bool weighing = recording.record == ERecordChoice::Weighing;
    const bool change = recording.record == ERecordChoice::Change;
    m_view.SetShown(kRecordValueLabel, weighing || change);
    m_view.SetShown(kRecordValue, weighing || change);
    m_view.SetText(kRecordValueLabel,
                   change ? QStringLiteral("Threshold:") : QStringLiteral("Minimum:"));
    m_view.SetText(kRecordValue,
                   NumberText(change ? recording.changeThreshold : recording.minimumWeight));
    m_view.SetShown(kRearmOn, weighing);
    const bool field = m_advanced && recording.record != ERecordChoice::Every;
    m_view.SetShown(kWeightFieldLabel, field);
    m_view.SetShown(kWeightField, field);
    // The row above counts as used when either the weight field or the re-arm choice is in it.
    // With Change in simple mode both are hidden, so the protocol row moves up.
    PlaceProtocolRow(field || weighing);
}

void CConnectionPage::PlaceProtocolRow(bool belowRecordRow)
{
    // Where the template puts them, below the row of the weight field and the re-arm choice;
    // that row left empty, the protocol row takes its place instead of leaving a gap.
    if (m_protocolTops.empty()) {
        // The positions are read once, before the first move. Read again later they could already
        // be shifted, and each call would push the row further up.
        for (const int id : kProtocolRow)
            m_protocolTops.push_back(m_view.Top(id));
    }
    // Index 1 is the protocol box, whose distance to the weight field is the shift for the whole
    // row. With the box at 300, its label at 303 and the weight field at 270, the shift is 30, so
    // they go to 270 and 273 and stay aligned with each other.
    const int up = belowRecordRow ? 0 : m_protocolTops[1] - m_view.Top(kWeightField);
    for (size_t i = 0; i < std::size(kProtocolRow); ++i)
        m_view.SetTop(kProtocolRow[i], m_protocolTops[i] - up);
}

// Undefined fields are left out of the box, so a position in it is not a field number;
// m_weightFields holds the translation. With only fields 0 and 2 defined it is {0, 2}, and
// position 1 means field 2. It has to be rebuilt together with the entries.
void CConnectionPage::FillWeightFieldChoice()
{
    if (!EditsSlot())
        return;
    const CConnectionList &list = m_config.Slots();
    QStringList names;
    m_weightFields.clear();
    // Stays -1, no choice, when the slot's weight field is not among the defined ones.
    int chosen = -1;
    const int weightField = WeightFieldOf(list.Current());
    for (int k = 0; k < kUserFieldCount; ++k) {
        if (list.GetFieldStart(k) == -1)
            continue;
        if (k == weightField)
            chosen = int(m_weightFields.size());
        m_weightFields.push_back(k);
        names << FromWindows1252(list.GetFieldName(k));
    }
    m_view.SetEntries(kWeightField, names);
    m_view.SetChoice(kWeightField, chosen);
}

// The slot's record choice decides which setting the text goes to. A threshold must not be
// negative, a minimum may be. Refused text changes nothing, and ShowRecordControls puts the stored
// value back.
void CConnectionPage::OnRecordValueLeft()
{
    if (!EditsSlot())
        return;
    CConnectionList &list = m_config.Slots();
    SRecordSetting recording = list.GetRecordSetting();
    const std::optional<double> value = NumberOf(m_view.Text(kRecordValue));
    if (recording.record == ERecordChoice::Change) {
        if (value && *value >= 0)
            recording.changeThreshold = *value;
    } else if (recording.record == ERecordChoice::Weighing) {
        if (value)
            recording.minimumWeight = *value;
    }
    list.SetRecordSetting(recording);
    ShowRecordControls();
}

// Writes the text of the page's slot into the chosen row, so that row has to be the one that
// stands for this slot.
void CConnectionPage::RefreshSlotEntry()
{
    const int entry = m_view.Choice(kConnectionList);
    if (entry < 0 || !EditsSlot())
        return;
    m_view.SetEntry(kConnectionList, entry, EntryText(m_config.Slots().Current()));
    // Chooses the row again, so the choice holds even if replacing the text disturbs it.
    m_view.SetChoice(kConnectionList, entry);
}

// Goes by the link buttons, not by the slot, so the buttons must be set first. Each link type
// hides the other's controls, and None hides both sets and disables the page.
void CConnectionPage::ShowLinkControls()
{
    if (m_view.IsChecked(kTcp)) {
        m_view.SetShown(kComPort, false);
        m_view.SetShown(kBaud, false);
        m_view.SetShown(kLineFormat, false);
        m_view.SetShown(kAddress, true);
        m_view.SetShown(kPort, true);
        EnablePageControls(true);
    }
    if (m_view.IsChecked(kCom)) {
        m_view.SetShown(kAddress, false);
        m_view.SetShown(kPort, false);
        m_view.SetShown(kComPort, true);
        m_view.SetShown(kBaud, true);
        m_view.SetShown(kLineFormat, true);
        EnablePageControls(true);
    }
    if (m_view.IsChecked(kNone)) {
        for (const int id : {kAddress, kPort, kComPort, kBaud, kLineFormat})
            m_view.SetShown(id, false);
        EnablePageControls(false);
    }
    PlaceAnalyzeButton();
}

// The argument is the master switch; each group adds its own condition to it. These conditions are
// read only at the time of the call, so it has to run again when m_advanced changes.
void CConnectionPage::EnablePageControls(bool on)
{
    for (const int id : {kSheet, kRow, kTime, kDate, kWeighingId, kWeighingIdLabel, kDescription,
                         kAutoSave, kPrintBuffer, kSpecifyFile, kAdvancedMode})
        m_view.SetEnabled(id, on);
    // The Status column is written beside the motion, in simple mode only.
    for (const int id : {kWeight, kUnits, kMotion, kStatus, kStatusLabel})
        m_view.SetEnabled(id, on && !m_advanced);
    const bool specify = m_config.Settings().specifyFileToLoad != 0;
    m_view.SetEnabled(kSelectFilename, on && specify);
    m_view.SetEnabled(kWorkbookFile, on && specify);
    m_view.SetEnabled(kVariableLength, on && m_advanced);
    // Needs all three: a link, advanced mode and the variable length box checked. ShowSlot
    // therefore sets that box before it calls ShowLinkControls.
    m_view.SetEnabled(kDelimiter, on && m_advanced && m_view.IsChecked(kVariableLength));
    for (int k = 0; k < kUserFieldCount; ++k) {
        m_view.SetEnabled(FieldCombo(k), on && m_advanced);
        m_view.SetEnabled(FieldLabel(k), on && m_advanced);
    }
    for (const int id : {kRecordLabel, kRecord, kRecordValueLabel, kRecordValue, kRearmOn,
                         kProtocolLabel, kProtocol, kMotionAtLabel, kMotionPosition, kMotionLetter})
        m_view.SetEnabled(id, on);
    m_view.SetEnabled(kWeightFieldLabel, on && m_advanced);
    m_view.SetEnabled(kWeightField, on && m_advanced);
}

void CConnectionPage::PlaceAnalyzeButton()
{
    // With neither TCP nor COM checked this falls to None, where the button is hidden.
    const int box = m_view.IsChecked(kTcp) ? kTcp : m_view.IsChecked(kCom) ? kCom : kNone;
    m_view.SetTop(kAnalyzeData, m_view.Top(box));
    m_view.SetShown(kAnalyzeData, box != kNone);
}

void CConnectionPage::FillFieldCombos()
{
    if (!EditsSlot())
        return;
    const CConnectionList &list = m_config.Slots();
    for (int k = 0; k < kUserFieldCount; ++k) {
        if (list.GetFieldColumn(k) >= 0)
            m_view.SetChoice(FieldCombo(k), list.GetFieldColumn(k));
        m_view.SetText(FieldLabel(k), FromWindows1252(list.GetFieldName(k)));
        // A start of -1 marks a field that is not defined; its combo and label are hidden, and
        // FillWeightFieldChoice leaves out the same fields.
        const bool defined = list.GetFieldStart(k) != -1;
        m_view.SetShown(FieldCombo(k), defined);
        m_view.SetShown(FieldLabel(k), defined);
    }
    FillWeightFieldChoice();
}

// Changes the slot and the page's copy together but redraws nothing; the caller has to run the
// layout helpers afterwards.
void CConnectionPage::SetAdvancedMode(bool on)
{
    if (EditsSlot())
        m_config.Slots().SetAdvancedMode(on ? 1 : 0);
    m_advanced = on;
}

// Takes over how the data is split and which columns it goes to: advanced mode, columns, sample
// data and the user fields. The link, description, sheet, row and recording settings of the slot
// stay its own.
void CConnectionPage::CopyFromConnection()
{
    const std::optional<int> answer = m_questions.AskCopySource();
    // The slot is checked after the question has been answered, so the check holds for the list as
    // it is when the copy starts.
    if (!answer || !EditsSlot())
        return;
    CConnectionList &list = m_config.Slots();
    // A negative answer counts as slot 0.
    const int source = std::max(*answer, 0);
    if (source >= list.GetCount()) {
        list.MoveTo(m_pageSlot);
        return;
    }
    // A copy by value, so the assignments below do not depend on the source staying in place, even
    // when a slot is copied onto itself.
    const SConnection from = list.At(source);
    SConnection &to = list.Current();
    to.advancedMode = from.advancedMode;
    for (const auto &[box, column] : kColumnBoxes)
        to.columns.*column = from.columns.*column;
    to.sampleData = from.sampleData;
    to.fieldStart = from.fieldStart;
    to.fieldEnd = from.fieldEnd;
    to.fieldColumn = from.fieldColumn;
    to.fieldName = from.fieldName;
    // Reloads the whole page, which also brings m_advanced in line with the copied mode.
    SelectCurrentSlot();
}

// The buttons are set before ShowLinkControls, which reads them, and the type is stored before
// RefreshSlotEntry, whose text depends on it: a click on None turns the row into "None".
void CConnectionPage::OnLinkTypeClicked(qint32 linkType)
{
    CheckLinkType(linkType);
    ShowDescriptionControls(linkType);
    if (EditsSlot())
        m_config.Slots().SetLinkType(linkType);
    RefreshSlotEntry();
    ShowLinkControls();
}

void CConnectionPage::OnAddressEdited()
{
    if (EditsSlot())
        m_config.Slots().SetIpAddress(m_view.Address());
    RefreshSlotEntry();
}

// Reads leading blanks, one sign and then digits up to the first other character: "12ab" gives 12
// and "abc" gives 0. Only an empty text stands for 2101; blanks alone give 0.
qint32 CConnectionPage::PortFromText(const QString &text)
{
    const QString digits = text.isEmpty() ? QStringLiteral("2101") : text;
    qsizetype i = 0;
    while (i < digits.size() && (digits[i] == u' ' || (digits[i] >= u'\t' && digits[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-'))
        negative = digits[i++] == u'-';
    qint64 value = 0;
    for (; i < digits.size() && digits[i] >= u'0' && digits[i] <= u'9'; ++i) {
        value = value * 10 + (digits[i].unicode() - u'0');
        // Capped at 2147483648 after each digit, so the next multiplication by ten cannot overflow
        // 64 bits however long the text is. The cap is one above the largest qint32 so that the
        // smallest, -2147483648, can still be reached; the clamp below brings a positive value
        // back to 2147483647.
        value = std::min<qint64>(value, qint64(std::numeric_limits<qint32>::max()) + 1);
    }
    if (negative)
        value = -value;
    return qint32(std::clamp<qint64>(value, std::numeric_limits<qint32>::min(),
                                     std::numeric_limits<qint32>::max()));
}

void CConnectionPage::OnPortLeft()
{
    if (EditsSlot())
        m_config.Slots().SetTcpPort(PortFromText(m_view.Text(kPort)));
    RefreshSlotEntry();
}

// One handler for all choice boxes, told apart by id. The groups return early because they differ
// in what no choice means and in what must be redrawn.
void CConnectionPage::OnChoiceMade(int id)
{
    const int position = m_view.Choice(id);
    if (id == kAutoSave) {
        m_config.Slots().SetAutoSaveChoice(std::max(position, 0));
        return;
    }
    if (!EditsSlot())
        return;
    CConnectionList &list = m_config.Slots();
    for (int k = 0; k < kUserFieldCount; ++k) {
        if (id == FieldCombo(k)) {
            // Stored as it is, a negative position included, whereas the column boxes below raise
            // that to 0.
            list.SetFieldColumn(k, position);
            return;
        }
    }
    if (id == kRecord || id == kRearmOn || id == kWeightField) {
        SRecordSetting recording = list.GetRecordSetting();
        // Positions are cast straight to the enum, so the entries of the box must keep the order
        // of ERecordChoice. A position out of range leaves the setting as it was.
        if (id == kRecord && position >= 0 && position < kRecordChoiceCount)
            recording.record = ERecordChoice(position);
        else if (id == kRearmOn && position >= 0)
            recording.rearmOn = ERearmOn(std::min(position, 1));
        else if (id == kWeightField && position >= 0 && position < int(m_weightFields.size())) {
            // The position counts defined fields only, so it is translated through the list made
            // by FillWeightFieldChoice.
            recording.weightField = m_weightFields[position];
            recording.weightFieldChosen = true;
        }
        list.SetRecordSetting(recording);
        // The record choice decides which value the box shows and where the protocol row sits, so
        // both are drawn anew.
        ShowRecordControls();
        return;
    }
    if (id == kProtocol) {
        SProtocol protocol = list.GetProtocol();
        if (position >= 0 && position < kProtocolCount)
            protocol.profile = EProtocol(position);
        list.SetProtocol(protocol);
        ShowProtocolControls();
        return;
    }
    if (id == kLineFormat) {
        // Unlike the protocol, a position out of range is not ignored here but stored as 0.
        list.SetLineFormat(quint8(position >= 0 && position < kLineFormatCount ? position : 0));
        return;
    }
    const int chosen = std::max(position, 0);
    for (const auto &[box, column] : kColumnBoxes) {
        if (id == box) {
            list.SetColumn(column, chosen);
            RefreshSlotEntry();
            return;
        }
    }
    switch (id) {
    case kComPort:
        list.SetComPortIndex(chosen);
        break;
    case kBaud:
        // Without a choice the baud index becomes 3, where the neighbouring boxes fall back to 0.
        list.SetBaudIndex(position < 0 ? 3 : position);
        break;
    case kSheet:
        list.SetSheetIndex(chosen);
        break;
    case kRow:
        list.SetRowChoice(chosen);
        break;
    default:
        return;
    }
    // Needed above all for the sheet, whose number opens the row's text: choosing position 4 makes
    // it start with "05:".
    RefreshSlotEntry();
}

void CConnectionPage::StoreDescription()
{
    if (!EditsSlot())
        return;
    // Text that cannot be converted leaves the stored description as it is.
    if (const auto bytes = TypedBytes(m_view.Text(kDescription)))
        m_config.Slots().SetDescription(*bytes);
}

void CConnectionPage::OnDescriptionChanged()
{
    StoreDescription();
    RefreshSlotEntry();
}

void CConnectionPage::OnDescriptionLeft()
{
    // Does not renew the list row; OnDescriptionChanged does that.
    StoreDescription();
}

void CConnectionPage::OnAdvancedModeClicked()
{
    SetAdvancedMode(m_view.IsChecked(kAdvancedMode));
    // True fits here because the advanced mode box is itself disabled while the link is None.
    // SetAdvancedMode comes first, as this call and the next read m_advanced.
    EnablePageControls(true);
    ShowRecordControls();
}

// Checking the box only opens the delimiter box; the slot changes once a delimiter is entered.
// Unchecking empties it and stores 0 at once by calling the handler directly.
void CConnectionPage::OnVariableLengthClicked()
{
    if (m_view.IsChecked(kVariableLength)) {
        m_view.SetEnabled(kDelimiter, true);
        return;
    }
    m_view.SetText(kDelimiter, QString());
    OnDelimiterChanged();
    m_view.SetEnabled(kDelimiter, false);
}

void CConnectionPage::OnDelimiterChanged()
{
    if (!EditsSlot())
        return;
    const QString text = m_view.Text(kDelimiter);
    char delimiter = 0;
    if (!text.isEmpty()) {
        // Only the first character counts, so ";x" gives ";". One the code page lacks keeps the
        // stored delimiter, while an empty box stores 0.
        const auto bytes = TypedBytes(text.left(1));
        if (!bytes)
            return;
        delimiter = bytes->at(0);
    }
    m_config.Slots().SetDelimiter(delimiter);
}

void CConnectionPage::OnSpecifyFileClicked()
{
    const bool on = m_view.IsChecked(kSpecifyFile);
    // Belongs to the configuration as a whole, so no slot has to be current for it.
    m_config.Settings().specifyFileToLoad = on ? 1 : 0;
    m_view.SetEnabled(kSelectFilename, on);
    m_view.SetEnabled(kWorkbookFile, on);
}

void CConnectionPage::OnPrintBufferClicked()
{
    quint8 &mode = m_config.Settings().printBufferMode;
    // Flips the stored mode without reading the box, so the two must agree beforehand; ShowSlot
    // sets the box from the mode. Any value other than 0 turns into 0.
    mode = mode ? 0 : 1;
    m_config.WriteConfigFile(m_config.CurrentFileName());
}

void CConnectionPage::OnKeepAliveClicked()
{
    quint8 &keepAlive = m_config.Settings().keepAlive;
    keepAlive = keepAlive ? 0 : 1;
}

void CConnectionPage::OnWorkbookFileChanged()
{
    if (const auto bytes = TypedBytes(m_view.Text(kWorkbookFile)))
        m_config.Settings().workbookFile = *bytes;
}

// More than a question: when it returns true, the page's slot is the list's current one, whatever
// moved the list in between. Call it before using Current or the list's getters and setters. It is
// false when the page stands for no slot or the list has become too short.
bool CConnectionPage::EditsSlot()
{
    CConnectionList &list = m_config.Slots();
    if (m_pageSlot < 0 || m_pageSlot >= list.GetCount())
        return false;
    if (list.GetCurrentIndex() != m_pageSlot)
        list.MoveTo(m_pageSlot);
    return true;
}

// The description is offered for any type but LINK_NONE, the keep-alive box for TCP alone.
void CConnectionPage::ShowDescriptionControls(qint32 linkType)
{
    const bool described = linkType != LINK_NONE;
    m_view.SetShown(kDescription, described);
    m_view.SetShown(kDescriptionLabel, described);
    m_view.SetShown(kKeepAlive, linkType == LINK_TCP);
}

// Sets all three buttons, so at most one stays checked; ShowLinkControls and PlaceAnalyzeButton
// take the link type from them.
void CConnectionPage::CheckLinkType(qint32 linkType)
{
    m_view.SetChecked(kTcp, linkType == LINK_TCP);
    m_view.SetChecked(kCom, linkType == LINK_COM);
    m_view.SetChecked(kNone, linkType == LINK_NONE);
}
