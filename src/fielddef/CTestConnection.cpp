#include "fielddef/CTestConnection.h"

#include "config/CModalQuestions.h"
#include "config/SConnection.h"
#include "config/Windows1252.h"
#include "engine/CRecordFilter.h"
#include "engine/DataString.h"
#include "engine/RowBuilder.h"
#include "fielddef/CSelectFieldWnd.h"
#include "fielddef/CTestLink.h"
#include "fielddef/CodePage437.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

const QString kTitle = QStringLiteral("Test Connection - Define Fields");

// The window's template, in dialog units.
constexpr QSize kTemplateSize(572, 198);
constexpr int kFieldWindowGap = 4; // pixels between the field window and the controls below

// One widget of the template. The name becomes the object name, and BuildForm looks buttons up by
// it, so the strings there must match the ones in kButtons.
struct SControl
{
    const char *name;
    const char *text;
    QRect units; // left, top, width, height
};

// BuildForm reads entry 2 by position to find where the controls begin, so a new row ahead of it
// would move that reference.
constexpr SControl kButtons[] = {
    {"ok", "Ok", {7, 181, 50, 14}},
    {"cancel", "Cancel", {60, 181, 50, 14}},
    {"addField", "Add Field", {7, 110, 50, 14}},
    {"removeField", "Remove Field", {7, 125, 50, 14}},
    {"removeAll", "Remove All", {7, 140, 50, 14}},
    {"print", "Print", {131, 111, 50, 14}},
    {"units", "Units", {132, 126, 50, 14}},
    {"zero", "Zero", {132, 141, 50, 14}},
    {"txdBuffer", "Txd Buffer", {131, 156, 50, 14}},
};
constexpr SControl kSuffixBox = {"xt40", "XT40", {133, 172, 48, 10}};
constexpr SControl kDisplay = {"display", "", {190, 113, 375, 71}};
constexpr SControl kParsed = {"parsed", "", {190, 185, 375, 10}};

// Dialog units scale with the dialog's font: a quarter of its average letter width across, an
// eighth of its height down.
struct SUnits
{
    // Pixels for four horizontal units (x) and eight vertical units (y), at least 1 each.
    int x = 1;
    int y = 1;

    explicit SUnits(const QFont &font)
    {
        const QFontMetrics metrics(font);
        const int letters = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        // Averages 52 letters and rounds to the nearest pixel: a width of 390 gives 390 / 26 = 15,
        // then 16 / 2 = 8, for an average of 7.5.
        x = std::max(1, (letters / 26 + 1) / 2);
        y = std::max(1, metrics.height());
    }
    // Multiplies before dividing to keep precision: 50 units at x = 7 are 350 / 4 = 87 pixels,
    // where dividing first would give 50.
    int X(int units) const { return units * x / 4; }
    int Y(int units) const { return units * y / 8; }
    // The shift is in pixels and is added after scaling; it moves the rectangle and leaves its
    // size alone.
    QRect Rect(const QRect &units, int shiftDown) const
    {
        return QRect(X(units.left()), Y(units.top()) + shiftDown, X(units.width()),
                     Y(units.height()));
    }
};

} // namespace

CTestConnection::CTestConnection(CModalQuestions &questions, QWidget *parent)
    : QDialog(parent)
    , m_questions(questions)
    , m_link(new CTestLink(this))
{
    setWindowTitle(kTitle);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    BuildForm();
    // Connected before Start can run, because a serial port that does not open is reported from
    // inside Start.
    connect(m_link, &CTestLink::DataString, this, &CTestConnection::OnDataString);
    connect(m_link, &CTestLink::Notice, this, &CTestConnection::AppendToDisplay);
}

// Exists only while the slot's setting records less than every data string; a null m_marks
// therefore means that no line gets a mark.
struct CTestConnection::SRecordMarks
{
    CRecordFilter filter;
    SRowLayout layout; // how the collection would read the data strings: mode, fields
};

// Defined here, where SRecordMarks is complete, because the unique_ptr needs the full type to
// delete it.
CTestConnection::~CTestConnection() = default;

