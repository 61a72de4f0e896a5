/*
 * Checks how scale frames are read and which command bytes are built, for five profiles, against
 * tables of literal bytes. A slot ending in _data fills a table; its partner fetches one row at a
 * time, turns the row's key into an SProtocol through Protocol() and passes it, or its profile, to
 * the code under test. Rows share no state, so they can be added or moved freely. One test holds
 * no literal results: it compares ParseFrame with CleanDataString, ParseWeight, ParseUnits and
 * ParseMotion called directly.
 */
#include "engine/DataString.h"
#include "protocols/ScaleProtocol.h"

#include <QTest>

namespace {

// An unknown key falls back to Generic instead of failing, so a misspelt profile in a data row is
// run by the generic rules.
SProtocol Protocol(const QByteArray &key, qint32 position = -1, char letter = 'M')
{
    return SProtocol{ProtocolFromKey(key).value_or(EProtocol::Generic), position, letter};
}

} // namespace

// Qt Test runs these private slots in the order declared, and calls a _data slot to fill the table
// of the test with the same name, not as a test of its own.
class TestProtocols : public QObject
{
    Q_OBJECT
private slots:
    void keys();
    void framing();
    void goldenFrames_data();
    void goldenFrames();
    void genericIsTodaysParsing_data();
    void genericIsTodaysParsing();
    void malformedFrames_data();
    void malformedFrames();
    void commands_data();
    void commands();
    void buttons();
};

void TestProtocols::keys()
{
    // Walks the enum by number, so the profiles must count up from 0 without gaps to
    // kProtocolCount - 1.
    for (int i = 0; i < kProtocolCount; ++i) {
        const EProtocol profile = EProtocol(i);
        QCOMPARE(ProtocolFromKey(ProtocolKey(profile)), profile);
        QVERIFY(!ProtocolTitle(profile).isEmpty());
    }
    // The round trips above would still pass if a key were renamed, so two spellings are pinned by
    // literal.
    QCOMPARE(ProtocolKey(EProtocol::TwoLine), "twoLine");
    QCOMPARE(ProtocolFromKey("level01"), EProtocol::Level01);
    // The lookup itself gives no value for a wrongly capitalised or empty key; the fallback to
    // Generic is made by Protocol() alone.
    QVERIFY(!ProtocolFromKey("Generic").has_value());
    QVERIFY(!ProtocolFromKey("").has_value());

    // The index in this list is the format's code: 0 is 8N1, 2 is 7E1. Moving an entry would
    // change what a code means.
    const QByteArrayList formats = {"8N1", "8E1", "7E1", "7O1", "7N1", "7N2"};
    for (int code = 0; code < formats.size(); ++code) {
        QCOMPARE(LineFormatKey(quint8(code)), formats[code]);
        QCOMPARE(LineFormatFromKey(formats[code]), quint8(code));
    }
    // The two directions treat unknown input differently: code 6, one past the list, reads as 8N1,
    // while the text 8O1 gives no value.
    QCOMPARE(LineFormatKey(6), "8N1");
    QVERIFY(!LineFormatFromKey("8O1").has_value());
}

void TestProtocols::framing()
{
    QCOMPARE(FrameEnd(EProtocol::Generic), '\n');
    QCOMPARE(FrameEnd(EProtocol::Standard), '\r');
    // Two-line frames carry CR and LF inside, as in "\n   12.34 lb\r\n000\r\x03", so ending on
    // either would cut off the status line.
    QCOMPARE(FrameEnd(EProtocol::TwoLine), '\x03');
    QCOMPARE(FrameEnd(EProtocol::Level01), '\n');
    QCOMPARE(FrameEnd(EProtocol::Continuous), '\n');
    QVERIFY(CleansFrame(EProtocol::Generic));
    QVERIFY(!CleansFrame(EProtocol::Standard));
    QVERIFY(!CleansFrame(EProtocol::TwoLine));
    QVERIFY(CleansFrame(EProtocol::Level01));
    QVERIFY(CleansFrame(EProtocol::Continuous));
}

