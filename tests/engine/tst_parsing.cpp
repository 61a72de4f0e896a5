/*
 * Feeds fixed byte strings, moments and id texts to the parsing and row-building functions and
 * compares the results with expected values. A table-driven test comes as a pair: Qt Test calls
 * the slot ending in _data to fill a table, then runs the slot of the same name once per row,
 * which fetches its values by column name. The field tests pass their bytes through Cleaned first,
 * while the protocol test hands raw frames to BuildRow. The zone tests change TZ for the whole
 * process and rely on CZone to put it back before the next test.
 */
#include "engine/DataString.h"
#include "engine/RowBuilder.h"
#include "engine/WeighingId.h"

#include <QTest>

#include <ctime>

// Qt Test finds the private slots through the meta-object, so a new test runs once it is declared
// here. Because Q_OBJECT stands in a .cpp file, the moc output has to be included at the bottom,
// or the meta-object functions stay undefined at link time.
class TestParsing : public QObject
{
    Q_OBJECT
private slots:
    void clean_data();
    void clean();
    void simpleMode_data();
    void simpleMode();
    void delimited_data();
    void delimited();
    void fixedPositions_data();
    void fixedPositions();
    void stamps();
    void localStamps_data();
    void localStamps();
    void zoneChangeFollowed();
    void protocolRows_data();
    void protocolRows();
    void weighingIds_data();
    void weighingIds();
};

using Values = QList<QByteArray>;
// Lets SProtocol be a column type for addColumn and QFETCH. Values needs no such line, as Qt
// already knows QList<QByteArray>.
Q_DECLARE_METATYPE(SProtocol)

namespace {

QByteArray Cleaned(QByteArray data)
{
    // CleanDataString works in place and returns the new length, so truncate drops the stale bytes
    // behind it. The parameter is a copy and data() detaches it, which leaves the caller's array
    // unchanged.
    data.truncate(CleanDataString(data.data(), data.size()));
    return data;
}

Values ToList(const FieldValues &values)
{
    return Values(values.begin(), values.end());
}

// A time zone for this process, as the machine's would be; the one before comes back at the end.
class CZone
{
public:
    explicit CZone(const QByteArray &zone) { Set(zone); }
    ~CZone()
    {
        // An unset TZ and an empty one are different settings, yet qgetenv returns an empty array
        // for both; m_had tells them apart.
        if (m_had)
            qputenv("TZ", m_before);
        else
            qunsetenv("TZ");
        tzset();
    }
    void Set(const QByteArray &zone)
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it has read, so it must be told to read the changed
        // variable again.
        tzset();
    }

private:
    // Both initializers run before the constructor body calls Set, so they see the outer zone.
    // Later Set calls leave them alone, and the destructor therefore restores that zone however
    // often it was changed.
    bool m_had = qEnvironmentVariableIsSet("TZ");
    QByteArray m_before = qgetenv("TZ");
};

// Case matters in these formats: MM is the month and mm the minutes.
const QString kTimeFormat = QStringLiteral("HH:mm:ss MM/dd/yyyy");
const QString kDateFormat = QStringLiteral("MM/dd/yyyy HH:mm:ss");

Values Padded(Values head)
{
    // Fills up to the full field count, since SplitFields returns a value for every field, used or
    // not. A longer list comes back unchanged.
    while (head.size() < kDataFieldCount)
        head.append(QByteArray());
    return head;
}

} // namespace

void TestParsing::clean_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray("  12.34 lb\r\n") << QByteArray("  12.34 lb\r\n");
    QTest::newRow("stx and asterisks") << QByteArray("\x02**1*2\x02\r\n") << QByteArray("12\r\n");
    // The literal is split because a hex escape takes every hex digit that follows: \x02 and 2
    // written together would be one escape. The explicit length 5 keeps the bytes after the NUL.
    QTest::newRow("nul kept") << QByteArray("1\0\x02"
                                            "2\n",
                                            5)
                              << QByteArray("1\0"
                                            "2\n",
                                            4);
    QTest::newRow("only removable") << QByteArray("\x02***") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestParsing::clean()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(Cleaned(data), expected);
}