void CTestConnection::BuildForm()
{
    const SUnits units(font());
    const QSize size(units.X(kTemplateSize.width()), units.Y(kTemplateSize.height()));

    // The field window is laid over the top of the form; the template's controls move down
    // when a small font would put them under it.
    m_fieldWindow = new CSelectFieldWnd(m_questions, this);
    m_fieldWindow->setGeometry(0, 0, size.width(), CSelectFieldWnd::kHeight);
    // With a font 12 pixels high the highest control starts at 110 * 12 / 8 = 165, but the field
    // window and its gap need 174, so everything below moves down by 9. At a height of 13 it
    // starts at 178 and the shift is 0.
    const int controlsTop =
        std::min(units.Y(kButtons[2].units.top()), units.Y(kDisplay.units.top()));
    const int shift = std::max(0, CSelectFieldWnd::kHeight + kFieldWindowGap - controlsTop);
    setFixedSize(size.width(), size.height() + shift);

    for (const SControl &control : kButtons) {
        auto *button = new QPushButton(QString::fromLatin1(control.text), this);
        button->setObjectName(QString::fromLatin1(control.name));
        button->setGeometry(units.Rect(control.units, shift));
        // Buttons in a dialog are auto-default, so Enter would press the focused one; switching
        // this off leaves Enter to Ok, the default set below.
        button->setAutoDefault(false);
    }
    m_suffixBox = new QCheckBox(QString::fromLatin1(kSuffixBox.text), this);
    m_suffixBox->setObjectName(QString::fromLatin1(kSuffixBox.name));
    m_suffixBox->setGeometry(units.Rect(kSuffixBox.units, shift));
    connect(m_suffixBox, &QCheckBox::toggled, this, [this](bool on) { m_commandSuffix = on; });

    m_display = new QPlainTextEdit(this);
    m_display->setObjectName(QString::fromLatin1(kDisplay.name));
    m_display->setGeometry(units.Rect(kDisplay.units, shift));
    m_display->setFont(CSelectFieldWnd::DataFont());
    m_display->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_display->setReadOnly(true);
    m_parsed = new QLabel(this);
    m_parsed->setObjectName(QString::fromLatin1(kParsed.name));
    m_parsed->setGeometry(units.Rect(kParsed.units, shift));
    m_parsed->setFont(CSelectFieldWnd::DataFont());

    // Looks among direct children only, which keeps widgets inside the field window out of the
    // search. An unknown name gives null.
    const auto button = [this](const char *name) {
        return findChild<QPushButton *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    };
    QPushButton *ok = button("ok");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CTestConnection::OnOk);
    connect(button("cancel"), &QPushButton::clicked, this, &QDialog::reject);
    connect(button("addField"), &QPushButton::clicked, m_fieldWindow,
            &CSelectFieldWnd::AddNextField);
    connect(button("removeField"), &QPushButton::clicked, m_fieldWindow,
            &CSelectFieldWnd::BeginDeleteMode);
    connect(button("removeAll"), &QPushButton::clicked, this, &CTestConnection::OnRemoveAll);
    // The order must follow the entries of CommandButtons, since ApplyButtons and SendButton use
    // the same index for the widget and its command.
    m_commandButtons = {button("print"), button("units"), button("zero"), button("txdBuffer")};
    for (int i = 0; i < kCommandButtonCount; ++i)
        connect(m_commandButtons[i], &QPushButton::clicked, this, [this, i] { SendButton(i); });
    ApplyButtons();
}

// Passes the protocol on to the link as well, so that frame cutting, command buttons and parsing
// change together.
void CTestConnection::SetProtocol(const SProtocol &protocol)
{
    m_protocol = protocol;
    m_link->SetProtocol(protocol);
    ApplyButtons();
}

// Works on either side of LoadSlot: the stored code serves a serial target set later, and the call
// to the link reaches one already set.
void CTestConnection::SetLineFormat(quint8 formatCode)
{
    m_lineFormat = formatCode;
    m_link->SetLineFormat(formatCode);
}

