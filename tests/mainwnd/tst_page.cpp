/*
 * Drives a connection page through a fake view and scripted answers, so its rules can be checked
 * without a real window. A test puts a state into the view's controls, calls the handler for that
 * control, and then compares the slot list, the configuration and the view with what is expected.
 * Before a test function or data row runs, a fresh temporary directory, configuration, view and
 * page are built and slot 0 is shown. The page, the configuration and the tests work on the same
 * slot list, so a change made directly in a slot reaches the view after the page is told to show
 * it again.
 */
#include "CFakePageView.h"
#include "CScriptedQuestions.h"
#include "config/CConfiguration.h"
#include "config/DataFolder.h"
#include "mainwnd/CConnectionPage.h"
#include "mainwnd/PageIds.h"
#include "mainwnd/PageLists.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace PageId;

namespace {

// Builds a port that carries just a friendly name, because the COM marks are tested by varying
// that text.
SSerInfo Port(const QString &friendlyName)
{
    SSerInfo info;
    info.friendlyName = friendlyName;
    return info;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and feeds a slot from the one
// with the same name plus _data. Since the class has Q_OBJECT inside a .cpp file, the .moc include
// at the end has to stay.
class TestPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void columnNames_data();
    void columnNames();
    void comMarks_data();
    void comMarks();
    void entryText_data();
    void entryText();
    void emptySlotList();
    void setSlotCount_data();
    void setSlotCount();
    void portRule_data();
    void portRule();
    void portLeftEmpty();
    void longDescription();
    void descriptionInWindows1252();
    void delimiterShown_data();
    void delimiterShown();
    void variableLengthUnchecked();
    void fieldCombos();
    void linkTypeNoneLeavesFourControls();
    void advancedModeDisablesFixedColumns();
    void linkTypeClicks_data();
    void linkTypeClicks();
    void choicesStored_data();
    void choicesStored();
    void copyFromConnection_data();
    void copyFromConnection();
    void entryBeyondSlotCountEditsNothing();
    void printBufferSavesAtOnce_data();
    void printBufferSavesAtOnce();
    void recordControlsShown_data();
    void recordControlsShown();
    void recordControlsEnabled();
    void recordSettingsStored();
    void weightFieldByName_data();
    void weightFieldByName();
    void protocolControls();

private:
    /// A page over default slots, slot 1 shown, as start-up leaves it.
    void MakePage();
    // The reference belongs to the configuration of the running test and is dangling once MakePage
    // or cleanup has replaced or released it.
    CConnectionList &Slots() { return m_config->Slots(); }

    // Declared first and so destroyed last. Replacing the pointer in init deletes the directory of
    // the test before, with the files written there.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Given to both the configuration and the page when they are built; answers scripted later in
    // a test still reach them through this object.
    CScriptedQuestions m_questions;
    std::unique_ptr<CConfiguration> m_config;
    CFakePageView m_view;
    // Built from the three members above it, so it is declared after them and goes first on
    // destruction.
    std::unique_ptr<CConnectionPage> m_page;
};

// Qt Test calls this before each data row as well as before each plain test, so rows cannot see
// each other's slots or files.
void TestPage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Both variables point into the fresh directory and must be set before MakePage builds and
    // starts the configuration.
    qputenv("PONDERIX_DATA_DIR", m_dir->filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("PONDERIX_SETTINGS", m_dir->filePath(QStringLiteral("ponderix.conf")).toLocal8Bit());
    // Answers and recorded requests from an earlier row are dropped here, before the new page can
    // ask anything.
    m_questions = CScriptedQuestions();
    MakePage();
}

void TestPage::cleanup()
{
    // A test that scripts an answer thereby also claims that the page asks the question; an answer
    // left over fails the test.
    QVERIFY2(m_questions.Exhausted(), "a scripted answer was not asked for");
    // The page was built on the configuration, so it is released before it.
    m_page.reset();
    m_config.reset();
    qunsetenv("PONDERIX_DATA_DIR");
    qunsetenv("PONDERIX_SETTINGS");
}

void TestPage::MakePage()
{
    m_view = CFakePageView();
    m_config = std::make_unique<CConfiguration>(m_questions);
    m_page = std::make_unique<CConnectionPage>(*m_config, m_view, m_questions);
    // The fake view has no layout, so the tests supply one. The three link type buttons get
    // distinct heights, and linkTypeClicks expects kAnalyzeData to move to the height of the
    // button clicked: 15 for TCP, 31 for COM, 47 for NONE.
    m_view[kTcp].top = 15;
    m_view[kCom].top = 31;
    m_view[kNone].top = 47;
    m_view[kAnalyzeData].top = 31;
    // The lists are filled before a slot is first shown, because slot values appear as positions
    // in them. With no ports passed in, no COM entry gets a star.
    FillPageLists(m_view, {});
    m_config->StartUp();
    m_page->FillConnectionList();
    m_page->SelectCurrentSlot();
}

// Position 0 stands for a column that is not written, and the letters start at 1. For 200, 199 = 7
// * 26 + 17, which gives the 7th letter G and, counting from A as 0, R. The end is HZ: 1 + 26 + 8
// * 26 = 235 entries, positions 0 to 234.
void TestPage::columnNames_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("name");
    QTest::newRow("not written") << 0 << "NA";
    QTest::newRow("first") << 1 << "A";
    QTest::newRow("last single") << 26 << "Z";
    QTest::newRow("first double") << 27 << "AA";
    QTest::newRow("B row") << 53 << "BA";
    QTest::newRow("200") << 200 << "GR";
    QTest::newRow("last") << 234 << "HZ";
}

void TestPage::columnNames()
{
    QFETCH(int, position);
    const QStringList entries = PageLists::ColumnEntries();
    QCOMPARE(entries.size(), 235);
    // QTEST compares with the value of the named data column, so "name" needs no QFETCH.
    QTEST(entries.at(position), "name");
}

