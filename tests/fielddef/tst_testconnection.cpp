/*
 * Drives the connection test dialog from the outside, with a ponderix-terminal process, a TCP peer
 * or a pty at the far end, or with no device at all. A case gives the dialog a target or a slot,
 * shows it, waits for the link where there is one, then presses a button or lets a data string
 * arrive, and compares sample, display and parsed line. Cases without a device emit the link's
 * DataString signal themselves, which takes the same path into the dialog. Targets, slots and
 * protocol go in before show(), and a link is looked at after it.
 */
#include "CScriptedQuestions.h"
#include "TerminalFixtures.h"
#include "config/SConnection.h"
#include "fielddef/CSelectFieldWnd.h"
#include "fielddef/CTestConnection.h"
#include "fielddef/CTestLink.h"
#include "links/CPortMap.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <cstring>
#include <memory>

namespace {

using Range = std::pair<qint32, qint32>;
constexpr int kTimeout = 30000; // generous: many test programs may share a loaded machine
// The same number has to go to SetDevicePath and to SetSerialTarget in SerialTo, since it ties the
// device path to the dialog's target.
constexpr quint8 kTestPort = 7;
constexpr quint32 kLoopback = 0x7F000001;

// A dialog together with the object that answers its questions. Members are built in declared
// order and destroyed in reverse, so questions must stay first: the dialog's initialiser uses it,
// and it outlives the dialog.
struct SDialog
{
    CScriptedQuestions questions;
    CTestConnection dialog{questions};