// A command without bytes leaves its button disabled. The suffix box is enabled when at least one
// command takes the suffix; disabling it does not clear the check, which is why SendButton tests
// takesSuffix too.
void CTestConnection::ApplyButtons()
{
    const auto buttons = CommandButtons(m_protocol.profile);
    bool suffix = false;
    for (int i = 0; i < kCommandButtonCount; ++i) {
        m_commandButtons[i]->setText(buttons[i].label);
        m_commandButtons[i]->setEnabled(!buttons[i].bytes.isEmpty());
        suffix = suffix || buttons[i].takesSuffix;
    }
    m_suffixBox->setEnabled(suffix);
}

bool CTestConnection::SetTcpTarget(quint32 address, quint16 port)
{
    return m_link->SetTcpTarget(address, port);
}

bool CTestConnection::SetSerialTarget(quint8 port, quint8 baudCode, quint8 formatCode)
{
    return m_link->SetSerialTarget(port, baudCode, formatCode);
}

bool CTestConnection::SetSerialTarget(quint8 port, quint8 baudCode, quint8 formatCode,
                                      const CPortMap &map)
{
    return m_link->SetSerialTarget(port, baudCode, formatCode, map);
}

void CTestConnection::SetSampleString(const QByteArray &sample)
{
    m_fieldWindow->SetSampleString(sample);
}

bool CTestConnection::AddField(const QString &name, qint32 first, qint32 end)
{
    return m_fieldWindow->AddField(name, first, end);
}

QByteArray CTestConnection::GetSampleString() const
{
    return m_fieldWindow->GetSampleString();
}

bool CTestConnection::HasField(int position) const
{
    return m_fieldWindow->HasField(position);
}

QString CTestConnection::GetFieldName(int position) const
{
    return m_fieldWindow->GetFieldName(position);
}

std::pair<qint32, qint32> CTestConnection::GetFieldRange(int position) const
{
    return m_fieldWindow->GetFieldRange(position);
}

void CTestConnection::LoadSlot(const SConnection &slot)
{
    if (slot.linkType == LINK_TCP)
        SetTcpTarget(slot.ipAddress, quint16(slot.tcpPort));
    else if (slot.linkType == LINK_COM)
        SetSerialTarget(quint8(slot.comPortIndex + 1), quint8(slot.baudIndex + 1), m_lineFormat);
    const auto &sample = slot.sampleData;
    SetSampleString(QByteArray(sample.data(), qsizetype(qstrnlen(sample.data(), sample.size()))));
    for (int k = 0; k < kUserFieldCount; ++k) {
        if (slot.fieldStart[k] == -1)
            continue;
        const auto &name = slot.fieldName[k];
        AddField(FromWindows1252(QByteArrayView(name.data(), qstrnlen(name.data(), name.size()))),
                 slot.fieldStart[k], slot.fieldEnd[k]);
    }
    m_advanced = slot.advancedMode != 0;
    m_delimiter = slot.delimiter;
    m_recording = slot.recording;
    m_marks.reset();
    if (slot.recording.record != ERecordChoice::Every) {
        m_marks = std::make_unique<SRecordMarks>();
        SRecordSetting recording = slot.recording;
        recording.weightField = WeightFieldOf(slot);
        m_marks->filter.SetSetting(recording);
        m_marks->layout.advancedMode = slot.advancedMode != 0;
        m_marks->layout.delimiter = slot.delimiter;
        for (int k = 0; k < kUserFieldCount; ++k)
            m_marks->layout.ranges[k] = {slot.fieldStart[k], slot.fieldEnd[k]};
    }
}