void TestParsing::simpleMode_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("weight");
    QTest::addColumn<QByteArray>("units");
    QTest::addColumn<QByteArray>("motion");
    QTest::newRow("untrimmed") << QByteArray("  12.34 lb GR\r\n") << QByteArray("  12.34 ")
                               << QByteArray("lb") << QByteArray("Stable");
    QTest::newRow("lone M") << QByteArray("105.0 kg M\r\n") << QByteArray("105.0 ")
                            << QByteArray("kg") << QByteArray("Motion");
    // An m in either case and at any place means motion here, so the units \"gram\" alone give
    // Motion.
    QTest::newRow("m inside a word") << QByteArray("5 gram\r\n") << QByteArray("5 ")
                                     << QByteArray("gram") << QByteArray("Motion");
    // With no letter to stop at, the weight is the whole text, line end included, and the units
    // are empty.
    QTest::newRow("no letter") << QByteArray(" 7.5 \r\n") << QByteArray(" 7.5 \r\n") << QByteArray()
                               << QByteArray("Stable");
    QTest::newRow("stx in front") << QByteArray("\x02  12.34 lb GR\r\n") << QByteArray("  12.34 ")
                                  << QByteArray("lb") << QByteArray("Stable");
    QTest::newRow("high bytes are no letters")
        << QByteArray("1\xe9\xb5kg\r\n") << QByteArray("1\xe9\xb5") << QByteArray("kg")
        << QByteArray("Stable");
    // The weight runs to the first letter, so the NUL and the blank stay in it: three bytes, which
    // again need an explicit length.
    QTest::newRow("nul before units") << QByteArray("3\0 lb\n", 6) << QByteArray("3\0 ", 3)
                                      << QByteArray("lb") << QByteArray("Stable");
}

void TestParsing::simpleMode()
{
    QFETCH(QByteArray, data);
    const QByteArray cleaned = Cleaned(data);
    // QTEST compares with the named column of the current row, so that column needs no QFETCH.
    QTEST(ParseWeight(cleaned), "weight");
    QTEST(ParseUnits(cleaned), "units");
    QTEST(ParseMotion(cleaned), "motion");
}

void TestParsing::delimited_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Values>("expected");
    // One leading delimiter opens no field, but an empty segment further in keeps its place: A, B,
    // empty, C. The line end stays with the last segment.
    QTest::newRow("leading delimiter, empty segment")
        << QByteArray(",A,B,,C\r\n") << Padded({"A", "B", "", "C\r\n"});
    QByteArray twenty;
    Values first16;
    for (int i = 0; i < 20; ++i) {
        twenty += QByteArray::number(i) + ',';
        if (i < 16)
            first16.append(QByteArray::number(i));
    }
    // Segments 16 to 19 are dropped rather than joined to the last field. The expected list is not
    // padded, so this row also requires exactly sixteen fields.
    QTest::newRow("20 segments") << twenty << first16;
    QTest::newRow("no delimiter in data") << QByteArray("abc\r\n") << Padded({"abc\r\n"});
    QTest::newRow("ends with delimiter") << QByteArray("a,b,") << Padded({"a", "b"});
    QTest::newRow("empty") << QByteArray() << Padded({});
    QTest::newRow("only delimiter") << QByteArray(",") << Padded({});
    QTest::newRow("stx and asterisk removed first")
        << QByteArray("\x02*1,*2\r\n") << Padded({"1", "2\r\n"});
}

void TestParsing::delimited()
{
    QFETCH(QByteArray, data);
    FieldRanges unusedRanges;
    QTEST(ToList(SplitFields(Cleaned(data), ',', unusedRanges)), "expected");
}