    // Looks the button up by its object name, so the name must be one that the dialog gives to a
    // button; findChild returns null for others.
    QPushButton *Button(const char *name)
    {
        return dialog.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // Sends real mouse events, as a user's click would, where buttonsFollowTheProfile calls
    // click() on the button directly.
    void Press(const char *name) { QTest::mouseClick(Button(name), Qt::LeftButton); }
    void SetSuffix(bool on)
    {
        dialog.findChild<QCheckBox *>(QStringLiteral("xt40"))->setChecked(on);
    }
    // The display's whole text. toPlainText puts one '\n' between lines, so a data string that
    // ended its line shows up with a final '\n'.
    QString Shown() const { return dialog.Display()->toPlainText(); }
    // Maps kTestPort to the given path and makes it the dialog's serial target. The map lives only
    // for this call, so the dialog must have what it needs from it when SetSerialTarget returns.
    void SerialTo(const QString &path)
    {
        CPortMap map;
        map.SetDevicePath(kTestPort, path);
        dialog.SetSerialTarget(kTestPort, 4, 0, map);
    }
};

// Zeroes the whole array first and then copies at most size - 1 bytes, so the last byte stays
// zero: a longer text is cut, and nothing of an earlier name is left behind a shorter one.
void SetText(std::array<char, kFieldNameSize> &name, const char *text)
{
    name.fill(0);
    std::strncpy(name.data(), text, name.size() - 1);
}

} // namespace

// QTest runs the private slots in the order declared. A slot ending in _data fills a table first,
// and the slot of the same name without the ending then runs once for each row of it.
class TestTestConnection : public QObject
{
    Q_OBJECT
private slots:
    void printClearsTheSampleUntilTheAnswer();
    void commandBytes_data();
    void commandBytes();
    void buttonsFollowTheProfile_data();
    void buttonsFollowTheProfile();
    void liveFramesOfAProfile_data();
    void liveFramesOfAProfile();
    void serialLineFormatReachesTheLink();
    void displayStartsAfreshAtTenLines_data();
    void displayStartsAfreshAtTenLines();
    void newestLineIsVisible();
    void sampleIsCleanedAndDisplayIsNot();
    void serialPollTakesOneDataStringPerTick();
    void serialBytesBeforeTheOpenAreDropped();
    void serialTerminalOnItsOwnTimer();
    void failuresAreShown_data();
    void failuresAreShown();
    void slotWithoutLinkShowsTheStoredSample();
    void readBackAfterOkOrCancel();
    void marksWhatWouldBeRecorded();
    void advancedModeShowsTheFields_data();
    void advancedModeShowsTheFields();
};

// Print must empty the sample at once and the answer must fill it again. The stored sample is put
// in beforehand, so that the empty one after the press proves a clearing and not a sample that was
// never set.
void TestTestConnection::printClearsTheSampleUntilTheAnswer()
{
    if (CTerminalProcess::Program().isEmpty())
        QSKIP("this build has no ponderix-terminal");
    CTerminalProcess terminal;
    QVERIFY(terminal.Start({QStringLiteral("--format"), QStringLiteral("asterisks"),
                            QStringLiteral("--interval"), QStringLiteral("0")}));
    SDialog d;
    d.dialog.SetTcpTarget(kLoopback, terminal.Port());
    // A second target is turned down once the first is set, so the dialog goes on to connect to
    // the terminal and not to port 1.
    QVERIFY(!d.dialog.SetTcpTarget(kLoopback, 1));
    d.dialog.SetSampleString("stored sample\r\n");
    d.dialog.show();
    QTRY_VERIFY_WITH_TIMEOUT(d.dialog.Link()->IsTcpConnected(), kTimeout);

    d.Press("print");
    QCOMPARE(d.dialog.GetSampleString(), QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(!d.dialog.GetSampleString().isEmpty(), kTimeout);
    const QByteArray sample = d.dialog.GetSampleString();
    // The terminal wraps its data strings in asterisks. They must be gone from the sample but, as
    // the next check shows, still stand in the display.
    QVERIFY2(sample.endsWith(" lb GR\r\n") && !sample.contains('*'), sample.constData());
    QVERIFY(d.Shown().contains(QLatin1Char('*')));
}

// Crosses eight button and suffix rows with two kinds of link, which makes 16 cases. The XT40
// suffix adds a carriage return to W, U and Z; the buffer command has one either way, so both its
// rows expect "D\r".
void TestTestConnection::commandBytes_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<bool>("suffix");
    QTest::addColumn<QByteArray>("expected");
    struct SRow
    {
        const char *button;
        bool suffix;
        const char *expected;
    };
    const SRow rows[] = {
        {"print", false, "W"},       {"print", true, "W\r"},     {"units", false, "U"},
        {"units", true, "U\r"},      {"zero", false, "Z"},       {"zero", true, "Z\r"},
        {"txdBuffer", false, "D\r"}, {"txdBuffer", true, "D\r"},
    };
    for (const bool serial : {false, true}) {
        for (const SRow &row : rows) {
            // Builds a tag of its own for each case, such as "tcp print" or "serial zero XT40", so
            // that a failure names its link, button and suffix.
            QTest::addRow("%s %s%s", serial ? "serial" : "tcp", row.button,
                          row.suffix ? " XT40" : "")
                << serial << QByteArray(row.button) << row.suffix << QByteArray(row.expected);
        }
    }
}

// Presses one button over one kind of link and compares the bytes that come out at the far end.
// Both peers are set up in every case, and the serial column decides which of them the dialog is
// pointed at.
void TestTestConnection::commandBytes()
{
    QFETCH(bool, serial);
    QFETCH(QByteArray, button);
    QFETCH(bool, suffix);
    QFETCH(QByteArray, expected);
    CTcpPeer tcp;
    CPtyPeer pty;
    QVERIFY(pty.IsValid());
    SDialog d;
    if (serial)
        d.SerialTo(pty.SlavePath());
    else
        d.dialog.SetTcpTarget(kLoopback, tcp.Port());
    // Not empty before the press, so that the comparison after it can tell a cleared sample from
    // an unset one.
    d.dialog.SetSampleString("12.5 lb\r\n");
    d.dialog.show();
    // The serial port is open by the time show() returns and is checked at once. A TCP connection
    // completes in the event loop, and the peer must have taken its client too before bytes can be
    // read from it.
    if (serial)
        QVERIFY(d.dialog.Link()->IsSerialOpen());
    else
        QTRY_VERIFY_WITH_TIMEOUT(d.dialog.Link()->IsTcpConnected() && tcp.HasClient(), kTimeout);
    d.SetSuffix(suffix);

    d.Press(button.constData());
    QCOMPARE(d.dialog.GetSampleString(), QByteArray());
    // The bytes may arrive piece by piece, so the comparison is repeated until the peer holds all
    // of them or the time is up.
    if (serial)
        QTRY_COMPARE_WITH_TIMEOUT(pty.Received(), expected, kTimeout);
    else
        QTRY_COMPARE_WITH_TIMEOUT(tcp.Received(), expected, kTimeout);
}

// An empty entry in sent means that the button must be disabled. Only generic has a buffer
// command. The suffix can be chosen for generic and continuous, whose commands are bare letters;
// the other three profiles bring their own line ends.
void TestTestConnection::buttonsFollowTheProfile_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QStringList>("labels");  // print, units, zero, transmit buffer
    QTest::addColumn<QByteArrayList>("sent"); // what each sends; empty: disabled
    QTest::addColumn<bool>("suffix");         // XT40 can be chosen

