#include "DataString.h"

#include <QTest>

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
};

using Values = QList<QByteArray>;

namespace {

QByteArray Cleaned(QByteArray data)
{
    data.truncate(CleanDataString(data.data(), data.size()));
    return data;
}

Values ToList(const FieldValues &values)
{
    return Values(values.begin(), values.end());
}

Values Padded(Values head)
{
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
    QTest::newRow("m inside a word") << QByteArray("5 gram\r\n") << QByteArray("5 ")
                                     << QByteArray("gram") << QByteArray("Motion");
    QTest::newRow("no letter") << QByteArray(" 7.5 \r\n") << QByteArray(" 7.5 \r\n") << QByteArray()
                               << QByteArray("Stable");
    QTest::newRow("stx in front") << QByteArray("\x02  12.34 lb GR\r\n") << QByteArray("  12.34 ")
                                  << QByteArray("lb") << QByteArray("Stable");
    QTest::newRow("high bytes are no letters")
        << QByteArray("1\xe9\xb5kg\r\n") << QByteArray("1\xe9\xb5") << QByteArray("kg")
        << QByteArray("Stable");
    QTest::newRow("nul before units") << QByteArray("3\0 lb\n", 6) << QByteArray("3\0 ", 3)
                                      << QByteArray("lb") << QByteArray("Stable");
}

void TestParsing::simpleMode()
{
    QFETCH(QByteArray, data);
    const QByteArray cleaned = Cleaned(data);
    QTEST(ParseWeight(cleaned), "weight");
    QTEST(ParseUnits(cleaned), "units");
    QTEST(ParseMotion(cleaned), "motion");
}

void TestParsing::delimited_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Values>("expected");
    QTest::newRow("leading delimiter, empty segment")
        << QByteArray(",A,B,,C\r\n") << Padded({"A", "B", "", "C\r\n"});
    QByteArray twenty;
    Values first16;
    for (int i = 0; i < 20; ++i) {
        twenty += QByteArray::number(i) + ',';
        if (i < 16)
            first16.append(QByteArray::number(i));
    }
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
    QTest::newRow("inside") << abc << 2 << 5 << QByteArray("CDE");
    QTest::newRow("cut at the end") << abc << 8 << 20 << QByteArray("IJ\r\n");
    QTest::newRow("start 0 yields its bytes") << abc << 0 << 3 << QByteArray("ABC");
    QTest::newRow("end not after start") << abc << 5 << 5 << QByteArray();
    QTest::newRow("end before start") << abc << 6 << 2 << QByteArray();
    QTest::newRow("start at the end") << abc << 12 << 14 << QByteArray();
    QTest::newRow("undefined") << abc << -1 << -1 << QByteArray();
    QTest::newRow("undefined with an end") << abc << -1 << 4 << QByteArray();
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

    const SStamps now = MakeStamps();
    QCOMPARE(now.time.left(8), now.date.right(8));
    QCOMPARE(now.time.right(10), now.date.left(10));
}

int RunParsingTests(int argc, char **argv)
{
    TestParsing test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_parsing.moc"