void TestProtocols::goldenFrames_data()
{
    // The first four columns are the input, the other five the expected reading. Types must match
    // the QFETCH calls exactly, hence the QByteArray around text: a bare literal would be stored
    // as a QString.
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<int>("position");
    QTest::addColumn<char>("letter");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("weight");
    QTest::addColumn<bool>("number");
    QTest::addColumn<QByteArray>("units");
    QTest::addColumn<bool>("motion");
    QTest::addColumn<QByteArray>("status");

    // Fills the input columns with no motion position (-1) and letter 'M', then returns the row so
    // that the caller can stream the five expected values onto it.
    const auto row = [](const char *name, const char *profile,
                        const QByteArray &frame) -> QTestData & {
        return QTest::newRow(name) << QByteArray(profile) << -1 << 'M' << frame;
    };

    // The generic weight is the text before the first letter, blanks included, and the units are
    // the first run of letters: "  12.34 lb GR" gives "  12.34 " and "lb".
    row("generic", "generic", "  12.34 lb GR\r\n")
        << QByteArray("  12.34 ") << true << QByteArray("lb") << false << QByteArray();
    row("generic, STX and asterisks", "generic", "\x02*105.0 kg M*\r\n")
        << QByteArray("105.0 ") << true << QByteArray("kg") << true << QByteArray();
    // Without a position a small m counts as motion just like a capital one, so the unit mg reads
    // as moving.
    row("generic, mg is motion", "generic", "  5 mg\r\n")
        << QByteArray("  5 ") << true << QByteArray("mg") << true << QByteArray();
    // With no letter to stop at, the weight runs to the end of the frame. It keeps CR LF and still
    // counts as a number.
    row("generic, no letter", "generic", "12.5\r\n")
        << QByteArray("12.5\r\n") << true << QByteArray("") << false << QByteArray();
    row("generic, text", "generic", "ERR 4\r\n")
        << QByteArray() << false << QByteArray("ERR") << false << QByteArray();

    // After the LF come four fixed bytes: status, range digit, kind (G, N or T) and motion (M or
    // blank). " 2NM" in the next row is thus blank status, range 2, net, in motion. The weight
    // after them is trimmed, unlike the generic one.
    row("standard, gross", "standard", "\n 1G    12.34lb\r")
        << QByteArray("12.34") << true << QByteArray("lb") << false << QByteArray("Gross");
    row("standard, net in motion", "standard", "\n 2NM  -0.50 kg\r")
        << QByteArray("-0.50") << true << QByteArray("kg") << true << QByteArray("Net");
    row("standard, tare", "standard", "\n 1T     5.00lb\r")
        << QByteArray("5.00") << true << QByteArray("lb") << false << QByteArray("Tare");
    row("standard, at zero", "standard", "\nZ1G     0.00lb\r")
        << QByteArray("0.00") << true << QByteArray("lb") << false << QByteArray("Gross, zero");
    row("standard, over", "standard", "\nO1N  1200.00lb\r")
        << QByteArray("1200.00") << true << QByteArray("lb") << false << QByteArray("Net, over");
    row("standard, under", "standard", "\nU1G   -30.00lb\r")
        << QByteArray("-30.00") << true << QByteArray("lb") << false << QByteArray("Gross, under");
    row("standard, zero error", "standard", "\nE1G    12.00lb\r")
        << QByteArray("12.00") << true << QByteArray("lb") << false << QByteArray("Gross, error");
    // T depends on its place: as first byte it is an error, as third byte it is the tare kind.
    row("standard, tare error in motion", "standard", "\nT1GM   2.00 g\r")
        << QByteArray("2.00") << true << QByteArray("g") << true << QByteArray("Gross, error");
    row("standard, without leading LF", "standard", " 1G 1.5 oz\r")
        << QByteArray("1.5") << true << QByteArray("oz") << false << QByteArray("Gross");

    // The flags are low bits of the first status byte: bit 0 motion, bit 1 zero, bit 2 under, bit
    // 3 over. The character 0 is 0x30 with none of them set, so 000 is stable; the character 1 is
    // 0x31 and means motion.
    row("two-line, stable", "twoLine", "\n   12.34 lb\r\n000\r\x03")
        << QByteArray("12.34") << true << QByteArray("lb") << false << QByteArray();
    row("two-line, motion", "twoLine", "\n   12.34lb\r\n10\r\x03")
        << QByteArray("12.34") << true << QByteArray("lb") << true << QByteArray();
    row("two-line, at zero", "twoLine", "\n    0.00 kg\r\n\x22\x30\x30\r\x03")
        << QByteArray("0.00") << true << QByteArray("kg") << false << QByteArray("Zero");
    // 0x2A is 0010 1010, bits 1 and 3, hence zero and over together. It is also the asterisk,
    // which the generic rows show being dropped, so cleaning a two-line frame would lose this
    // status.
    row("two-line, over, status byte 0x2A", "twoLine", "\n 9999.99 kg\r\n\x2A\x30\r\x03")
        << QByteArray("9999.99") << true << QByteArray("kg") << false << QByteArray("Zero, over");
    // 0x25 is 0010 0101: bit 0 gives motion and bit 2 under. Motion has its own field and does not
    // appear in the status text.
    row("two-line, under in motion", "twoLine", "\n  -40.00 kg\r\n\x25\x30\x30\r\x03")
        << QByteArray("-40.00") << true << QByteArray("kg") << true << QByteArray("Under");

    // The first word names the reply and the second its state: S is stable, D is dynamic. A T in
    // first place marks the weight as tare.
    row("level-0/1, stable", "level01", "S S     100.00 g\r\n")
        << QByteArray("100.00") << true << QByteArray("g") << false << QByteArray();
    row("level-0/1, dynamic", "level01", "S D      -3.25 kg\r\n")
        << QByteArray("-3.25") << true << QByteArray("kg") << true << QByteArray();
    row("level-0/1, tare", "level01", "T S      10.00 g\r\n")
        << QByteArray("10.00") << true << QByteArray("g") << false << QByteArray("Tare");
    // A plus or minus replaces the state on overload or underload. No weight follows, so the
    // status text alone carries the result.
    row("level-0/1, overload", "level01", "S +\r\n")
        << QByteArray() << false << QByteArray("") << false << QByteArray("Over");
    row("level-0/1, underload", "level01", "S -\r\n")
        << QByteArray() << false << QByteArray("") << false << QByteArray("Under");
    row("level-0/1, busy", "level01", "SI I\r\n")
        << QByteArray() << false << QByteArray("") << false << QByteArray("Error");
    row("level-0/1, zeroed", "level01", "Z A\r\n")
        << QByteArray() << false << QByteArray("") << false << QByteArray();
    row("level-0/1, syntax error", "level01", "ES\r\n")
        << QByteArray() << false << QByteArray("") << false << QByteArray("Error");

    row("continuous, today's rule", "continuous", "    12.34 lb M\r\n")
        << QByteArray("    12.34 ") << true << QByteArray("lb") << true << QByteArray();
    // Positions count from 0: four blanks, 12.34 at 4 to 8, lb at 10 and 11, M at 13.
    QTest::newRow("continuous, letter at its position")
        << QByteArray("continuous") << 13 << 'M' << QByteArray("    12.34 lb M\r\n")
        << QByteArray("    12.34 ") << true << QByteArray("lb") << true << QByteArray();
    // Byte 13 is S, so the D at 2 is no motion. It is still the first letter, which leaves two
    // blanks as weight and D as units.
    QTest::newRow("continuous, another letter elsewhere")
        << QByteArray("continuous") << 13 << 'D' << QByteArray("  D 12.34 lb S\r\n")
        << QByteArray("  ") << false << QByteArray("D") << false << QByteArray();
    QTest::newRow("continuous, an m in the units is no motion")
        << QByteArray("continuous") << 0 << 'M' << QByteArray("S   12.34 mg\r\n") << QByteArray()
        << false << QByteArray("S") << false << QByteArray();
    // A position past the end reads as stable. Falling back to a search would find the M at 3 and
    // report motion.
    QTest::newRow("continuous, position past the end")
        << QByteArray("continuous") << 40 << 'M' << QByteArray(" 1 M\r\n") << QByteArray(" 1 ")
        << true << QByteArray("M") << false << QByteArray();
}