    const QStringList labels = {"Print", "Units", "Zero", "Txd Buffer"};
    QTest::newRow("generic") << QByteArray("generic") << labels
                             << QByteArrayList{"W", "U", "Z", "D\r"} << true;
    QTest::newRow("standard") << QByteArray("standard") << labels
                              << QByteArrayList{"\nP\r", "\nU\r", "\nZ\r", ""} << false;
    QTest::newRow("two-line") << QByteArray("twoLine") << labels
                              << QByteArrayList{"W\r", "U\r", "Z\r", ""} << false;
    QTest::newRow("level-0/1") << QByteArray("level01") << labels
                               << QByteArrayList{"SI\r\n", "U\r\n", "Z\r\n", ""} << false;
    QTest::newRow("continuous") << QByteArray("continuous") << labels
                                << QByteArrayList{"W", "U", "Z", ""} << true;
}

// Clicks all four buttons in turn and compares the joined bytes once at the end. For the standard
// profile that is "\nP\r\nU\r\nZ\r", so a disabled button that did send something, or a command
// out of order, would show as a difference.
void TestTestConnection::buttonsFollowTheProfile()
{
    QFETCH(QByteArray, profile);
    QFETCH(QStringList, labels);
    QFETCH(QByteArrayList, sent);
    QFETCH(bool, suffix);

    CTcpPeer tcp;
    SDialog d;
    d.dialog.SetTcpTarget(kLoopback, tcp.Port());
    // The key must name a known profile, since the value is taken without a test.
    d.dialog.SetProtocol(SProtocol{ProtocolFromKey(profile).value()});
    d.dialog.show();
    QTRY_VERIFY_WITH_TIMEOUT(d.dialog.Link()->IsTcpConnected() && tcp.HasClient(), kTimeout);
    QCOMPARE(d.dialog.findChild<QCheckBox *>(QStringLiteral("xt40"))->isEnabled(), suffix);

    QByteArray expected;
    // These names, the labels and the sent column share one index, so all three must keep the
    // order print, units, zero, transmit buffer.
    const char *names[] = {"print", "units", "zero", "txdBuffer"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(d.Button(names[i])->text(), labels[i]);
        QCOMPARE(d.Button(names[i])->isEnabled(), !sent[i].isEmpty());
        // A disabled button sends nothing, even when asked to directly.
        d.Button(names[i])->click();
        expected += sent[i];
    }
    QTRY_COMPARE_WITH_TIMEOUT(tcp.Received(), expected, kTimeout);
    // The level-0/1 terminal takes D for text to its display: it must never get one.
    if (profile != "generic")
        QVERIFY(!tcp.Received().contains('D'));
}

// The load is half as much again as the capacity, and the profiles tell it differently: standard
// and two-line give the weight and the overload, level-0/1 gives the overload without a weight,
// and generic gives the weight alone. Standard shows Stable because its print waits for the load
// to settle, while two-line and generic still report motion.
void TestTestConnection::liveFramesOfAProfile_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("parsed"); // after a load of 1500 lb on a 1000 lb scale

    QTest::newRow("standard, print waits for stability")
        << "standard"
        << "Weight: 1500.00  Units: lb  Motion: Stable  Status: Gross, over";
    QTest::newRow("two-line") << "twoLine"
                              << "Weight: 1500.00  Units: lb  Motion: Motion  Status: Over";
    QTest::newRow("level-0/1") << "level01"
                               << "No weight  Motion: Stable  Status: Over";
    QTest::newRow("generic") << "generic"
                             << "Weight: 1500.00   Units: lb  Motion: Motion";
}

void TestTestConnection::liveFramesOfAProfile()
{
    // The link cuts each profile's frames at its own end, and the line under the display says
    // what the last one holds.
    if (CTerminalProcess::Program().isEmpty())
        QSKIP("this build has no ponderix-terminal");
    QFETCH(QString, profile);
    QFETCH(QString, parsed);

    CTerminalProcess terminal;
    QVERIFY(terminal.Start({QStringLiteral("--protocol"), profile, QStringLiteral("--capacity"),
                            QStringLiteral("1000"), QStringLiteral("--interval"),
                            QStringLiteral("0")}));
    SDialog d;
    d.dialog.SetTcpTarget(kLoopback, terminal.Port());
    d.dialog.SetProtocol(SProtocol{ProtocolFromKey(profile.toLatin1()).value()});
    QList<QByteArray> frames;
    // Connected before show() starts anything, so that no frame can slip past the list.
    connect(d.dialog.Link(), &CTestLink::DataString, this,
            [&](const QByteArray &received) { frames.append(received); });
    d.dialog.show();
    QTRY_VERIFY_WITH_TIMEOUT(d.dialog.Link()->IsTcpConnected(), kTimeout);

    // The load has to be on the scale before Print asks for it, or the answer would report another
    // weight.
    terminal.Command("load 1500");
    d.Press("print");
    QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 1, kTimeout);
    // The last byte shows where the link made its cut. A two-line frame such as "\n     12.50
    // lb\r\n000\r\x03" holds line feeds inside, so a link that cut at a line feed would end the
    // first frame too early.
    QCOMPARE(frames[0].back(), FrameEnd(ProtocolFromKey(profile.toLatin1()).value()));
    QTRY_COMPARE_WITH_TIMEOUT(d.dialog.ParsedLine()->text(), parsed, kTimeout);
    QVERIFY(!d.Shown().isEmpty());
}