void CTestConnection::StoreSlot(SConnection &slot) const
{
    // One byte stays free so that the stored sample ends in a zero.
    const QByteArray sample = GetSampleString().left(kSampleDataSize - 1);
    // After a command button the sample is empty until an answer comes; the slot then keeps the
    // sample it had.
    if (!sample.isEmpty()) {
        slot.sampleData.fill(0);
        std::memcpy(slot.sampleData.data(), sample.constData(), size_t(sample.size()));
    }
    for (int k = 0; k < kUserFieldCount; ++k) {
        auto &name = slot.fieldName[k];
        name.fill(0);
        if (!HasField(k)) {
            slot.fieldStart[k] = -1;
            slot.fieldEnd[k] = -1;
            continue;
        }
        // A character the code page lacks becomes a question mark rather than losing the name.
        QByteArray bytes;
        // Converts one character at a time, so that one failure costs a single question mark and
        // the rest of the name survives.
        for (const QChar c : GetFieldName(k))
            bytes += ToWindows1252(QStringView(&c, 1)).value_or(QByteArrayLiteral("?"));
        // The code page has one byte per character, so the cut cannot split a character, and the
        // last byte of the array stays zero.
        bytes.truncate(kFieldNameSize - 1);
        std::memcpy(name.data(), bytes.constData(), size_t(bytes.size()));
        std::tie(slot.fieldStart[k], slot.fieldEnd[k]) = GetFieldRange(k);
    }
}

void CTestConnection::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The link opens with the window, once, and never again during its life.
    if (!m_started) {
        m_started = true;
        m_link->Start();
    }
}

// Ok, Cancel and the close box all end here. Stopping the link first keeps a late data string from
// replacing the sample before the caller reads it back.
void CTestConnection::done(int result)
{
    m_link->Stop();
    QDialog::done(result);
}

void CTestConnection::AppendToDisplay(const QString &text)
{
    // Counts text blocks, and a final line feed opens a new one: nine strings ending in LF make
    // ten blocks, so the tenth string clears the display and stands there alone.
    const QString kept =
        m_display->blockCount() < kDisplayLineLimit ? m_display->toPlainText() : QString();
    // Joined directly, because appendPlainText would start a new paragraph for each piece, even
    // where the previous text had no line end.
    m_display->setPlainText(kept + text);
    // With the desktop's fonts fewer than ten lines may fit: keep the newest one in sight.
    QTextCursor end(m_display->document());
    end.movePosition(QTextCursor::End);
    m_display->setTextCursor(end);
    m_display->ensureCursorVisible();
}

QString CTestConnection::DisplayText(const QByteArray &received)
{
    QString text;
    text.reserve(received.size());
    // A CR is dropped only when an LF follows it directly; a lone CR, or one in last place, shows
    // as a glyph. The cast keeps bytes from 128 up from turning negative where char is signed.
    for (qsizetype i = 0; i < received.size(); ++i) {
        const char byte = received[i];
        if (byte == '\n')
            text.append(QLatin1Char('\n'));
        else if (byte == '\r' && i + 1 < received.size() && received[i + 1] == '\n')
            continue;
        else
            text.append(Cp437Glyph(static_cast<unsigned char>(byte)));
    }
    return text;
}

// Builds the line from parts two spaces apart. Motion appears for every understood frame, while
// units and status are left out when empty.
QString CTestConnection::ReadingText(const SScaleReading &reading)
{
    if (!reading.understood)
        return QStringLiteral("Not a frame of this protocol.");
    QStringList parts;
    if (!reading.weight.isEmpty()) {
        parts.append(QStringLiteral("Weight: ") + DisplayText(reading.weight) +
                     (reading.weightIsNumber ? QString() : QStringLiteral(" (no number)")));
    } else {
        parts.append(QStringLiteral("No weight"));
    }
    if (!reading.units.isEmpty())
        parts.append(QStringLiteral("Units: ") + DisplayText(reading.units));
    parts.append(QStringLiteral("Motion: ") + QString::fromLatin1(reading.MotionText()));
    const QByteArray status = reading.StatusText();
    if (!status.isEmpty())
        parts.append(QStringLiteral("Status: ") + QString::fromLatin1(status));
    return parts.join(QStringLiteral("  "));
}

