/*
 * Pins down the rules of the connection slots in memory: the values of a new slot, how far the
 * cursor moves, which field indexes are accepted and how long texts may get. The getters and
 * setters of a slot work on the one under the cursor, so the tests append or move first and then
 * read or write. No file is involved. The last test stands apart and checks the conversion of
 * column numbers to spreadsheet letters.
 */
#include "config/CConnectionList.h"
#include "config/Columns.h"

#include <QTest>

// The class has no members, so a test, or a row of a table, starts from a list of its own.
class TestSlots : public QObject
{
    Q_OBJECT
private slots:
    void newSlotDefaults();
    void emptyList();
    void moveTo_data();
    void moveTo();
    void moveNextStopsAtLast();
    void fieldIndexChecks_data();
    void fieldIndexChecks();
    void textsAreCut();
    void sampleData();
    void clearKeepsAutoSave();
    void columnLetters_data();
    void columnLetters();
};

void TestSlots::newSlotDefaults()
{
    CConnectionList list;
    // Append also puts the cursor on the new slot, which is why the getters below need no move
    // first.
    QVERIFY(list.Append());
    QCOMPARE(list.GetLinkType(), LINK_NONE);
    // The address is held as one number with its first part in the top byte: C0 A8 FE 01 is
    // 192.168.254.1.
    QCOMPARE(list.GetIpAddress(), 0xC0A8FE01u);
    QCOMPARE(list.GetTcpPort(), 2101);
    QCOMPARE(list.GetComPortIndex(), 0);
    QCOMPARE(list.GetBaudIndex(), 3);
    QCOMPARE(list.GetSheetIndex(), 0);
    QCOMPARE(list.GetRowChoice(), 0);
    // GetColumn takes a pointer to a member of SColumnFields, so one getter serves all these
    // columns.
    const QList<qint32> columns{
        list.GetColumn(&SColumnFields::scaleId), list.GetColumn(&SColumnFields::productId),
        list.GetColumn(&SColumnFields::weight),  list.GetColumn(&SColumnFields::units),
        list.GetColumn(&SColumnFields::motion),  list.GetColumn(&SColumnFields::time),
        list.GetColumn(&SColumnFields::date)};
    QCOMPARE(columns, (QList<qint32>{1, 2, 3, 4, 5, 6, 7}));
    // An unset field column is 0, which differs from the -1 that fieldIndexChecks expects for a
    // bad index. Start and end are -1 in both cases.
    for (int k = 0; k < kUserFieldCount; ++k) {
        QCOMPARE(list.GetFieldStart(k), -1);
        QCOMPARE(list.GetFieldEnd(k), -1);
        QCOMPARE(list.GetFieldColumn(k), 0);
        QCOMPARE(list.GetFieldName(k), QByteArray("Field"));
    }
    QCOMPARE(list.GetDescription(), QByteArray());
    QCOMPARE(list.GetSampleData(), QByteArray());
    QCOMPARE(list.GetAdvancedMode(), quint8(0));
    QCOMPARE(list.GetDelimiter(), '\0');
}

void TestSlots::emptyList()
{
    CConnectionList list;
    QCOMPARE(list.GetCount(), 0);
    QVERIFY(!list.MoveFirst());
    QVERIFY(!list.MoveLast());
    QVERIFY(!list.MoveNext());
    QVERIFY(!list.MoveTo(0));
    // With no slot there is no position, so the index is -1 and the moves above report failure.
    QCOMPARE(list.GetCurrentIndex(), -1);
}

void TestSlots::moveTo_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("i");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("current");
    QTest::newRow("first") << 3 << 0 << true << 0;
    QTest::newRow("last") << 3 << 2 << true << 2;
    // The appends leave the cursor on index 2, and a refused move ends there too. A caller that
    // ignores the result therefore goes on with the last slot, not with the one it asked for.
    QTest::newRow("past the end stays on last") << 3 << 5 << false << 2;
    QTest::newRow("one past") << 3 << 3 << false << 2;
}

void TestSlots::moveTo()
{
    QFETCH(int, count);
    QFETCH(int, i);
    CConnectionList list;
    for (int n = 0; n < count; ++n)
        list.Append();
    QTEST(list.MoveTo(i), "result");
    QTEST(list.GetCurrentIndex(), "current");
    QCOMPARE(list.GetCount(), count);
    QTEST(list.GetCurrentIndex(), "current"); // counting does not move the cursor
}

void TestSlots::moveNextStopsAtLast()
{
    CConnectionList list;
    list.Append();
    list.Append();
    // The cursor is still on the second slot after Append, so the port marks that one. Reading 7
    // after MoveFirst and MoveNext proves that the cursor came back to it.
    list.SetTcpPort(7);
    list.MoveFirst();
    QVERIFY(list.MoveNext());
    QCOMPARE(list.GetTcpPort(), 7);
    // At the end MoveNext returns false and keeps its place, so a loop on its result finishes on
    // the last slot.
    QVERIFY(!list.MoveNext());
    QCOMPARE(list.GetCurrentIndex(), 1);
}