// The line format is set before the port opens and must take effect in the link, since a pty
// passes all eight bits through untouched.
void TestTestConnection::serialLineFormatReachesTheLink()
{
    CPtyPeer pty;
    QVERIFY(pty.IsValid());
    SDialog d;
    d.SerialTo(pty.SlavePath());
    d.dialog.SetLineFormat(2); // 7E1: a pty hands the parity bit over, the link drops it
    d.dialog.show();
    QVERIFY(d.dialog.Link()->IsSerialOpen());
    // The top bit is set on four of the characters and has to be cleared: 0xb1 becomes 0x31, '1',
    // 0xb2 becomes '2', 0xeb becomes 0x6b, 'k', and 0xe7 becomes 'g'.
    pty.Write("\xb1\xb2.5 \xeb\xe7\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(d.dialog.GetSampleString(), QByteArray("12.5 kg\r\n"), kTimeout);
    QCOMPARE(d.dialog.ParsedLine()->text(), "Weight: 12.5   Units: kg  Motion: Stable");
}

void TestTestConnection::displayStartsAfreshAtTenLines_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("expected");
    // Eight pieces that end their line and a ninth that does not make exactly nine lines. Adding
    // "\n10" to them gives ten.
    const QStringList nine = {"1\n", "2\n", "3\n", "4\n", "5\n", "6\n", "7\n", "8\n", "9"};
    QTest::newRow("nine lines: appended") << nine << "1\n2\n3\n4\n5\n6\n7\n8\n9new";
    QTest::newRow("ten lines: emptied") << (QStringList(nine) << "\n10") << "new";
    // Each data string ends its line, so the tenth line starts after nine of them.
    QTest::newRow("nine data strings: emptied") << QStringList(9, "x\n") << "new";
    // A message brings no line end and the display adds none, so the next text follows on the same
    // line.
    QTest::newRow("messages run on")
        << QStringList{"Could not open connection."} << "Could not open connection.new";
}

// The limit is judged on what the display holds before the new text goes in: with nine lines "new"
// is appended, with ten the display is emptied first. The texts in before take the same path, so
// only the last of them may bring the display to ten lines.
void TestTestConnection::displayStartsAfreshAtTenLines()
{
    QFETCH(QStringList, before);
    QFETCH(QString, expected);
    SDialog d;
    for (const QString &text : before)
        d.dialog.AppendToDisplay(text);
    d.dialog.AppendToDisplay(QStringLiteral("new"));
    QCOMPARE(d.Shown(), expected);
}

// Appending must also scroll, so that the newest data string is in view however few lines fit.
void TestTestConnection::newestLineIsVisible()
{
    SDialog d;
    d.dialog.show();
    // The geometry measured below means something only once the window is really on the screen and
    // laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&d.dialog));
    QPlainTextEdit *display = d.dialog.Display();
    // Fonts differ between desktops; with this one fewer lines fit than the display keeps.
    QFont font = display->font();
    // With a font a fifth of the display's height about five lines fit at most, so from then on
    // the newest line is in view only if the display scrolls.
    font.setPixelSize(display->height() / 5);
    display->setFont(font);
    // Twelve strings go past the point where the display starts afresh: nine of them leave ten
    // lines, the last one empty, so the tenth string goes into an emptied display.
    for (int n = 1; n <= 12; ++n) {
        d.dialog.AppendToDisplay(
            CTestConnection::DisplayText(QStringLiteral("%1 12.5 lb GR\r\n").arg(n).toLatin1()));
        // Lets any queued layout or scrolling happen before the line is measured.
        QCoreApplication::processEvents();
        // The newest data string is the last line that holds text.
        const QTextBlock newest = display->document()->findBlock(
            display->toPlainText().lastIndexOf(QStringLiteral(" 12.5")));
        QVERIFY(newest.isValid());
        QTextCursor cursor(newest);
        const QRect line = display->cursorRect(cursor);
        // The whole line must lie within the viewport; one that is cut off at the bottom edge
        // fails as well.
        QVERIFY2(display->viewport()->rect().contains(line),
                 qPrintable(QStringLiteral("line %1 is out of sight").arg(n)));
    }
}