void TestPage::comMarks_data()
{
    QTest::addColumn<QStringList>("friendlyNames");
    QTest::addColumn<QList<int>>("marked");
    QTest::newRow("COM1 and COM12")
        << QStringList{"USB Serial Port (COM1)", "Prolific (COM12)"} << QList<int>{1, 12};
    // COM1 is a prefix of COM12, so a plain search for the text would mark both entries.
    QTest::newRow("COM12 alone does not mark COM1")
        << QStringList{"Prolific (COM12)"} << QList<int>{12};
    // The number must be followed by something, as by the bracket in the rows above; at the very
    // end of the name it gives no mark.
    QTest::newRow("nothing after the number") << QStringList{"Port COM3"} << QList<int>{};
    QTest::newRow("none discovered") << QStringList{} << QList<int>{};
}

void TestPage::comMarks()
{
    QFETCH(QStringList, friendlyNames);
    QFETCH(QList<int>, marked);
    QList<SSerInfo> ports;
    for (const QString &name : friendlyNames)
        ports << Port(name);
    const QStringList entries = PageLists::ComPortEntries(ports);
    QCOMPARE(entries.size(), 255);
    // Unmarked entries are compared too, so a star on a wrong port fails. COM k stands at position
    // k - 1.
    for (int k = 1; k <= 255; ++k) {
        const QString plain = QStringLiteral("COM%1").arg(k);
        QCOMPARE(entries.at(k - 1), marked.contains(k) ? plain + QStringLiteral(" *") : plain);
    }
}

// The sheet index counts from 0 and the entry from 1, padded to two digits: index 11 gives "12:
// Silo". The two blanks after the colon stay even when the description is empty. A link type other
// than COM or TCP reads "None" whatever the slot holds.
void TestPage::entryText_data()
{
    QTest::addColumn<int>("linkType");
    QTest::addColumn<int>("sheetIndex");
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("entry");
    QTest::newRow("COM on sheet 12") << LINK_COM << 11 << QByteArray("Silo") << "12:  Silo";
    QTest::newRow("TCP on sheet 1") << LINK_TCP << 0 << QByteArray() << "01:  ";
    QTest::newRow("none") << LINK_NONE << 5 << QByteArray("Silo") << "None";
    QTest::newRow("unknown link type") << 7 << 5 << QByteArray("Silo") << "None";
    // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so this row
    // tells the two decodings apart.
    QTest::newRow("Windows-1252") << LINK_TCP << 2 << QByteArray("Waage \x80") << "03:  Waage €";
}

void TestPage::entryText()
{
    QFETCH(int, linkType);
    QFETCH(int, sheetIndex);
    QFETCH(QByteArray, description);
    SConnection slot;
    slot.linkType = linkType;
    slot.sheetIndex = sheetIndex;
    StoreText(slot.description.data(), kDescriptionSize, description);
    QTEST(CConnectionPage::EntryText(slot), "entry");
}

// With no slots at all the list still offers 100 entries reading "None" and has the first chosen,
// while ShowSlot refuses and the page slot is -1.
void TestPage::emptySlotList()
{
    Slots().Clear();
    m_page->FillConnectionList();
    m_page->SelectCurrentSlot();
    QCOMPARE(m_view.Entries(kConnectionList), QStringList(100, QStringLiteral("None")));
    QCOMPARE(m_view.Choice(kConnectionList), 0);
    QVERIFY(!m_page->ShowSlot(0));
    QCOMPARE(m_page->PageSlot(), -1);

    // The rules have no slot to write into; they must leave the list empty and not fail.
    m_view[kDescription].text = QStringLiteral("x");
    m_page->OnDescriptionChanged();
    m_page->OnLinkTypeClicked(LINK_TCP);
    m_page->OnChoiceMade(kSheet);
    // The copy asks for its source even though there is no slot to copy into; without this answer
    // being used up, cleanup would fail.
    m_questions.AnswerCopySource(0);
    m_page->CopyFromConnection();
    QVERIFY(Slots().IsEmpty());
    QCOMPARE(m_view.Entries(kConnectionList).first(), QStringLiteral("None"));
}

// The accepted range is 1 to 100. The rows for 0 and 101 lie just outside it and expect the 100
// default slots to remain.
void TestPage::setSlotCount_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("done");
    QTest::addColumn<int>("count");
    QTest::newRow("0") << 0 << false << 100;
    QTest::newRow("101") << 101 << false << 100;
    QTest::newRow("10") << 10 << true << 10;
    QTest::newRow("1") << 1 << true << 1;
}

void TestPage::setSlotCount()
{
    QFETCH(int, n);
    const QString named = m_dir->filePath(QStringLiteral("Config.bin"));
    // Gives the configuration a current file name, so that the test can see whether the name is
    // dropped or kept.
    QVERIFY(m_config->WriteConfigFile(named));
    Slots().MoveTo(4);
    // One slot is made different from the defaults. After an accepted count it must read "None"
    // again, even with 10 slots, where slot 4 still exists: the slots start afresh and are not
    // just cut off.
    Slots().SetLinkType(LINK_TCP);

    QTEST(m_page->SetSlotCount(n), "done");
    QFETCH(int, count);
    QCOMPARE(Slots().GetCount(), count);
    QCOMPARE(m_view.Entries(kConnectionList).size(), count);
    // Equal numbers mean the count was accepted, since the refused rows ask for 0 and 101 but
    // expect 100. Acceptance also clears the current file name and shows slot 0; refusal must
    // leave the name and slot 4 untouched.
    if (n == count) {
        QCOMPARE(m_config->SlotCount(), n);
        QVERIFY(m_config->CurrentFileName().isEmpty());
        QCOMPARE(m_view.Entries(kConnectionList), QStringList(n, QStringLiteral("None")));
        QCOMPARE(m_page->PageSlot(), 0);
    } else {
        QCOMPARE(m_config->CurrentFileName(), named);
        QCOMPARE(Slots().At(4).linkType, LINK_TCP);
    }
}