void TestParsing::fixedPositions_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray abc("ABCDEFGHIJ\r\n");
    // Positions count from 0 and the end is exclusive: 2 to 5 takes the bytes at 2, 3 and 4, CDE.
    QTest::newRow("inside") << abc << 2 << 5 << QByteArray("CDE");
    QTest::newRow("cut at the end") << abc << 8 << 20 << QByteArray("IJ\r\n");
    QTest::newRow("start 0 yields its bytes") << abc << 0 << 3 << QByteArray("ABC");
    QTest::newRow("end not after start") << abc << 5 << 5 << QByteArray();
    QTest::newRow("end before start") << abc << 6 << 2 << QByteArray();
    // The sample has twelve bytes with its line end, so 12 is the first position past the data.
    QTest::newRow("start at the end") << abc << 12 << 14 << QByteArray();
    QTest::newRow("undefined") << abc << -1 << -1 << QByteArray();
    QTest::newRow("undefined with an end") << abc << -1 << 4 << QByteArray();
    // Positions apply after cleaning: A*BCD becomes ABCD, and 1 to 3 gives BC.
    QTest::newRow("asterisk not counted") << QByteArray("A*BCD") << 1 << 3 << QByteArray("BC");
    QTest::newRow("nul inside") << QByteArray("A\0BC", 4) << 0 << 3 << QByteArray("A\0B", 3);
}

void TestParsing::fixedPositions()
{
    QFETCH(QByteArray, data);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QByteArray, expected);
    FieldRanges ranges;
    ranges[7] = {start, end};
    // Delimiter 0 selects cutting by position. Field 7 alone has a range, so the loop below can
    // show that no bytes reach another field.
    const FieldValues values = SplitFields(Cleaned(data), 0, ranges);
    QCOMPARE(values[7], expected);
    for (int k = 0; k < kDataFieldCount; ++k)
        if (k != 7)
            QVERIFY(values[k].isEmpty());
}

void TestParsing::stamps()
{
    const QDateTime moment(QDate(2014, 3, 7), QTime(14, 5, 9));
    const SStamps stamps = MakeStamps(moment);
    QCOMPARE(stamps.time, QByteArray("14:05:09 03/07/2014"));
    QCOMPARE(stamps.date, QByteArray("03/07/2014 14:05:09"));

    // The clock may pass into the next second during the call, so the stamp may equal the text
    // taken before it or the one taken after.
    const QByteArray before = QDateTime::currentDateTime().toString(kTimeFormat).toLatin1();
    const SStamps now = MakeStamps();
    const QByteArray after = QDateTime::currentDateTime().toString(kTimeFormat).toLatin1();
    QVERIFY2(now.time == before || now.time == after, now.time.constData());
    // Both texts must come from one reading of the clock: the first 8 characters of one are the
    // last 8 of the other, and likewise the 10 of the date.
    QCOMPARE(now.time.left(8), now.date.right(8));
    QCOMPARE(now.time.right(10), now.date.left(10));
}

void TestParsing::localStamps_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("time");
    // Every moment is another second: within one the offset looked up before is used.
    auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    };
    const QByteArray berlin("Europe/Berlin");
    QTest::newRow("Berlin winter")
        << berlin << utc(2026, 1, 15, 11, 30, 0) << 3600 << QByteArray("12:30:00 01/15/2026");
    // The 999 milliseconds must be cut off, not rounded up, or the stamp would jump over the
    // change to 03:00:00.
    QTest::newRow("Berlin last second of winter time")
        << berlin << utc(2026, 3, 29, 0, 59, 59, 999) << 3600 << QByteArray("01:59:59 03/29/2026");
    QTest::newRow("Berlin first second of summer time")
        << berlin << utc(2026, 3, 29, 1, 0, 0) << 7200 << QByteArray("03:00:00 03/29/2026");
    QTest::newRow("Berlin last second of summer time")
        << berlin << utc(2026, 10, 25, 0, 59, 59) << 7200 << QByteArray("02:59:59 10/25/2026");
    // Local 02:00:00 occurs twice this night; the offset of 3600 shows that the second one is
    // meant.
    QTest::newRow("Berlin 02:00 the second time")
        << berlin << utc(2026, 10, 25, 1, 0, 0) << 3600 << QByteArray("02:00:00 10/25/2026");
    const QByteArray kathmandu("Asia/Kathmandu");
    // The offset is 5 h 45 min, 18000 + 2700 = 20700 seconds, so 18:14:59 UTC is 23:59:59 local.
    QTest::newRow("quarter-hour zone, old year") << kathmandu << utc(2026, 12, 31, 18, 14, 59, 999)
                                                 << 20700 << QByteArray("23:59:59 12/31/2026");
    QTest::newRow("quarter-hour zone, new year")
        << kathmandu << utc(2026, 12, 31, 18, 15, 0) << 20700 << QByteArray("00:00:00 01/01/2027");
    // The milliseconds since the epoch are negative here, which checks that rounding toward zero
    // does not shift the second.
    QTest::newRow("before 1970") << QByteArray("America/New_York") << utc(1969, 7, 20, 20, 17, 40)
                                 << -14400 << QByteArray("16:17:40 07/20/1969");
    QTest::newRow("leap day") << QByteArray("UTC") << utc(2024, 2, 29, 23, 59, 59, 500) << 0
                              << QByteArray("23:59:59 02/29/2024");
    // The year takes five digits, which makes the stamp 20 characters instead of 19.
    QTest::newRow("five-digit year") << QByteArray("UTC") << utc(10000, 1, 1, 0, 0, 0) << 0
                                     << QByteArray("00:00:00 01/01/10000");
}