// One data string, two treatments. The sample loses the 0x02 and the asterisks but keeps its
// spaces and its CR LF; the display keeps the asterisks, shows 0x02 as ☻ and turns CR LF into a
// single line end.
void TestTestConnection::sampleIsCleanedAndDisplayIsNot()
{
    SDialog d;
    d.dialog.show();
    emit d.dialog.Link()->DataString("\x02*  12.5*lb GR\r\n");
    QCOMPARE(d.dialog.GetSampleString(), QByteArray("  12.5lb GR\r\n"));
    QCOMPARE(d.Shown(), QString::fromUtf8("☻*  12.5*lb GR\n"));
}

// Three data strings wait at the port together, and each successful PollSerial must hand over just
// one of them, in order, with the sample and the display both up to date when it returns.
void TestTestConnection::serialPollTakesOneDataStringPerTick()
{
    CPtyPeer pty;
    QVERIFY(pty.IsValid());
    SDialog d;
    d.SerialTo(pty.SlavePath());
    d.dialog.Link()->SetPollPeriod(std::chrono::hours(1)); // the test ticks by hand
    d.dialog.show();
    QVERIFY(d.dialog.Link()->IsSerialOpen());

    // The literals are split after \x02 because a hex escape takes in every hex digit that
    // follows: "\x021" would be read as one escape and not as 0x02 and '1'.
    pty.Write("\x02"
              "1.0 lb\r\n\x02"
              "2.0 lb\r\n\x02"
              "3.0 lb\r\n");
    QList<QByteArray> samples;
    // Up to 400 ticks with 25 ms after each empty one, so about ten seconds at most for the bytes
    // to come through the pty.
    for (int tick = 0; tick < 400 && samples.size() < 3; ++tick) {
        const int before = d.dialog.Display()->blockCount();
        if (d.dialog.Link()->PollSerial()) {
            samples.append(d.dialog.GetSampleString());
            // A data string ends its line, so one string adds exactly one block; two strings taken
            // in a single tick would add two.
            QCOMPARE(d.dialog.Display()->blockCount(), before + 1);
        } else {
            QTest::qWait(25);
        }
    }
    QCOMPARE(samples, (QList<QByteArray>{"1.0 lb\r\n", "2.0 lb\r\n", "3.0 lb\r\n"}));
    // A further tick finds nothing left, so no string is handed over twice.
    QVERIFY(!d.dialog.Link()->PollSerial());
    QCOMPARE(d.Shown(), QString::fromUtf8("☻1.0 lb\n☻2.0 lb\n☻3.0 lb\n"));
}

// What the device held before the window opened it is not what the terminal sends now.
void TestTestConnection::serialBytesBeforeTheOpenAreDropped()
{
    CPtyPeer pty;
    QVERIFY(pty.IsValid());
    pty.Write("\x02"
              "9.0 lb\r\n");
    // Gives the bytes time to reach the device's side of the pty, so that they are really waiting
    // there when the dialog opens it.
    QTest::qWait(50);
    SDialog d;
    d.SerialTo(pty.SlavePath());
    // With an hour between ticks the link's own timer stays out of the way, and only the loop
    // below takes data strings.
    d.dialog.Link()->SetPollPeriod(std::chrono::hours(1));
    d.dialog.show();
    QVERIFY(d.dialog.Link()->IsSerialOpen());
    pty.Write("\x02"
              "1.0 lb\r\n");
    bool polled = false;
    // The wait stands in the loop's step, so it follows each poll, the successful one too. The
    // deadline keeps a string that never comes from hanging the test.
    for (QDeadlineTimer deadline(kTimeout); !polled && !deadline.hasExpired(); QTest::qWait(25))
        polled = d.dialog.Link()->PollSerial();
    QVERIFY(polled);
    // Had the earlier bytes been kept, the first poll would have given 9.0 lb, and 1.0 lb would
    // still be waiting for the next one.
    QCOMPARE(d.dialog.GetSampleString(), QByteArray("1.0 lb\r\n"));
    QVERIFY(!d.dialog.Link()->PollSerial());
}