void TestSlots::fieldIndexChecks_data()
{
    QTest::addColumn<int>("k");
    QTest::addColumn<bool>("valid");
    // The rows sit on both sides of the limits: 0 and 15 are the ends of the valid range, 16 and
    // -1 the first values beyond them.
    QTest::newRow("0") << 0 << true;
    QTest::newRow("15") << 15 << true;
    QTest::newRow("16") << 16 << false;
    QTest::newRow("-1") << -1 << false;
}

void TestSlots::fieldIndexChecks()
{
    QFETCH(int, k);
    QFETCH(bool, valid);
    CConnectionList list;
    list.Append();
    // A copy of the whole slot, so that a refused setter that wrote to a neighbouring field would
    // be noticed below.
    const SConnection before = list.Current();
    QCOMPARE(list.SetFieldStart(k, 4), valid);
    QCOMPARE(list.SetFieldEnd(k, 9), valid);
    QCOMPARE(list.SetFieldColumn(k, 12), valid);
    QCOMPARE(list.SetFieldName(k, "Gross"), valid);
    QCOMPARE(list.GetFieldStart(k), valid ? 4 : -1);
    QCOMPARE(list.GetFieldEnd(k), valid ? 9 : -1);
    QCOMPARE(list.GetFieldColumn(k), valid ? 12 : -1);
    // A bad index reads as "Field", the same as an unnamed field. The name cannot tell the two
    // apart, but the column can: -1 against 0.
    QCOMPARE(list.GetFieldName(k), valid ? QByteArray("Gross") : QByteArray("Field"));
    if (!valid)
        QVERIFY(list.Current() == before);
}

void TestSlots::textsAreCut()
{
    CConnectionList list;
    list.Append();
    // Too long a name is cut, not refused: 25 letters go in, 20 are kept and the result is still
    // true.
    QVERIFY(list.SetFieldName(3, "ABCDEFGHIJKLMNOPQRSTUVWXY"));
    QCOMPARE(list.GetFieldName(3), QByteArray("ABCDEFGHIJKLMNOPQRST"));
    const QByteArray sixty(60, 'd');
    list.SetDescription(sixty);
    // Descriptions have a limit of their own: 49 of the 60 characters remain.
    QCOMPARE(list.GetDescription(), sixty.left(49));
    list.SetDescription("");
    QCOMPARE(list.GetDescription(), QByteArray());
    // A text ends at its zero byte, as the C strings of the file do.
    list.SetDescription(QByteArrayView("ab\0cd", 5));
    // The explicit length of 5 hands the bytes after the zero to the setter too, so it is the
    // setter that drops them.
    QCOMPARE(list.GetDescription(), QByteArray("ab"));
}

void TestSlots::sampleData()
{
    CConnectionList list;
    list.Append();
    const QByteArray max(259, '\x02');
    QVERIFY(list.SetSampleData(max));
    QCOMPARE(list.GetSampleData(), max);
    // Unlike names and descriptions, sample data is not cut: 259 bytes fit, 260 are refused as a
    // whole and the earlier sample stays.
    QVERIFY(!list.SetSampleData(QByteArray(260, 'x')));
    QCOMPARE(list.GetSampleData(), max);
    // Control characters and the line end are kept as they are. The blank after \x02 matters in
    // the literal, since a hex escape takes in every hex digit that follows it.
    QVERIFY(list.SetSampleData(QByteArrayView("\x02 12 lb\r\n")));
    QCOMPARE(list.GetSampleData(), QByteArray("\x02 12 lb\r\n"));
}

void TestSlots::clearKeepsAutoSave()
{
    CConnectionList list;
    // Set before there is any slot: the choice belongs to the list, so dropping the slots leaves
    // it alone.
    list.SetAutoSaveChoice(15);
    list.Append();
    list.Clear();
    QCOMPARE(list.GetCount(), 0);
    QCOMPARE(list.GetAutoSaveChoice(), 15);
}

void TestSlots::columnLetters_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("letters");
    // Zero and negative numbers stand for no column and give an empty text.
    QTest::newRow("NA") << 0 << QString();
    QTest::newRow("below NA") << -1 << QString();
    QTest::newRow("A") << 1 << "A";
    QTest::newRow("Z") << 26 << "Z";
    // The letters count from 1 and have no zero, so 26 is still Z and 27 = 1*26 + 1 becomes AA. In
    // the same way 702 = 26*26 + 26 is ZZ and 703 needs a third letter.
    QTest::newRow("AA") << 27 << "AA";
    QTest::newRow("HZ") << 234 << "HZ";
    QTest::newRow("IW") << 257 << "IW";
    QTest::newRow("ZZ") << 702 << "ZZ";
    QTest::newRow("AAA") << 703 << "AAA";
    // X, F and D are 24, 6 and 4: 24*676 + 6*26 + 4 = 16384.
    QTest::newRow("Calc's last") << 16384 << "XFD";
}

void TestSlots::columnLetters()
{
    QFETCH(int, column);
    QFETCH(QString, letters);
    QCOMPARE(ColumnLetters(column), letters);
}

int RunSlotTests(int argc, char **argv)
{
    TestSlots test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_slots.moc"