// The text is read like C's number parsing: leading blanks and a sign are taken, and reading stops
// at the first character that is no digit, so "12ab" gives 12 and "abc" gives 0. An empty box is
// the exception and gives the default 2101. No port range is applied, and a number too large for
// 32 bits ends at the largest qint32.
void TestPage::portRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("empty") << "" << 2101;
    QTest::newRow("digits then letters") << "12ab" << 12;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("negative") << "-5" << -5;
    QTest::newRow("leading blanks and sign") << "  +80" << 80;
    QTest::newRow("no range check") << "70000" << 70000;
    QTest::newRow("beyond int") << "99999999999" << std::numeric_limits<qint32>::max();
}

void TestPage::portRule()
{
    QFETCH(QString, text);
    m_view[kPort].text = text;
    m_page->OnPortLeft();
    QTEST(int(Slots().Current().tcpPort), "port");
    QCOMPARE(Slots().GetCurrentIndex(), 0);
}

void TestPage::portLeftEmpty()
{
    m_view[kPort].text.clear();
    m_page->OnPortLeft();
    QCOMPARE(m_view.Text(kPort), QString()); // the box keeps what the operator left
    // The default was stored when the box was left, but it becomes visible when the slot is shown
    // again.
    m_page->ShowSlot(0);
    QCOMPARE(m_view.Text(kPort), QStringLiteral("2101"));
}

void TestPage::longDescription()
{
    // A slot with link type NONE is listed as "None", so the description would not show in the
    // entry checked below.
    m_page->OnLinkTypeClicked(LINK_TCP);
    const QString sixty(60, u'd');
    m_view[kDescription].text = sixty;
    m_page->OnDescriptionChanged();
    // The slot keeps 49 of the 60 characters and the list entry shows those 49, while the box is
    // left alone so that typing is not disturbed.
    QCOMPARE(Slots().GetDescription(), QByteArray(49, 'd'));
    QCOMPARE(m_view.Entries(kConnectionList).at(0), QStringLiteral("01:  ") + QString(49, u'd'));
    QCOMPARE(m_view.Text(kDescription), sixty);
}

void TestPage::descriptionInWindows1252()
{
    m_view[kDescription].text = QStringLiteral("Größe €");
    m_page->OnDescriptionLeft();
    // The literal is split because a hex escape takes in every hex digit that follows: in "\xDFe"
    // the letter e would become part of the number.
    QCOMPARE(Slots().GetDescription(), QByteArray("Gr\xF6\xDF"
                                                  "e \x80"));
}

// Showing a slot can change it: outside advanced mode a stored delimiter is reset to '\0' by
// ShowSlot itself. The box for variable length is not stored separately but follows from whether a
// delimiter remains.
void TestPage::delimiterShown_data()
{
    QTest::addColumn<bool>("advanced");
    QTest::addColumn<char>("delimiter");
    QTest::addColumn<char>("kept");
    QTest::addColumn<bool>("variable");
    QTest::newRow("advanced keeps it") << true << ',' << ',' << true;
    QTest::newRow("simple loses it") << false << ',' << '\0' << false;
    QTest::newRow("advanced without one") << true << '\0' << '\0' << false;
}

void TestPage::delimiterShown()
{
    QFETCH(bool, advanced);
    QFETCH(char, delimiter);
    Slots().MoveTo(2);
    Slots().SetAdvancedMode(advanced);
    Slots().SetDelimiter(delimiter);
    QVERIFY(m_page->ShowSlot(2));
    QTEST(Slots().At(2).delimiter, "kept");
    QTEST(m_view.IsChecked(kVariableLength), "variable");
    // The delimiter box has text just when variable length is ticked; otherwise it must be empty
    // rather than hold a '\0' character.
    QCOMPARE(m_view.Text(kDelimiter),
             m_view.IsChecked(kVariableLength) ? QString(QLatin1Char(delimiter)) : QString());
    QCOMPARE(m_page->AdvancedMode(), advanced);
}

void TestPage::variableLengthUnchecked()
{
    Slots().SetAdvancedMode(1);
    Slots().SetDelimiter(';');
    // With link type NONE the delimiter box would be disabled whatever the other settings, and the
    // checks on it would prove nothing.
    Slots().SetLinkType(LINK_TCP);
    m_page->ShowSlot(0);
    QVERIFY(m_view.IsEnabled(kDelimiter));

    // The handler reads the state of the box, so the new state has to be set before the call, as a
    // real box would do.
    m_view[kVariableLength].checked = false; // the box toggles itself
    m_page->OnVariableLengthClicked();
    // Unticking clears the stored delimiter as well as the box. Ticking again just opens the box,
    // and the delimiter comes from what is typed afterwards.
    QCOMPARE(Slots().At(0).delimiter, '\0');
    QCOMPARE(m_view.Text(kDelimiter), QString());
    QVERIFY(!m_view.IsEnabled(kDelimiter));

    m_view[kVariableLength].checked = true;
    m_page->OnVariableLengthClicked();
    QVERIFY(m_view.IsEnabled(kDelimiter));
    m_view[kDelimiter].text = QStringLiteral("|");
    m_page->OnDelimiterChanged();
    QCOMPARE(Slots().At(0).delimiter, '|');
}

void TestPage::fieldCombos()
{
    SConnection &slot = Slots().Current();
    slot.fieldColumn[0] = 200;
    slot.fieldStart[0] = 3;
    StoreText(slot.fieldName[0].data(), kFieldNameSize, "Gross");
    slot.fieldColumn[1] = 12;
    // A negative start marks a user field as undefined, which hides its box and label even though
    // it has a column, here 12.
    slot.fieldStart[1] = -1;
    slot.fieldColumn[2] = -1;
    slot.fieldStart[2] = 0;
    // Field 2 is defined but has column -1. The choice is set to 9 beforehand so that a box left
    // alone can be told from one reset to nothing or to 0.
    m_view.SetChoice(FieldCombo(2), 9);
    m_page->FillFieldCombos();

    QCOMPARE(m_view.ChosenText(FieldCombo(0)), QStringLiteral("GR"));
    QCOMPARE(m_view.Text(FieldLabel(0)), QStringLiteral("Gross"));
    QVERIFY(m_view.IsShown(FieldCombo(0)) && m_view.IsShown(FieldLabel(0)));
    QVERIFY(!m_view.IsShown(FieldCombo(1)) && !m_view.IsShown(FieldLabel(1)));
    QCOMPARE(m_view.Choice(FieldCombo(2)), 9); // a negative column leaves the box as it was
}

