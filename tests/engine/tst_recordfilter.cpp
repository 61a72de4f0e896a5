#include "engine/CRecordFilter.h"
#include "engine/RowBuilder.h"

#include <QTest>

Q_DECLARE_METATYPE(SRecordSetting)

// Each case feeds data strings (simple mode, as the engine cleans them) to one filter and
// lists which of them it records: '1' recorded, '0' not.
class TestRecordFilter : public QObject
{
    Q_OBJECT
private slots:
    void simpleMode_data();
    void simpleMode();
    void advancedModeWeightField();
    void weightValue_data();
    void weightValue();
    void resetRearms();
    void faultyReadings_data();
    void faultyReadings();
};

namespace {

SRecordSetting Setting(ERecordChoice record, double minimum = 0.5, double threshold = 0,
                       ERearmOn rearm = ERearmOn::Zero)
{
    SRecordSetting s;
    s.record = record;
    s.minimumWeight = minimum;
    s.changeThreshold = threshold;
    s.rearmOn = rearm;
    return s;
}

QByteArray Marks(CRecordFilter &filter, const QList<QByteArray> &lines)
{
    QByteArray marks;
    for (const QByteArray &line : lines)
        marks += filter.OfferDataString(line, false, 0, {}) ? '1' : '0';
    return marks;
}

} // namespace

void TestRecordFilter::simpleMode_data()
{
    QTest::addColumn<SRecordSetting>("setting");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("marks");

    // One weighing: empty platform, a load arriving, settled, taken off.
    const QList<QByteArray> weighing = {
        "   0.00 lb GR",   "   4.10 lb GR M", "  12.30 lb GR M", "  12.50 lb GR", "  12.50 lb GR",
        "   6.00 lb GR M", "   0.00 lb GR",   "  20.00 lb GR M", "  20.00 lb GR", "  20.00 lb GR",
    };
    QTest::newRow("every") << Setting(ERecordChoice::Every) << weighing << QByteArray("1111111111");
    QTest::newRow("stable") << Setting(ERecordChoice::Stable) << weighing
                            << QByteArray("1001101011");
    QTest::newRow("weighing, re-arm on zero")
        << Setting(ERecordChoice::Weighing) << weighing << QByteArray("0001000010");
    QTest::newRow("weighing, re-arm on motion")
        << Setting(ERecordChoice::Weighing, 0.5, 0, ERearmOn::Motion) << weighing
        << QByteArray("0001000010");
    QTest::newRow("change") << Setting(ERecordChoice::Change) << weighing
                            << QByteArray("1001001010");

    // Re-arm rules differ when a load is lifted without the scale going back to zero, and
    // when a reading in motion passes without the platform being emptied.
    const QList<QByteArray> topUp = {"  10.00 kg", "  10.00 kg M", "  10.00 kg", "   0.20 kg",
                                     "  15.00 kg"};
    QTest::newRow("zero re-arms, motion does not")
        << Setting(ERecordChoice::Weighing) << topUp << QByteArray("10001");
    QTest::newRow("motion re-arms, zero does not")
        << Setting(ERecordChoice::Weighing, 0.5, 0, ERearmOn::Motion) << topUp
        << QByteArray("10100");
    QTest::newRow("minimum weight is inclusive")
        << Setting(ERecordChoice::Weighing, 10) << QList<QByteArray>{"9.99 kg", "10.00 kg"}
        << QByteArray("01");

    // Weights that are not numbers never make a weighing nor a change, and do not re-arm.
    const QList<QByteArray> notNumbers = {"  12.00 kg", "ERR",        "",         "  1.2.3 kg",
                                          "  12.00 kg", "   0.00 kg", "  --5 kg", "  12.00 kg"};
    QTest::newRow("weighing, not numbers")
        << Setting(ERecordChoice::Weighing) << notNumbers << QByteArray("10000001");
    QTest::newRow("change, not numbers")
        << Setting(ERecordChoice::Change) << notNumbers << QByteArray("10000101");

    // Negative weights lie below any positive minimum: they re-arm, and count as changes.
    const QList<QByteArray> negative = {"  12.00 kg", "-   3.00 kg", "  12.00 kg", "  -3.00 kg"};
    QTest::newRow("weighing, negative")
        << Setting(ERecordChoice::Weighing) << negative << QByteArray("1010");
    QTest::newRow("change, negative")
        << Setting(ERecordChoice::Change) << negative << QByteArray("1111");

    // Units with an "m" in them make every reading "Motion" under the motion rule.
    const QList<QByteArray> grams = {"  500 g", "  500 mg", " 12.0 gm", "  0 g", " 700 g"};
    QTest::newRow("stable, units with an m")
        << Setting(ERecordChoice::Stable) << grams << QByteArray("10011");
    QTest::newRow("weighing, units with an m")
        << Setting(ERecordChoice::Weighing) << grams << QByteArray("10001");

    // The deadband: a change must be more than the threshold.
    const QList<QByteArray> drift = {"10.00 kg", "10.05 kg",   "10.10 kg",
                                     "10.11 kg", "10.00 kg M", "9.99 kg"};
    QTest::newRow("change, threshold 0.1")
        << Setting(ERecordChoice::Change, 0.5, 0.1) << drift << QByteArray("100101");
    QTest::newRow("change, threshold 0")
        << Setting(ERecordChoice::Change) << drift << QByteArray("111101");
}