QString CTestConnection::FieldsText(const QByteArray &received) const
{
    SConnection fields;
    fields.recording = m_recording;
    StoreSlot(fields);
    SRowLayout layout;
    layout.advancedMode = true;
    layout.delimiter = m_delimiter;
    layout.protocol = m_protocol;
    std::vector<int> order;
    for (int k = 0; k < kUserFieldCount; ++k) {
        layout.ranges[k] = {fields.fieldStart[k], fields.fieldEnd[k]};
        if (fields.fieldStart[k] != -1)
            order.push_back(k);
    }
    if (order.empty())
        return QStringLiteral("No fields defined.");
    // Delimited fields are the segments in field order; fixed ones stand where they were marked.
    if (m_delimiter == 0)
        std::stable_sort(order.begin(), order.end(), [&fields](int a, int b) {
            return fields.fieldStart[a] < fields.fieldStart[b];
        });
    const SRowRecord row = BuildRow(layout, 0, received, QDateTime());
    const auto name = [this](int k) {
        return GetFieldName(k);
    };
    QStringList parts;
    for (const int k : order)
        parts.append(name(k) + QStringLiteral(": ") + DisplayText(row.values[k]));
    const int weight = WeightFieldOf(fields);
    if (weight >= 0 && weight < kUserFieldCount && fields.fieldStart[weight] != -1)
        parts.append(QStringLiteral("Weight (%1): ").arg(name(weight)) +
                     DisplayText(row.values[weight]));
    else
        parts.append(QStringLiteral("No weight field"));
    parts.append(QStringLiteral("Motion: ") +
                 (row.motion ? QStringLiteral("Motion") : QStringLiteral("Stable")));
    return parts.join(QStringLiteral("  "));
}

void CTestConnection::OnDataString(const QByteArray &received)
{
    // Fields are cut from cleaned data strings during collection, so they are marked on one;
    // profiles whose status bytes may be anything keep every byte.
    QByteArray cleaned = received;
    if (CleansFrame(m_protocol.profile))
        cleaned.truncate(CleanDataString(cleaned.data(), cleaned.size()));
    QString mark;
    if (m_marks) {
        // The row and the filter the collection would use, so the marks and the status flags
        // that keep a reading from being recorded are the collection's own.
        m_marks->layout.protocol = m_protocol;
        const SRowRecord row = BuildRow(m_marks->layout, 0, received, QDateTime());
        mark = QLatin1String(m_marks->filter.OfferRow(row) ? kRecordedMark : kSkippedMark);
    }
    AppendToDisplay(mark + DisplayText(received));
    m_parsed->setText(m_advanced ? FieldsText(received)
                                 : ReadingText(ParseFrame(m_protocol, received)));
    m_parsed->setToolTip(m_parsed->text()); // many fields run past the line's end
    m_fieldWindow->SetSampleString(cleaned);
}

// Looks the command up at the time of the click, so a changed protocol counts at once. An empty
// command returns before the sample is cleared.
void CTestConnection::SendButton(int button)
{
    const SCommandButton command = CommandButtons(m_protocol.profile)[button];
    if (command.bytes.isEmpty())
        return;
    QByteArray bytes = command.bytes;
    if (command.takesSuffix && m_commandSuffix)
        bytes.append('\r');
    SendRaw(bytes);
}

// Clears before sending, so that the clearing cannot wipe out an answer.
void CTestConnection::SendRaw(const QByteArray &bytes)
{
    // The answer replaces the sample; until then none is shown.
    m_fieldWindow->SetSampleString(QByteArray());
    m_link->Send(bytes);
}

void CTestConnection::OnRemoveAll()
{
    // Must be a named variable: a temporary would end before the question is asked.
    const CModalQuestions::COwnerScope owner(m_questions, this);
    if (m_questions.ConfirmRemoveFields())
        m_fieldWindow->RemoveAllFields();
}

// Sorts before accepting, because the caller stores fields by position: fields starting at columns
// 20 and 5 are read back as 5, then 20. Cancel skips the sorting.
void CTestConnection::OnOk()
{
    m_fieldWindow->SortFields();
    accept();
}