void TestParsing::localStamps()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, utc);
    QFETCH(int, offset);
    QFETCH(QByteArray, time);
    // A failing QCOMPARE returns from the function at once; the destructor restores the zone on
    // that path too.
    const CZone inZone(zone);
    const qint64 msecs = utc.toMSecsSinceEpoch();
    const QDateTime moment = LocalMoment(msecs);
    QCOMPARE(moment.offsetFromUtc(), offset);
    QCOMPARE(moment.toMSecsSinceEpoch(), msecs);

    // The stamps are QDateTime's own of the local time, of a fixed-offset moment and of a
    // local-time one alike.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
    // Checks the table against Qt first, so a missing zone or a wrong expected text shows up
    // before MakeStamps is tried.
    QCOMPARE(local.toString(kTimeFormat).toLatin1(), time);
    const QByteArray date = local.toString(kDateFormat).toLatin1();
    for (const QDateTime &m : {moment, local}) {
        const SStamps stamps = MakeStamps(m);
        QCOMPARE(stamps.time, time);
        QCOMPARE(stamps.date, date);
    }
}

void TestParsing::zoneChangeFollowed()
{
    CZone zone("Europe/Berlin");
    const qint64 noon = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    QCOMPARE(LocalMoment(noon).offsetFromUtc(), 7200);
    zone.Set("Asia/Kathmandu");
    // The next second is looked up again.
    const QDateTime next = LocalMoment(noon + 1000);
    QCOMPARE(next.offsetFromUtc(), 20700);
    // 12:00:01 UTC plus 5:45 is 17:45:01.
    QCOMPARE(MakeStamps(next).time, QByteArray("17:45:01 06/01/2026"));
}

void TestParsing::protocolRows_data()
{
    QTest::addColumn<SProtocol>("protocol");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Values>("cells"); // weight, units, motion, status
    QTest::newRow("generic as always")
        << SProtocol{} << QByteArray("\x02  5.0 mg\r\n") << Values{"  5.0 ", "mg", "Motion", ""};
    QTest::newRow("standard net over")
        << SProtocol{EProtocol::Standard} << QByteArray("\nO1NM    999.99lb\r")
        << Values{"999.99", "lb", "Motion", "Net, over"};
    // Cleaning would remove this asterisk, and the status with it, so the frame has to be read
    // raw.
    QTest::newRow("two-line status byte is an asterisk")
        << SProtocol{EProtocol::TwoLine} << QByteArray("\n    250.00 lb\r\n*00\r\x03")
        << Values{"250.00", "lb", "Stable", "Zero, over"};
    QTest::newRow("two-line at zero")
        << SProtocol{EProtocol::TwoLine} << QByteArray("\n      0.00 kg\r\n\x32\x30\x30\r\x03")
        << Values{"0.00", "kg", "Stable", "Zero"};
    QTest::newRow("level-0/1 dynamic")
        << SProtocol{EProtocol::Level01} << QByteArray("S D     99.10 g\r\n")
        << Values{"99.10", "g", "Motion", ""};
    QTest::newRow("level-0/1 over") << SProtocol{EProtocol::Level01} << QByteArray("S +\r\n")
                                    << Values{"", "", "Stable", "Over"};
    // Counted from 0, position 13 holds the S after \"mg \". Only that byte decides, so the m in
    // the units does not mean motion as it does in the generic row.
    QTest::newRow("continuous letter at its position")
        << SProtocol{EProtocol::Continuous, 13, 'M'} << QByteArray("     5.00 mg S\r\n")
        << Values{"     5.00 ", "mg", "Stable", ""};
    QTest::newRow("continuous in motion")
        << SProtocol{EProtocol::Continuous, 13, 'M'} << QByteArray("     5.00 lb M\r\n")
        << Values{"     5.00 ", "lb", "Motion", ""};
}