void TestProtocols::goldenFrames()
{
    QFETCH(QByteArray, profile);
    QFETCH(int, position);
    QFETCH(char, letter);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, weight);
    QFETCH(bool, number);
    QFETCH(QByteArray, units);
    QFETCH(bool, motion);
    QFETCH(QByteArray, status);

    const SScaleReading reading = ParseFrame(Protocol(profile, position, letter), frame);
    QCOMPARE(reading.weight, weight);
    QCOMPARE(reading.weightIsNumber, number);
    QCOMPARE(reading.units, units);
    QCOMPARE(reading.motion, motion);
    QCOMPARE(reading.MotionText(), motion ? "Motion" : "Stable");
    QCOMPARE(reading.StatusText(), status);
}

void TestProtocols::genericIsTodaysParsing_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("simple") << QByteArray("  12.34 lb GR\r\n");
    QTest::newRow("stx") << QByteArray("\x02  12.34 lb GR M\r\n");
    QTest::newRow("asterisks") << QByteArray("*  12.34 *lb GR*\r\n");
    QTest::newRow("fields") << QByteArray("0001,12.34,lb,S\r\n");
    QTest::newRow("no letter") << QByteArray("\x02\r\n");
    QTest::newRow("high bytes") << QByteArray("\xe9 12 \xb5g\r\n");
    // The length is passed because the literal would otherwise end at its NUL and the row would
    // test just "1".
    QTest::newRow("NUL") << QByteArray("1\0m\n", 4);
    QTest::newRow("empty") << QByteArray();
}