// With link type NONE the six ids in usable must remain usable and every id in controls must not
// be.
void TestPage::linkTypeNoneLeavesFourControls()
{
    // Every control the operator could use, and the four of them that stay usable.
    const QList<int> usable{kConnectionList, kTcp, kCom, kNone, kCopyFrom, kCollectData};
    QList<int> controls{kAddress,        kPort,      kComPort,     kBaud,        kKeepAlive,
                        kAnalyzeData,    kSheet,     kRow,         kDescription, kAdvancedMode,
                        kVariableLength, kDelimiter, kSpecifyFile, kPrintBuffer, kSelectFilename,
                        kWorkbookFile,   kAutoSave};
    controls << QList<int>(std::begin(kFixedColumns), std::end(kFixedColumns));
    for (int k = 0; k < kUserFieldCount; ++k)
        controls << FieldCombo(k);
    // Advanced mode and the file setting are both on, and the link type must still keep the
    // controls they concern out of use.
    Slots().SetAdvancedMode(1);
    m_config->Settings().specifyFileToLoad = 1;
    m_page->ShowSlot(0);
    for (const int id : controls + usable) {
        // Hidden and disabled both count as unusable, so the test does not depend on which of the
        // two the page uses for a control.
        const bool canUse = m_view.IsShown(id) && m_view.IsEnabled(id);
        QVERIFY2(canUse == usable.contains(id), qPrintable(QString::number(id)));
    }
}

void TestPage::advancedModeDisablesFixedColumns()
{
    m_page->OnLinkTypeClicked(LINK_TCP);
    for (const int id : kFixedColumns)
        QVERIFY(m_view.IsEnabled(id));
    m_view[kAdvancedMode].checked = true;
    m_page->OnAdvancedModeClicked();
    QCOMPARE(Slots().At(0).advancedMode, quint8(1));
    // The fields of an advanced line replace weight, units and motion, while time and date stay
    // available.
    for (const int id : {kWeight, kUnits, kMotion})
        QVERIFY(!m_view.IsEnabled(id));
    for (const int id : {kTime, kDate, kVariableLength, FieldCombo(0), FieldLabel(15)})
        QVERIFY(m_view.IsEnabled(id));
    // Advanced mode alone does not open the delimiter box; that also takes variable length to be
    // ticked.
    QVERIFY(!m_view.IsEnabled(kDelimiter));
}

void TestPage::linkTypeClicks_data()
{
    QTest::addColumn<int>("linkType");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QList<int>>("hidden");
    QTest::addColumn<int>("analyzeTop");
    QTest::newRow("TCP/IP") << LINK_TCP
                            << QList<int>{kAddress,          kPort,       kKeepAlive, kDescription,
                                          kDescriptionLabel, kAnalyzeData}
                            << QList<int>{kComPort, kBaud} << 15;
    QTest::newRow("COM") << LINK_COM
                         << QList<int>{kComPort, kBaud, kDescription, kDescriptionLabel,
                                       kAnalyzeData}
                         << QList<int>{kAddress, kPort, kKeepAlive} << 31;
    QTest::newRow("NONE") << LINK_NONE << QList<int>{}
                          << QList<int>{kAddress,   kPort,        kComPort,          kBaud,
                                        kKeepAlive, kDescription, kDescriptionLabel, kAnalyzeData}
                          << 47;
}

void TestPage::linkTypeClicks()
{
    QFETCH(int, linkType);
    QFETCH(QList<int>, shown);
    QFETCH(QList<int>, hidden);
    Slots().MoveTo(3);
    Slots().SetSheetIndex(4);
    // SelectCurrentSlot goes by the entry chosen in the connection list, so the choice is set
    // along with the current slot.
    m_view.SetChoice(kConnectionList, 3);
    m_page->SelectCurrentSlot();
    // Slots start with link type NONE, so another type is clicked first to give the click on NONE
    // something to change.
    if (linkType == LINK_NONE)
        m_page->OnLinkTypeClicked(LINK_COM);

    m_page->OnLinkTypeClicked(linkType);
    QCOMPARE(Slots().At(3).linkType, linkType);
    QCOMPARE(m_view.IsChecked(kTcp), linkType == LINK_TCP);
    QCOMPARE(m_view.IsChecked(kCom), linkType == LINK_COM);
    QCOMPARE(m_view.IsChecked(kNone), linkType == LINK_NONE);
    // Sheet index 4 is listed as "05:  ". A sheet index that differs from the slot number 3 shows
    // that the entry takes its number from the sheet.
    QCOMPARE(m_view.Entries(kConnectionList).at(3),
             linkType == LINK_NONE ? QStringLiteral("None") : QStringLiteral("05:  "));
    for (const int id : shown)
        QVERIFY2(m_view.IsShown(id), qPrintable(QString::number(id)));
    for (const int id : hidden)
        QVERIFY2(!m_view.IsShown(id), qPrintable(QString::number(id)));
    QTEST(m_view.Top(kAnalyzeData), "analyzeTop");
}