void TestParsing::protocolRows()
{
    // Columns 3 to 6 take weight, units, motion and status; the values are what the row keeps.
    QFETCH(SProtocol, protocol);
    QFETCH(QByteArray, data);
    QFETCH(Values, cells);
    SRowLayout layout;
    layout.protocol = protocol;
    layout.columns.weight = 3;
    layout.columns.units = 4;
    layout.columns.motion = 5;
    layout.columns.status = 6;
    const SRowRecord row = BuildRow(layout, 0, data, QDateTime());
    // The status is shown as a cell but not kept among the values, hence the first three only.
    QCOMPARE(row.values, cells.first(3));
    QCOMPARE(row.motion, cells[2] == "Motion");
    Values texts;
    for (const SRowCell &cell : row.cells)
        texts.append(cell.text);
    QCOMPARE(texts, cells);
    // Where the profile does not clean its frames, the row must hold the received bytes unchanged,
    // control characters included.
    if (!CleansFrame(protocol.profile))
        QCOMPARE(row.cleaned, data);
}

void TestParsing::weighingIds_data()
{
    // What an operator types or copies from a cell, and the run and sequence it names.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("collector"); // "!" when the text names no weighing
    QTest::addColumn<QString>("run");
    QTest::addColumn<quint64>("sequence");
    const QString run = QStringLiteral("4f0c3a9e-5d8e-4b8e-9d7b-1f3a2c6e8b10");
    QTest::newRow("short") << "4f0c3a9e-17"
                           << ""
                           << "4f0c3a9e" << quint64(17);
    QTest::newRow("capitals, blanks") << " 4F0C3A9E-17 "
                                      << ""
                                      << "4f0c3a9e" << quint64(17);
    QTest::newRow("whole run id") << run + "-3"
                                  << "" << run << quint64(3);
    QTest::newRow("collector/run/sequence") << "line-3/" + run + "/17"
                                            << "line-3" << run << quint64(17);
    // The two adjacent literals form one entry, \"/4f0c3a9e/17\"; no comma is missing. Sequence 0
    // is refused, as is a run with a letter that is no hex digit.
    for (const char *bad :
         {"4f0c3a9e", "4f0c3a9e-", "-17", "4f0c3a9e-0", "4f0c3a9e-x", "4f0g3a9e-17",
          "/"
          "4f0c3a9e/17",
          "a/b/c/1"})
        QTest::newRow(bad) << QString::fromLatin1(bad) << "!"
                           << "" << quint64(0);
}

void TestParsing::weighingIds()
{
    QFETCH(QString, text);
    QFETCH(QString, collector);
    QFETCH(QString, run);
    QFETCH(quint64, sequence);
    const std::optional<SWeighingRef> ref = ParseWeighingId(text);
    QCOMPARE(ref.has_value(), collector != QLatin1String("!"));
    // For refused texts the run and sequence columns are mere fillers and are not compared.
    if (!ref)
        return;
    QCOMPARE(ref->collectorId, collector);
    QCOMPARE(ref->run, run);
    QCOMPARE(ref->sequence, sequence);
    // What the engine writes reads back as the same weighing.
    const QUuid id = QUuid::fromString(QStringLiteral("4f0c3a9e-5d8e-4b8e-9d7b-1f3a2c6e8b10"));
    const auto written = ParseWeighingId(ShortWeighingId(id, sequence));
    // The short id may carry just the beginning of the run, so a prefix is enough. The id is
    // fixed, so a new valid row must name this same run or its beginning.
    QVERIFY(written && written->sequence == sequence && run.startsWith(written->run));
}

int RunParsingTests(int argc, char **argv)
{
    TestParsing test;
    // The result is 0 when every test passed, so a caller can use it as an exit status.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_parsing.moc"