void TestProtocols::genericIsTodaysParsing()
{
    QFETCH(QByteArray, line);
    // CleanDataString works in place and returns the new length, hence the copy and the truncate.
    // ParseFrame below gets the raw line and has to do its own cleaning.
    QByteArray cleaned = line;
    cleaned.truncate(CleanDataString(cleaned.data(), cleaned.size()));
    // A continuous profile without a position must read exactly like the default protocol.
    for (const SProtocol &protocol : {SProtocol{}, Protocol("continuous")}) {
        const SScaleReading reading = ParseFrame(protocol, line);
        QCOMPARE(reading.weight, ParseWeight(cleaned));
        QCOMPARE(reading.units, ParseUnits(cleaned));
        QCOMPARE(reading.MotionText(), ParseMotion(cleaned));
        QCOMPARE(reading.StatusText(), QByteArray());
    }
}

void TestProtocols::malformedFrames_data()
{
    // The rows cover the profiles with a fixed layout. Generic and continuous split any text at
    // its letters, "ERR 4" for one, so they have none here.
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QByteArray>("frame");

    // A hundred digits are a number in form, so the over-long rows differ from good frames in
    // length alone.
    const QByteArray longWeight(100, '1');
    QTest::newRow("standard, empty") << QByteArray("standard") << QByteArray();
    QTest::newRow("standard, only LF CR") << QByteArray("standard") << QByteArray("\n\r");
    QTest::newRow("standard, no units") << QByteArray("standard") << QByteArray("\n 1G 12.34\r");
    QTest::newRow("standard, no weight") << QByteArray("standard") << QByteArray("\n 1G lb\r");
    QTest::newRow("standard, wrong status")
        << QByteArray("standard") << QByteArray("\nX1G 12.34lb\r");
    // \x31 is the digit 1. Written plainly it would be taken as one more hex digit of \xff.
    QTest::newRow("standard, status byte 0xFF")
        << QByteArray("standard") << QByteArray("\n\xff\x31G 12.34lb\r");
    QTest::newRow("standard, no range digit")
        << QByteArray("standard") << QByteArray("\n GG 12.34lb\r");
    QTest::newRow("standard, wrong kind")
        << QByteArray("standard") << QByteArray("\n 1X 12.34lb\r");
    QTest::newRow("standard, wrong motion")
        << QByteArray("standard") << QByteArray("\n 1GX12.34lb\r");
    QTest::newRow("standard, two points")
        << QByteArray("standard") << QByteArray("\n 1G 1.2.3lb\r");
    QTest::newRow("standard, over-long")
        << QByteArray("standard") << "\n 1G " + longWeight + "lb\r";
    QTest::newRow("two-line, no ETX")
        << QByteArray("twoLine") << QByteArray("\n 12.34 lb\r\n000\r");
    QTest::newRow("two-line, no status line")
        << QByteArray("twoLine") << QByteArray("\n 12.34 lb\r\x03");
    // Two or three status bytes are accepted, as the golden rows show; one or four are not.
    QTest::newRow("two-line, one status byte")
        << QByteArray("twoLine") << QByteArray("\n 12.34 lb\r\n0\r\x03");
    QTest::newRow("two-line, four status bytes")
        << QByteArray("twoLine") << QByteArray("\n 12.34 lb\r\n0000\r\x03");
    QTest::newRow("two-line, status byte with bit 6")
        << QByteArray("twoLine") << QByteArray("\n 12.34 lb\r\n\x40\x30\r\x03");
    QTest::newRow("two-line, no units")
        << QByteArray("twoLine") << QByteArray("\n 12.34\r\n00\r\x03");
    QTest::newRow("two-line, only ETX") << QByteArray("twoLine") << QByteArray("\x03");
    QTest::newRow("two-line, over-long")
        << QByteArray("twoLine") << "\n" + longWeight + " lb\r\n00\r\x03";
    QTest::newRow("level-0/1, empty") << QByteArray("level01") << QByteArray("\r\n");
    QTest::newRow("level-0/1, no status") << QByteArray("level01") << QByteArray("S\r\n");
    QTest::newRow("level-0/1, wrong status")
        << QByteArray("level01") << QByteArray("S X   100.00 g\r\n");
    QTest::newRow("level-0/1, no units") << QByteArray("level01") << QByteArray("S S   100.00\r\n");
    QTest::newRow("level-0/1, no weight") << QByteArray("level01") << QByteArray("S S\r\n");
    // The same text after S or T would be a weight; after Z it must be refused.
    QTest::newRow("level-0/1, weight of another command")
        << QByteArray("level01") << QByteArray("Z S   100.00 g\r\n");
    QTest::newRow("level-0/1, text weight")
        << QByteArray("level01") << QByteArray("S S   abc g\r\n");
    QTest::newRow("level-0/1, over-long")
        << QByteArray("level01") << "S S " + longWeight + " g\r\n";
}