// Leaves the poll period alone and never calls PollSerial, so the link's own timer has to find the
// data strings that a real terminal sends through a pty.
void TestTestConnection::serialTerminalOnItsOwnTimer()
{
    if (CTerminalProcess::Program().isEmpty())
        QSKIP("this build has no ponderix-terminal");
    CTerminalProcess terminal;
    QVERIFY(
        terminal.Start({QStringLiteral("--pty"), QStringLiteral("--format"), QStringLiteral("stx"),
                        QStringLiteral("--interval"), QStringLiteral("0")}));
    SDialog d;
    d.SerialTo(terminal.PtyPath());
    d.dialog.show();
    QVERIFY(d.dialog.Link()->IsSerialOpen());

    QList<QByteArray> samples;
    connect(d.dialog.Link(), &CTestLink::DataString, this,
            [&](const QByteArray &received) { samples.append(received); });
    terminal.Command("send 3");
    QTRY_COMPARE_WITH_TIMEOUT(samples.size(), 3, kTimeout);
    // One line feed in each string means that strings which arrived together were cut apart. The
    // as_const keeps the loop from detaching the shared list.
    for (const QByteArray &received : std::as_const(samples))
        QVERIFY2(received.startsWith('\x02') && received.count('\n') == 1, received.constData());
    // The signal carries the string as received, while the sample has lost the leading 0x02;
    // mid(1) takes it off here too.
    QCOMPARE(d.dialog.GetSampleString(), samples.last().mid(1));
    QCOMPARE(d.Shown().count(QChar(u'☻')), 3);

    // Print reaches the terminal through the serial link and is answered.
    d.Press("print");
    QTRY_COMPARE_WITH_TIMEOUT(samples.size(), 4, kTimeout);
}

void TestTestConnection::failuresAreShown_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QString>("message");
    QTest::newRow("serial port missing") << true << "Cannot open serial port.";
    QTest::newRow("connection refused") << false << "Could not open connection.";
}

