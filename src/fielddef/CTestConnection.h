#pragma once

#include "config/RecordSetting.h"
#include "protocols/ScaleProtocol.h"

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <array>
#include <memory>
#include <utility>

class CModalQuestions;
class CPortMap;
struct SConnection;
class CSelectFieldWnd;
class CTestLink;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

/// "Test Connection - Define Fields": opens a slot's link on its own, shows every data string
/// that arrives, sends the terminal's basic commands and hosts the field editor on the sample.
/// Set the target, the stored sample and the fields before showing it; after it was accepted,
/// read the sample and the fields back. Cancel means nothing is read back.
class CTestConnection : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kDisplayLineLimit = 10;
    /// Put before each data string that the slot's recording setting would record; when the
    /// setting records every data string, no line is marked.
    static constexpr char kRecordedMark[] = "> ";
    static constexpr char kSkippedMark[] = "  ";

    explicit CTestConnection(CModalQuestions &questions, QWidget *parent = nullptr);
    ~CTestConnection() override;

    /// A TCP slot: address with its first octet in the most significant byte. False, changing
    /// nothing, when a TCP target is already set.
    bool SetTcpTarget(quint32 address, quint16 port);
    /// A serial slot: COM port, the link's baud code and format code; map gives the device
    /// paths, the installation's port map when left out. Always true.
    bool SetSerialTarget(quint8 port, quint8 baudCode, quint8 formatCode);
    bool SetSerialTarget(quint8 port, quint8 baudCode, quint8 formatCode, const CPortMap &map);
    /// The terminal's protocol: what the command buttons send and say, where the link cuts
    /// frames and how each frame is read for the line under the display. Generic until set.
    void SetProtocol(const SProtocol &protocol);
    /// The serial line format code (0 8N1 to 5 7N2) that LoadSlot gives a serial link; also
    /// applied to a serial target already set. 8N1 until set.
    void SetLineFormat(quint8 formatCode);
    /// The slot's stored sample, shown as it is.
    void SetSampleString(const QByteArray &sample);
    /// One of the slot's fields; false when 16 are already there.
    bool AddField(const QString &name, qint32 first, qint32 end);

    /// The sample shown now: the last data string with STX and asterisks removed, the stored
    /// sample, or empty after a command button.
    QByteArray GetSampleString() const;
    bool HasField(int position) const;
    QString GetFieldName(int position) const;
    /// First and end column of an occupied position.
    std::pair<qint32, qint32> GetFieldRange(int position) const;

    /// What Analyze Data gives the window from a slot: its link by link type, its stored sample,
    /// every field whose start is not -1, and its recording setting for the marks.
    void LoadSlot(const SConnection &slot);
    /// What Analyze Data keeps after Ok: the sample when one is shown, and all 16 field
    /// positions, an empty one as an empty name with -1 for both columns. Field columns stay.
    void StoreSlot(SConnection &slot) const;

    /// Appends text unchanged, after emptying a display that already holds ten lines.
    void AppendToDisplay(const QString &text);
    /// A data string as the display shows it: CR LF and LF end lines, every other byte is one
    /// glyph.
    static QString DisplayText(const QByteArray &received);
    /// What a frame says, as the line under the display shows it.
    static QString ReadingText(const SScaleReading &reading);
    /// In advanced mode, what the line under the display shows instead: each field the window
    /// holds now, by name in column order, with its value in received, and the weight from the
    /// connection's weight field (WeightFieldOf), as a collection would cut them.
    QString FieldsText(const QByteArray &received) const;

    CSelectFieldWnd *FieldWindow() const { return m_fieldWindow; }
    CTestLink *Link() const { return m_link; }
    QPlainTextEdit *Display() const { return m_display; }
    /// What the last frame holds, under the display: its reading, or in advanced mode its fields.
    QLabel *ParsedLine() const { return m_parsed; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void BuildForm();
    void OnDataString(const QByteArray &received);
    /// Clears the sample, then sends the button's command, followed by CR when "XT40" is
    /// checked and the profile's commands are bare letters.
    void SendButton(int button);
    void ApplyButtons();
    void SendRaw(const QByteArray &bytes);
    void OnRemoveAll();
    void OnOk();

    CModalQuestions &m_questions;
    CTestLink *m_link = nullptr;
    CSelectFieldWnd *m_fieldWindow = nullptr;
    QPlainTextEdit *m_display = nullptr;
    QCheckBox *m_suffixBox = nullptr;
    QLabel *m_parsed = nullptr;
    std::array<QPushButton *, kCommandButtonCount> m_commandButtons = {};
    SProtocol m_protocol;
    quint8 m_lineFormat = 0;
    // The slot's, from LoadSlot: how its data strings are cut into fields and which is the weight.
    bool m_advanced = false;
    char m_delimiter = 0;
    SRecordSetting m_recording;
    bool m_commandSuffix = false;
    bool m_started = false;
    struct SRecordMarks;
    std::unique_ptr<SRecordMarks> m_marks; // none: every data string would be recorded
};