// Position -1 means that nothing is chosen, and what is then stored depends on the box: 0 for
// sheet, line format and status, 3 for baud, but -1 itself for a user field, where it is a valid
// "no column".
void TestPage::choicesStored_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("stored");
    QTest::newRow("sheet") << kSheet << 11 << 11;
    QTest::newRow("sheet, nothing chosen") << kSheet << -1 << 0;
    QTest::newRow("baud, nothing chosen") << kBaud << -1 << 3;
    QTest::newRow("COM port") << kComPort << 254 << 254;
    QTest::newRow("row") << kRow << 999 << 999;
    QTest::newRow("date") << kDate << 234 << 234;
    QTest::newRow("field 16") << FieldCombo(15) << 30 << 30;
    QTest::newRow("field 1, nothing chosen") << FieldCombo(0) << -1 << -1;
    QTest::newRow("auto-save") << kAutoSave << 60 << 60;
    QTest::newRow("line format") << kLineFormat << 3 << 3;
    QTest::newRow("line format, nothing chosen") << kLineFormat << -1 << 0;
    QTest::newRow("status") << kStatus << 9 << 9;
    QTest::newRow("status, nothing chosen") << kStatus << -1 << 0;
    QTest::newRow("weighing id") << kWeighingId << 12 << 12;
    QTest::newRow("protocol") << kProtocol << 3 << 3;
}

void TestPage::choicesStored()
{
    QFETCH(int, id);
    QFETCH(int, position);
    Slots().SetLinkType(LINK_COM);
    m_page->ShowSlot(0);
    m_view.SetChoice(id, position);
    m_page->OnChoiceMade(id);
    const SConnection &slot = Slots().At(0);
    // Picks the value that the box under test writes to. Auto-save is held by the list as a whole
    // and not by a slot. The last branch takes any other id for a field box and relies on the ids
    // of the field boxes being consecutive.
    const int stored = id == kSheet        ? slot.sheetIndex
                       : id == kBaud       ? slot.baudIndex
                       : id == kComPort    ? slot.comPortIndex
                       : id == kRow        ? slot.rowChoice
                       : id == kDate       ? slot.columns.date
                       : id == kAutoSave   ? Slots().GetAutoSaveChoice()
                       : id == kLineFormat ? slot.lineFormat
                       : id == kStatus     ? slot.columns.status
                       : id == kWeighingId ? slot.columns.weighingId
                       : id == kProtocol   ? int(slot.protocol.profile)
                                           : slot.fieldColumn[id - FieldCombo(0)];
    QTEST(stored, "stored");
    // The entry is checked on every row, so that storing another choice does not spoil it: sheet
    // index 11 gives "12:  ", index 0 gives "01:  ".
    QCOMPARE(m_view.Entries(kConnectionList).at(0),
             QStringLiteral("%1:  ").arg(slot.sheetIndex + 1, 2, 10, QLatin1Char('0')));
}

// The answer counts from 0, so 0 is connection 1. An answer of -1, for connection 0, also copies
// from the first slot. One past the last slot and a cancelled question copy nothing, written here
// as source -1.
void TestPage::copyFromConnection_data()
{
    QTest::addColumn<std::optional<int>>("answer");
    QTest::addColumn<int>("source");
    QTest::newRow("connection 1") << std::optional<int>(0) << 0;
    QTest::newRow("connection 0") << std::optional<int>(-1) << 0;
    QTest::newRow("connection 3") << std::optional<int>(2) << 2;
    QTest::newRow("beyond the list") << std::optional<int>(100) << -1;
    QTest::newRow("cancelled") << std::optional<int>() << -1;
}

void TestPage::copyFromConnection()
{
    QFETCH(std::optional<int>, answer);
    QFETCH(int, source);
    // The two possible sources get values that differ by their index, such as weight column 20
    // against 22, so a copy from the wrong slot is noticed.
    for (const int i : {0, 2}) {
        Slots().MoveTo(i);
        SConnection &from = Slots().Current();
        from.advancedMode = 1;
        from.columns.weight = 20 + i;
        from.columns.date = 30 + i;
        from.columns.status = 50 + i;
        from.columns.weighingId = 60 + i;
        from.protocol.profile = EProtocol::Standard;
        from.fieldStart[4] = 2 + i;
        from.fieldEnd[4] = 8 + i;
        from.fieldColumn[4] = 40 + i;
        StoreText(from.fieldName[4].data(), kFieldNameSize, QByteArray("Net") + char('0' + i));
        Slots().SetSampleData(QByteArray("sample ") + char('0' + i));
        // The delimiter and the sheet are set in the source because they must not arrive in the
        // target.
        from.delimiter = ',';
        from.sheetIndex = 9;
    }
    Slots().MoveTo(5);
    Slots().SetLinkType(LINK_TCP);
    Slots().SetDescription("target");
    Slots().SetSheetIndex(3);
    m_view.SetChoice(kConnectionList, 5);
    m_page->SelectCurrentSlot();
    // A copy by value; a reference would follow the slot and compare it with itself.
    const SConnection before = Slots().At(5);

    m_questions.AnswerCopySource(answer);
    m_page->CopyFromConnection();
    QCOMPARE(Slots().GetCurrentIndex(), 5);
    QCOMPARE(m_page->PageSlot(), 5);
    const SConnection &to = Slots().At(5);
    if (source < 0) {
        // Compares the whole slot, so that a refused or cancelled copy may not change even one
        // member.
        QVERIFY(to == before);
        return;
    }
    const SConnection &from = Slots().At(source);
    QCOMPARE(to.advancedMode, from.advancedMode);
    QCOMPARE(to.columns.weight, from.columns.weight);
    QCOMPARE(to.columns.date, from.columns.date);
    QCOMPARE(to.columns.status, from.columns.status);
    QCOMPARE(to.columns.weighingId, from.columns.weighingId);
    QCOMPARE(to.sampleData, from.sampleData);
    QCOMPARE(to.fieldStart, from.fieldStart);
    QCOMPARE(to.fieldEnd, from.fieldEnd);
    QCOMPARE(to.fieldColumn, from.fieldColumn);
    QCOMPARE(to.fieldName, from.fieldName);
    // The link and its protocol, the sheet, the description and the delimiter stay the slot's
    // own.
    QCOMPARE(to.linkType, LINK_TCP);
    // The sources have the Standard profile while the target still has the default protocol, which
    // belongs to its link and stays.
    QCOMPARE(to.protocol, SProtocol{});
    QCOMPARE(to.sheetIndex, 3);
    QCOMPARE(to.description, before.description);
    QCOMPARE(to.delimiter, '\0');
    // The page shows the copy.
    QVERIFY(m_view.IsChecked(kAdvancedMode));
    QCOMPARE(m_view.Text(FieldLabel(4)), QString::fromLatin1(to.fieldName[4].data()));
    QVERIFY(m_view.IsShown(FieldCombo(4)));
}