void TestProtocols::malformedFrames()
{
    QFETCH(QByteArray, profile);
    QFETCH(QByteArray, frame);
    const SScaleReading reading = ParseFrame(Protocol(profile), frame);
    // A refused frame must not leak a partial value: in "\n 1X 12.34lb\r" the digits are readable,
    // yet the weight stays empty and no flag is set.
    QVERIFY(!reading.understood);
    QCOMPARE(reading.weight, QByteArray());
    QVERIFY(!reading.weightIsNumber);
    QCOMPARE(reading.flags, quint8(0));
}

void TestProtocols::commands_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QByteArrayList>("expected"); // print, zero, tare, units, buffer, poll

    // An empty entry means that the profile has no such command. Generic polls with the bytes that
    // also transmit the buffer.
    QTest::newRow("generic") << QByteArray("generic")
                             << QByteArrayList{"W", "Z", "", "U", "D\r", "D\r"};
    QTest::newRow("standard") << QByteArray("standard")
                              << QByteArrayList{"\nP\r", "\nZ\r", "\nT\r", "\nU\r", "", "\nW\r"};
    QTest::newRow("two-line") << QByteArray("twoLine")
                              << QByteArrayList{"W\r", "Z\r", "", "U\r", "", "W\r"};
    QTest::newRow("level-0/1") << QByteArray("level01")
                               << QByteArrayList{"SI\r\n", "Z\r\n", "T\r\n", "U\r\n", "", "SI\r\n"};
    QTest::newRow("continuous") << QByteArray("continuous")
                                << QByteArrayList{"W", "Z", "", "U", "", ""};
}

void TestProtocols::commands()
{
    QFETCH(QByteArray, profile);
    QFETCH(QByteArrayList, expected);
    const SCommands c = Commands(Protocol(profile).profile);
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    QCOMPARE((QByteArrayList{c.print, c.zero, c.tare, c.units, c.transmitBuffer, c.poll}),
             expected);
    // Only the generic profile may send D: on other terminals it is another command, or text
    // for the display.
    if (profile != "generic") {
        // Checking expected is enough here, because a failed QCOMPARE above has already left the
        // function.
        for (const QByteArray &command : expected)
            QVERIFY2(!command.contains('D'), command.constData());
    }
}

void TestProtocols::buttons()
{
    const auto generic = CommandButtons(EProtocol::Generic);
    // W goes out without a line end and takes a suffix, while D\r brings its own end and takes
    // none.
    QCOMPARE(generic[kButtonPrint].bytes, "W");
    QVERIFY(generic[kButtonPrint].takesSuffix);
    QCOMPARE(generic[kButtonTransmit].bytes, "D\r");
    QVERIFY(!generic[kButtonTransmit].takesSuffix);

    const auto level01 = CommandButtons(EProtocol::Level01);
    QCOMPARE(level01[kButtonPrint].label, "Print");
    QCOMPARE(level01[kButtonPrint].bytes, "SI\r\n");
    QCOMPARE(level01[kButtonZero].label, "Zero");
    QCOMPARE(level01[kButtonZero].bytes, "Z\r\n");
    QCOMPARE(level01[kButtonUnits].label, "Units");
    QCOMPARE(level01[kButtonUnits].bytes, "U\r\n");
    // A button without a command keeps its place in the array with empty bytes, so the kButton
    // indexes still hold.
    QVERIFY(level01[kButtonTransmit].bytes.isEmpty());
    QVERIFY(!level01[kButtonPrint].takesSuffix);
}

// The guiless main needs no display. The moc include has to follow because the Q_OBJECT class is
// defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestProtocols)
#include "tst_protocols.moc"