void TestRecordFilter::simpleMode()
{
    QFETCH(SRecordSetting, setting);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, marks);
    CRecordFilter filter(setting);
    QCOMPARE(Marks(filter, lines), marks);
}

void TestRecordFilter::advancedModeWeightField()
{
    // Field 2 (0-based) holds the weight; the string's own "M" still says motion.
    SRecordSetting setting = Setting(ERecordChoice::Weighing);
    setting.weightField = 2;
    CRecordFilter filter(setting);
    const char delimiter = ',';
    auto offer = [&](QByteArrayView line) {
        return filter.OfferDataString(line, true, delimiter, {});
    };
    QVERIFY(!offer("0001,12,12.50,kg,M")); // motion
    QVERIFY(offer("0002,12,12.50,kg,S"));
    QVERIFY(!offer("0003,12,12.50,kg,S")); // not re-armed
    QVERIFY(!offer("0004,99,0.00,kg,S"));  // field 2 is zero: re-armed, not recorded
    QVERIFY(offer("0005,0,7.25,kg,S"));    // field 1 would say 0: it is not the weight field

    // Fields cut out by position.
    FieldRanges ranges;
    ranges[0] = {0, 6};
    setting.weightField = 0;
    CRecordFilter positions(setting);
    QVERIFY(positions.OfferDataString("  3.50 kg", true, 0, ranges));
    setting.weightField = 5; // not defined: never a number
    CRecordFilter undefined(setting);
    QVERIFY(!undefined.OfferDataString("  3.50 kg", true, 0, ranges));
}

void TestRecordFilter::weightValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("number");
    QTest::addColumn<double>("value");
    QTest::newRow("padded") << QByteArray("   12.50 ") << true << 12.5;
    QTest::newRow("plus sign") << QByteArray("+0012.5") << true << 12.5;
    QTest::newRow("sign apart") << QByteArray(" -   1.25") << true << -1.25;
    QTest::newRow("empty") << QByteArray("") << false << 0.0;
    QTest::newRow("blanks") << QByteArray("   ") << false << 0.0;
    QTest::newRow("two points") << QByteArray("1.2.3") << false << 0.0;
    QTest::newRow("inner blank") << QByteArray("1 000") << false << 0.0;
    QTest::newRow("comma") << QByteArray("12,5") << false << 0.0;
    QTest::newRow("nan") << QByteArray("nan") << false << 0.0;
    QTest::newRow("inf") << QByteArray("-inf") << false << 0.0;
}

void TestRecordFilter::weightValue()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, number);
    QFETCH(double, value);
    const std::optional<double> parsed = CRecordFilter::WeightValue(text);
    QCOMPARE(parsed.has_value(), number);
    if (number)
        QCOMPARE(*parsed, value);
}

void TestRecordFilter::resetRearms()
{
    CRecordFilter filter(Setting(ERecordChoice::Weighing));
    QVERIFY(filter.OfferDataString("12.00 kg", false, 0, {}));
    QVERIFY(!filter.OfferDataString("12.00 kg", false, 0, {}));
    filter.Reset();
    QVERIFY(filter.OfferDataString("12.00 kg", false, 0, {}));
}

void TestRecordFilter::faultyReadings_data()
{
    QTest::addColumn<SRecordSetting>("setting");
    QTest::addColumn<QByteArray>("marks");
    // Standard frames, each stable: 12.50 over capacity, then 12.50 sound, then 25.00 in error,
    // then under capacity at -1.00 (which empties the platform), then 12.50 again.
    QTest::newRow("weighing") << Setting(ERecordChoice::Weighing) << QByteArray("01001");
    QTest::newRow("change") << Setting(ERecordChoice::Change) << QByteArray("01000");
    QTest::newRow("stable") << Setting(ERecordChoice::Stable) << QByteArray("01001");
    QTest::newRow("every") << Setting(ERecordChoice::Every) << QByteArray("11111");
}

void TestRecordFilter::faultyReadings()
{
    // Whatever the terminal says is over or under capacity, or in error, is never a weighing,
    // though an under-capacity reading still empties the platform.
    QFETCH(SRecordSetting, setting);
    SRowLayout layout;
    layout.protocol.profile = EProtocol::Standard;
    CRecordFilter filter(setting);
    QByteArray marks;
    for (const char *frame : {"\nO1G     12.50lb\r", "\n 1G     12.50lb\r", "\nE1G     25.00lb\r",
                              "\nU1G     -1.00lb\r", "\n 1G     12.50lb\r"})
        marks += filter.OfferRow(BuildRow(layout, 0, frame, {})) ? '1' : '0';
    QTEST(marks, "marks");
}

int RunRecordFilterTests(int argc, char **argv)
{
    TestRecordFilter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordfilter.moc"