// A failed open or connect leaves one message in the display and does not touch the sample. The
// display is compared whole, so a repeated message would fail just as a wrong one does.
void TestTestConnection::failuresAreShown()
{
    QFETCH(bool, serial);
    QFETCH(QString, message);
    SDialog d;
    if (serial) {
        d.SerialTo(QStringLiteral("/nonexistent/ponderix-tty"));
    } else {
        // A port that was just free on loopback refuses the connection.
        quint16 port = 0;
        {
            // Listening on port 0 lets the system pick a free port. The probe closes at the end of
            // this block, so nothing listens there when the dialog tries it.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        d.dialog.SetTcpTarget(kLoopback, port);
    }
    d.dialog.SetSampleString("kept\r\n");
    d.dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(d.Shown(), message, kTimeout);
    QCOMPARE(d.dialog.GetSampleString(), QByteArray("kept\r\n"));
    QTest::qWait(200); // no second attempt and no second message
    QCOMPARE(d.Shown(), message);
}

// With no link at all the dialog still shows the slot's stored sample and its fields, and the
// buttons must neither fail nor write a message.
void TestTestConnection::slotWithoutLinkShowsTheStoredSample()
{
    SConnection slot;
    slot.linkType = LINK_NONE;
    std::strcpy(slot.sampleData.data(), "ST,GS,   12.5 lb\r\n");
    // Positions count from 0 and the end is one past the last: in "ST,GS,   12.5 lb" the '1'
    // stands at 9 and the '5' at 12, so 9 to 13 cuts out "12.5".
    slot.fieldStart[0] = 9;
    slot.fieldEnd[0] = 13;
    SetText(slot.fieldName[0], "Weight");
    SDialog d;
    d.dialog.LoadSlot(slot);
    d.dialog.show();
    QVERIFY(!d.dialog.Link()->HasTcpLink() && !d.dialog.Link()->HasSerialLink());
    QCOMPARE(d.dialog.GetSampleString(), QByteArray("ST,GS,   12.5 lb\r\n"));
    QCOMPARE(d.dialog.GetFieldName(0), QStringLiteral("Weight"));
    QVERIFY(!d.dialog.HasField(1)); // a start of -1 is no field, whatever its name

    // Each press clears the sample even though there is nothing to send to, and the display stays
    // empty.
    for (const char *button : {"print", "units", "zero", "txdBuffer"})
        d.Press(button);
    QCOMPARE(d.dialog.GetSampleString(), QByteArray());
    QCOMPARE(d.Shown(), QString());
}

void TestTestConnection::marksWhatWouldBeRecorded()
{
    // One weighing in advanced mode, the weight cut out by position as field 2.
    SConnection slot;
    slot.linkType = LINK_NONE;
    slot.advancedMode = 1;
    slot.fieldStart[2] = 1;
    slot.fieldEnd[2] = 7;
    slot.recording.record = ERecordChoice::Weighing;
    slot.recording.weightField = 2;
    SDialog d;
    d.dialog.LoadSlot(slot);
    d.dialog.show();
    for (const QByteArray &line : {"\x02  0.00 lb GR\r\n", "\x02  8.10 lb GR M\r\n",
                                   "\x02 12.50 lb GR\r\n", "\x02 12.50 lb GR\r\n"})
        emit d.dialog.Link()->DataString(line);
    // Every string gets a lead of two characters, "> " if it would be recorded and two blanks if
    // not. The empty scale and the reading in motion are not recorded, the settled 12.50 is, and
    // the same load reported again is not a second weighing.
    QCOMPARE(d.Shown(), QString::fromUtf8("  ☻  0.00 lb GR\n"
                                          "  ☻  8.10 lb GR M\n"
                                          "> ☻ 12.50 lb GR\n"
                                          "  ☻ 12.50 lb GR\n"));

    // The slot's protocol decides: a two-line terminal's reading over capacity (status byte
    // '8') is no weighing, though the generic rule would record its weight.
    SDialog twoLine;
    slot.advancedMode = 0;
    twoLine.dialog.SetProtocol({EProtocol::TwoLine});
    twoLine.dialog.LoadSlot(slot);
    twoLine.dialog.show();
    // The two readings differ in weight and in the first status byte, '8' over capacity and '0' in
    // the one that must be marked.
    for (const QByteArray &line : {"\n    100.00 lb\r\n800\r\x03", "\n     12.50 lb\r\n000\r\x03"})
        emit twoLine.dialog.Link()->DataString(line);
    const QString shown = twoLine.Shown();
    // A two-line frame starts with a line feed, so its lead stands alone on the line before the
    // weight.
    QVERIFY2(shown.startsWith(QLatin1String("  \n")), qPrintable(shown));
    QCOMPARE(shown.count(QLatin1String("> ")), 1);
    // The one mark has to come after the 100.00, or it would belong to the reading over capacity.
    QVERIFY2(shown.indexOf(QLatin1String("> ")) > shown.indexOf(QLatin1String("100.00")),
             qPrintable(shown));

    // Every data string recorded: nothing to tell apart, nothing marked.
    SDialog every;
    slot.recording.record = ERecordChoice::Every;
    every.dialog.LoadSlot(slot);
    every.dialog.show();
    emit every.dialog.Link()->DataString(" 12.50 lb GR\r\n");
    QCOMPARE(every.Shown(), QStringLiteral(" 12.50 lb GR\n"));
}

void TestTestConnection::advancedModeShowsTheFields_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<char>("delimiter");
    QTest::addColumn<QStringList>("fields"); // "name start end" of user fields 0, 1, ...
    QTest::addColumn<int>("chosen");         // the weight field chosen; -1 none
    QTest::addColumn<QString>("parsed");
    // Tare is defined before Gross, yet the parsed line follows the columns: Gross starts at 5,
    // Tare at 12. The end of Net, 25, takes in the CR LF, which must not show in its value. With
    // no choice made, the field named Gross serves as the weight.
    QTest::newRow("fixed, weight by name")
        << QByteArray("0046 116.30 70.20 46.10\r\n") << '\0'
        << QStringList{"Scale ID 0 4", "Tare 12 17", "Gross 5 11", "Net 18 25"} << -1
        << "Scale ID: 0046  Gross: 116.30  Tare: 70.20  Net: 46.10  Weight (Gross): 116.30  "
           "Motion: Stable";
    // The choice of field 0 wins over the name, so ID is taken as the weight although a field
    // named Gross exists. The M that follows gives the motion.
    QTest::newRow("delimited, weight chosen")
        << QByteArray("0046,116.30,M\r\n") << ',' << QStringList{"ID 0 4", "Gross 5 11"} << 0
        << "ID: 0046  Gross: 116.30  Weight (ID): 0046  Motion: Motion";
    // Field 3 is chosen but only 0 and 1 are defined; the parsed line must say so and not fall
    // back on another field.
    QTest::newRow("weight field not defined")
        << QByteArray("0046 116.30\r\n") << '\0' << QStringList{"Ticket 0 4", "ID 5 11"} << 3
        << "Ticket: 0046  ID: 116.30  No weight field  Motion: Stable";
}