void TestPage::entryBeyondSlotCountEditsNothing()
{
    // A configuration file may hold more slots than the window edits; the page must not write
    // an edit for the entry selected into the slot shown before.
    m_page->SetSlotCount(3);
    // Lowers the number the window edits without shortening the list: three slots remain, and
    // entry 2 is now beyond the count.
    m_config->SetSlotCountValue(2);
    m_view.SetChoice(kConnectionList, 2);
    m_page->SelectCurrentSlot();
    QCOMPARE(m_page->PageSlot(), -1);
    m_view[kDescription].text = QStringLiteral("stray");
    m_page->OnDescriptionChanged();
    m_page->OnLinkTypeClicked(LINK_TCP);
    // Looks at all three slots, since a stray edit could land in slot 0, shown before, as well as
    // in the selected one.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(Slots().At(i).linkType, LINK_NONE);
        QVERIFY(Slots().At(i).description[0] == 0);
    }
}

void TestPage::printBufferSavesAtOnce_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("saveAnswered");
    QTest::newRow("named") << true << false;
    QTest::newRow("unnamed, saved") << false << true;
    QTest::newRow("unnamed, cancelled") << false << false;
}

// A click on the print buffer box writes the configuration file straight away. With a current file
// name no question is asked; without one the operator is asked for a file.
void TestPage::printBufferSavesAtOnce()
{
    QFETCH(bool, named);
    QFETCH(bool, saveAnswered);
    const QString path = m_dir->filePath(QStringLiteral("Config.bin"));
    if (named)
        m_config->SetCurrentFileName(path);
    else
        m_questions.AnswerFile(saveAnswered ? path : QString());

    m_page->OnPrintBufferClicked();
    // The mode is switched on in memory even when the save is cancelled; what the cancel prevents
    // is the file.
    QCOMPARE(m_config->Settings().printBufferMode, quint8(1));
    QCOMPARE(m_questions.fileRequests.size(), named ? 0 : 1);
    if (!named)
        QCOMPARE(m_questions.fileRequests.first().title, QStringLiteral("Select File to Save"));
    const bool written = named || saveAnswered;
    QCOMPARE(QFile::exists(path), written);
    if (written) {
        CConnectionList list;
        SConfigSettings settings;
        // Reads the file into fresh objects, which shows that the new mode was already set when
        // the file was written.
        QVERIFY(LoadConfigFile(path, list, settings).ok());
        QCOMPARE(settings.printBufferMode, quint8(1));
    }
}

// The rows combine two rules. The record choice decides on the value box (weighing and change) and
// on the rearm box (weighing alone). The weight field appears in advanced mode for each choice but
// 0, because there is nothing to weigh by when every line is recorded.
void TestPage::recordControlsShown_data()
{
    QTest::addColumn<int>("record");
    QTest::addColumn<bool>("advanced");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QString>("valueLabel");
    const QList<int> valueBox{kRecordValueLabel, kRecordValue};
    const QList<int> weightField{kWeightFieldLabel, kWeightField};
    QTest::newRow("every") << 0 << false << QList<int>{} << QString();
    QTest::newRow("every, advanced") << 0 << true << QList<int>{} << QString();
    QTest::newRow("stable") << 1 << false << QList<int>{} << QString();
    QTest::newRow("stable, advanced") << 1 << true << weightField << QString();
    QTest::newRow("weighing") << 2 << false << valueBox + QList<int>{kRearmOn}
                              << QStringLiteral("Minimum:");
    QTest::newRow("weighing, advanced")
        << 2 << true << valueBox + weightField + QList<int>{kRearmOn} << QStringLiteral("Minimum:");
    QTest::newRow("change") << 3 << false << valueBox << QStringLiteral("Threshold:");
    QTest::newRow("change, advanced")
        << 3 << true << valueBox + weightField << QStringLiteral("Threshold:");
}

void TestPage::recordControlsShown()
{
    QFETCH(int, record);
    QFETCH(bool, advanced);
    QFETCH(QList<int>, shown);
    Slots().SetLinkType(LINK_TCP);
    m_page->ShowSlot(0);
    m_view[kAdvancedMode].checked = advanced;
    m_page->OnAdvancedModeClicked();
    m_view.SetChoice(kRecord, record);
    m_page->OnChoiceMade(kRecord);
    QCOMPARE(int(Slots().At(0).recording.record), record);
    QVERIFY(m_view.IsShown(kRecord) && m_view.IsShown(kRecordLabel));
    for (const int id :
         {kRecordValueLabel, kRecordValue, kRearmOn, kWeightFieldLabel, kWeightField})
        QVERIFY2(m_view.IsShown(id) == shown.contains(id), qPrintable(QString::number(id)));
    QFETCH(QString, valueLabel);
    // The label is compared just where it is visible; its text while hidden is left open.
    if (!valueLabel.isEmpty())
        QCOMPARE(m_view.Text(kRecordValueLabel), valueLabel);

    // Shown again from the slot, the page looks the same.
    m_page->ShowSlot(1);
    // Slot 1 still has the defaults, so showing it hides the boxes; otherwise their return with
    // slot 0 would prove nothing.
    QVERIFY(!m_view.IsShown(kRecordValue) && !m_view.IsShown(kWeightField));
    m_page->ShowSlot(0);
    QCOMPARE(m_view.Choice(kRecord), record);
    for (const int id : shown)
        QVERIFY(m_view.IsShown(id));
}

// While the operator has chosen none, the first defined field whose whole name fits is taken,
// ignoring case and surrounding blanks. "Netto" does not fit "Net". If no name fits, field 1 is
// taken, and if that is undefined, nothing is shown.
void TestPage::weightFieldByName_data()
{
    QTest::addColumn<QStringList>("names"); // user fields 0, 1, ... defined; "-" undefined
    QTest::addColumn<int>("chosen");        // the operator's choice; -1 none
    QTest::addColumn<QString>("shown");
    const QStringList plant{"Scale ID", "Tare", "Net", "Gross"};
    QTest::newRow("Net before Gross") << plant << -1 << "Net";
    QTest::newRow("any case, blanks") << QStringList{"ID", " WEIGHT "} << -1 << " WEIGHT ";
    QTest::newRow("gross") << QStringList{"ID", "gross", "Tare"} << -1 << "gross";
    QTest::newRow("no name fits: field 1") << QStringList{"ID", "Netto"} << -1 << "ID";
    QTest::newRow("undefined field 1, none fits") << QStringList{"-", "Netto"} << -1 << QString();
    QTest::newRow("the operator's choice") << plant << 1 << "Tare";
}

void TestPage::weightFieldByName()
{
    QFETCH(QStringList, names);
    QFETCH(int, chosen);
    QFETCH(QString, shown);
    Slots().SetLinkType(LINK_TCP);
    Slots().SetAdvancedMode(1);
    SConnection &slot = Slots().Current();
    for (int k = 0; k < names.size(); ++k) {
        if (names[k] == QLatin1String("-"))
            continue;
        // A start that is not negative defines the field; a name of "-" skips this and leaves the
        // field undefined.
        slot.fieldStart[k] = 2 * k;
        slot.fieldEnd[k] = 2 * k + 1;
        StoreText(slot.fieldName[k].data(), kFieldNameSize, names[k].toLatin1());
    }
    // This choice shows the weight field in advanced mode without needing a minimum or threshold.
    slot.recording.record = ERecordChoice::Stable;
    m_page->ShowSlot(0);
    if (chosen >= 0) {
        // The choice is a position among the defined fields. In the row that uses it all four are
        // defined, so position 1 is also field 1, "Tare".
        m_view.SetChoice(kWeightField, chosen);
        m_page->OnChoiceMade(kWeightField);
        QVERIFY(Slots().At(0).recording.weightFieldChosen);
        // Renaming a field after the choice does not move it.
        StoreText(Slots().Current().fieldName[0].data(), kFieldNameSize, "Weight");
        m_page->FillFieldCombos();
    }
    const int choice = m_view.Choice(kWeightField);
    QCOMPARE(choice < 0 ? QString() : m_view.Entries(kWeightField).value(choice), shown);
    // What the page shows is what a run weighs.
    const int field = WeightFieldOf(Slots().At(0));
    // The index is checked against the names first, because the field returned may lie past those
    // the row defines. An undefined field counts as an empty name, as in the view.
    QCOMPARE(field < names.size() && names[field] != QLatin1String("-") ? names[field] : QString(),
             shown);
}

void TestPage::recordControlsEnabled()
{
    const QList<int> simple{kRecordLabel, kRecord, kRecordValueLabel, kRecordValue, kRearmOn};
    const QList<int> advanced{kWeightFieldLabel, kWeightField};
    // Weighing uses the value box and the rearm box, so enabling can be checked for the whole
    // group in one go.
    Slots().SetRecordSetting({ERecordChoice::Weighing, 0.5, 0, ERearmOn::Zero, 0});
    m_page->ShowSlot(0); // link type NONE: nothing to set
    for (const int id : simple + advanced)
        QVERIFY(!m_view.IsEnabled(id));
    m_page->OnLinkTypeClicked(LINK_COM);
    for (const int id : simple)
        QVERIFY(m_view.IsEnabled(id));
    // Outside advanced mode the weight field is disabled as well as hidden.
    for (const int id : advanced)
        QVERIFY(!m_view.IsEnabled(id));
    m_view[kAdvancedMode].checked = true;
    m_page->OnAdvancedModeClicked();
    for (const int id : simple + advanced)
        QVERIFY(m_view.IsEnabled(id));
}

void TestPage::recordSettingsStored()
{
    Slots().SetLinkType(LINK_TCP);
    Slots().SetAdvancedMode(1);
    SConnection &slot = Slots().Current();
    slot.fieldStart[1] = 0;
    StoreText(slot.fieldName[1].data(), kFieldNameSize, "Gross");
    slot.fieldStart[4] = 8;
    StoreText(slot.fieldName[4].data(), kFieldNameSize, "Net");
    m_page->ShowSlot(0);
    // Undefined fields are left out of the list, so position 0 is field 1 and position 1 is field
    // 4.
    QCOMPARE(m_view.Entries(kWeightField), (QStringList{"Gross", "Net"}));
    // Both names fit, and Gross wins as the earlier field: the order of the fields decides, not a
    // ranking of the names.
    QCOMPARE(m_view.Choice(kWeightField), 0); // by its name, while none is chosen

    m_view.SetChoice(kRecord, int(ERecordChoice::Weighing));
    m_page->OnChoiceMade(kRecord);
    QCOMPARE(m_view.Text(kRecordValue), QStringLiteral("0.5"));
    m_view.SetChoice(kWeightField, 1);
    m_page->OnChoiceMade(kWeightField);
    m_view.SetChoice(kRearmOn, 1);
    m_page->OnChoiceMade(kRearmOn);

    // The box is stored when it loses the focus; a comma is a decimal mark too, and a text
    // that is no number gives the box back the stored value.
    for (const auto &[typed, stored, shown] : {std::tuple{"2,5", 2.5, "2.5"},
                                               {" 12 ", 12.0, "12"},
                                               {"-1", -1.0, "-1"},
                                               {"heavy", -1.0, "-1"}}) {
        m_view.SetText(kRecordValue, QLatin1String(typed));
        m_page->OnRecordValueLeft();
        QCOMPARE(Slots().At(0).recording.minimumWeight, stored);
        QCOMPARE(m_view.Text(kRecordValue), QLatin1String(shown));
    }
    // The same box now edits the threshold, which has its own member, so it shows 0 and not the
    // minimum.
    m_view.SetChoice(kRecord, int(ERecordChoice::Change));
    m_page->OnChoiceMade(kRecord);
    QCOMPARE(m_view.Text(kRecordValue), QStringLiteral("0"));
    // Unlike the minimum, a threshold may not be negative: "-3" and an empty text keep 0.25, while
    // 0 is accepted.
    for (const auto &[typed, stored] :
         {std::pair{"0.25", 0.25}, {"-3", 0.25}, {"", 0.25}, {"0", 0.0}}) {
        m_view.SetText(kRecordValue, QLatin1String(typed));
        m_page->OnRecordValueLeft();
        QCOMPARE(Slots().At(0).recording.changeThreshold, stored);
    }
    // The minimum of -1 survives the change to another record choice. The weight field is stored
    // as field number 4, not as position 1 in the list, so defining another field later does not
    // shift it.
    const SRecordSetting expected{ERecordChoice::Change, -1, 0, ERearmOn::Motion, 4, true};
    QCOMPARE(Slots().At(0).recording, expected);

    // The page shows the slot's settings again, and edits nothing while it shows no slot.
    m_page->ShowSlot(2);
    m_page->ShowSlot(0);
    QCOMPARE(m_view.Choice(kWeightField), 1);
    QCOMPARE(m_view.Choice(kRearmOn), 1);
    QCOMPARE(m_view.Text(kRecordValue), QStringLiteral("0"));
}