void TestTestConnection::advancedModeShowsTheFields()
{
    QFETCH(QByteArray, line);
    QFETCH(char, delimiter);
    QFETCH(QStringList, fields);
    QFETCH(int, chosen);
    QFETCH(QString, parsed);
    SConnection slot;
    slot.advancedMode = 1;
    slot.delimiter = delimiter;
    for (int k = 0; k < fields.size(); ++k) {
        // The two numbers are taken off the back, the end first and then the start, so that a name
        // may hold blanks: "Scale ID 0 4" gives 4, then 0, and leaves "Scale ID".
        QStringList parts = fields[k].split(u' ');
        slot.fieldEnd[k] = parts.takeLast().toInt();
        slot.fieldStart[k] = parts.takeLast().toInt();
        SetText(slot.fieldName[k], parts.join(u' ').toLatin1().constData());
    }
    // -1 stands for no choice; the index is raised to 0 so that weightField never holds a negative
    // one.
    slot.recording.weightFieldChosen = chosen >= 0;
    slot.recording.weightField = std::max(chosen, 0);
    SDialog d;
    d.dialog.LoadSlot(slot);
    d.dialog.show();
    emit d.dialog.Link()->DataString(line);
    QCOMPARE(d.dialog.ParsedLine()->text(), parsed);
}

// Goes through the same changes twice from the same stored slot, ending once with Cancel and once
// with Ok, and looks at what reaches the slot.
void TestTestConnection::readBackAfterOkOrCancel()
{
    SConnection stored;
    std::strcpy(stored.sampleData.data(), "ST,GS,   12.5 lb\r\n");
    stored.fieldStart[0] = 9;
    stored.fieldEnd[0] = 13;
    // Set to something of its own, so that the check at the end can tell a kept column from a
    // reset one.
    stored.fieldColumn[0] = 8;
    SetText(stored.fieldName[0], "Weight");

    for (const bool ok : {false, true}) {
        SConnection slot = stored;
        SDialog d;
        d.dialog.LoadSlot(slot);
        d.dialog.show();
        // Live data replaces the sample, then Print clears it; the fields change too.
        emit d.dialog.Link()->DataString("US,NT,    3.0 kg\r\n");
        d.Press("print");
        // The name must lie ready before MenuAddField runs, because that call asks for it.
        d.questions.AnswerFieldName(QStringLiteral("Status"));
        // Two column widths from the left is the start of column 2, so the new field covers 2 to
        // 3.
        d.dialog.FieldWindow()->MenuAddField(QPoint(2 * d.dialog.FieldWindow()->ColumnWidth(), 50));
        d.Press(ok ? "ok" : "cancel");
        QVERIFY(!d.dialog.isVisible());
        QCOMPARE(d.dialog.result(), ok ? QDialog::Accepted : QDialog::Rejected);
        // Nothing is written to the slot unless StoreSlot is called, so after Cancel it must still
        // equal the stored one.
        if (d.dialog.result() == QDialog::Accepted)
            d.dialog.StoreSlot(slot);

        if (!ok) {
            QVERIFY(slot == stored);
            continue;
        }
        // Ok: the stored sample stays, the fields are the ones shown, sorted by first column.
        QCOMPARE(QByteArray(slot.sampleData.data()), QByteArray(stored.sampleData.data()));
        // Status was added last but starts at 2, ahead of Weight at 9, so Weight moves from index
        // 0 to 1.
        QCOMPARE(QByteArray(slot.fieldName[0].data()), QByteArray("Status"));
        QCOMPARE((Range{slot.fieldStart[0], slot.fieldEnd[0]}), (Range{2, 3}));
        QCOMPARE(QByteArray(slot.fieldName[1].data()), QByteArray("Weight"));
        QCOMPARE((Range{slot.fieldStart[1], slot.fieldEnd[1]}), (Range{9, 13}));
        QCOMPARE(slot.fieldColumn, stored.fieldColumn);
        // The entries after the last field are written as unused: an empty name and -1 for both
        // ends.
        for (int k = 2; k < kUserFieldCount; ++k) {
            QCOMPARE(QByteArray(slot.fieldName[k].data()), QByteArray());
            QCOMPARE((Range{slot.fieldStart[k], slot.fieldEnd[k]}), (Range{-1, -1}));
        }
    }
}

// The caller must have made a QApplication already, since the cases show widgets. Returns what
// qExec does: 0 if all passed, otherwise the number of failures.
int RunTestConnectionTests(int argc, char **argv)
{
    TestTestConnection test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_testconnection.moc"