void TestPage::protocolControls()
{
    const QList<int> continuous{kMotionAtLabel, kMotionPosition, kMotionLetter};
    const QList<int> protocol = QList<int>{kProtocolLabel, kProtocol} + continuous;
    m_page->ShowSlot(0); // link type NONE
    for (const int id : protocol + QList<int>{kStatus})
        QVERIFY(!m_view.IsEnabled(id));
    for (const int id : continuous + QList<int>{kLineFormat})
        QVERIFY(!m_view.IsShown(id));
    QCOMPARE(m_view.Entries(kProtocol).size(), kProtocolCount);
    QCOMPARE(m_view.Entries(kLineFormat), (QStringList{"8N1", "8E1", "7E1", "7O1", "7N1", "7N2"}));

    // The line format goes with the baud rate, on serial slots only.
    m_page->OnLinkTypeClicked(LINK_COM);
    QVERIFY(m_view.IsShown(kLineFormat) && m_view.IsShown(kBaud));
    for (const int id : protocol + QList<int>{kStatus})
        QVERIFY(m_view.IsEnabled(id));
    m_page->OnLinkTypeClicked(LINK_TCP);
    QVERIFY(!m_view.IsShown(kLineFormat));

    // The motion position and letter belong to a continuous stream.
    m_view.SetChoice(kProtocol, int(EProtocol::Continuous));
    m_page->OnChoiceMade(kProtocol);
    QCOMPARE(Slots().At(0).protocol.profile, EProtocol::Continuous);
    for (const int id : continuous)
        QVERIFY(m_view.IsShown(id));
    QCOMPARE(m_view.Text(kMotionPosition), QStringLiteral("-1"));
    QCOMPARE(m_view.Text(kMotionLetter), QStringLiteral("M"));

    // Each box is stored when it loses the focus; what it cannot take gives back the stored
    // value.
    for (const auto &[typed, stored] :
         {std::pair{" 13 ", 13}, {"-2", 13}, {"x", 13}, {"259", 13}, {"-1", -1}, {"0", 0}}) {
        m_view.SetText(kMotionPosition, QLatin1String(typed));
        m_page->OnMotionPositionLeft();
        QCOMPARE(Slots().At(0).protocol.motionPosition, stored);
        QCOMPARE(m_view.Text(kMotionPosition), QString::number(stored));
    }
    // An empty text, a blank and a letter outside ASCII are refused and leave 'D'. Case is kept,
    // so "m" is stored as 'm'.
    for (const auto &[typed, stored] :
         {std::pair{"D", 'D'}, {"", 'D'}, {" ", 'D'}, {"\u00e9", 'D'}, {"m", 'm'}}) {
        // Decoded as UTF-8 and not as Latin-1, because the accented letter takes two bytes and
        // would otherwise arrive as two characters.
        m_view.SetText(kMotionLetter, QString::fromUtf8(typed));
        m_page->OnMotionLetterLeft();
        QCOMPARE(Slots().At(0).protocol.motionLetter, stored);
        QCOMPARE(m_view.Text(kMotionLetter), QString(QLatin1Char(stored)));
    }

    // The Status column is written beside the motion, so it goes with it in advanced mode.
    m_view[kAdvancedMode].checked = true;
    m_page->OnAdvancedModeClicked();
    QVERIFY(!m_view.IsEnabled(kStatus) && !m_view.IsEnabled(kMotion));
    QVERIFY(m_view.IsEnabled(kProtocol));
    QVERIFY(m_view.IsEnabled(kWeighingId)); // every row has its id, whatever its fields

    // Shown again from the slot; another profile hides the continuous stream's boxes.
    m_page->ShowSlot(1);
    QVERIFY(!m_view.IsShown(kMotionPosition));
    QCOMPARE(m_view.Choice(kProtocol), 0);
    m_page->ShowSlot(0);
    QCOMPARE(m_view.Choice(kProtocol), int(EProtocol::Continuous));
    QCOMPARE(m_view.Text(kMotionPosition), QStringLiteral("0"));
    QCOMPARE(m_view.Text(kMotionLetter), QStringLiteral("m"));
    // Changing to a profile without these boxes hides them but keeps their values, position 0 and
    // letter 'm', in the slot.
    m_view.SetChoice(kProtocol, int(EProtocol::Level01));
    m_page->OnChoiceMade(kProtocol);
    QVERIFY(!m_view.IsShown(kMotionLetter));
    QCOMPARE(Slots().At(0).protocol, (SProtocol{EProtocol::Level01, 0, 'm'}));
}

// Runs the whole class once and returns the result of qExec, which is 0 when no test failed.
int RunPageTests(int argc, char **argv)
{
    TestPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_page.moc"
