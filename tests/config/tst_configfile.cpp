/*
 * Checks the reading and writing of whole configuration files. LayoutBuilder supplies files of
 * chosen layout versions and the values expected from them, and ParseConfigBytes reads them, in
 * several tests into lists and settings that already have other content, so that leftovers are
 * noticed. Further tests damage such files at known offsets, or write with ConfigFileBytes and
 * compare the bytes. The Windows-1252 table is checked against Qt's codec.
 */
#include "LayoutBuilder.h"
#include "SlotLists.h"
#include "config/CConnectionList.h"
#include "config/ConfigFile.h"
#include "config/Windows1252.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <cstring>

class TestConfigFile : public QObject
{
    Q_OBJECT
private slots:
    void defaultFileBytes();
    void layouts_data();
    void layouts();
    void recordCountZero();
    void refused_data();
    void refused();
    void oldLayoutSpecialBytes();
    void unterminatedTexts();
    void lastAutoSaveHolds();
    void roundTripIsByteExact();
    void windows1252AgreesWithQt();
};

namespace {

// A slot whose every field differs from the defaults; field numbers fit one byte.
SConnection Distinct(int seed)
{
    // The seed shifts some fields so that records of one list differ from each other and a mix-up
    // of slots shows. Settings outside the fixed layout stay at their defaults, since
    // LayoutBuilder writes none of them.
    SConnection s;
    s.ipAddress = 0x7F000001u + seed;
    s.tcpPort = 4000 + seed;
    s.comPortIndex = 3 + seed;
    s.baudIndex = 5;
    s.linkType = LINK_COM;
    s.sheetIndex = 4 + seed;
    s.rowChoice = 12 + seed;
    s.columns.scaleId = 20;
    s.columns.productId = 21;
    s.columns.weight = 22;
    s.columns.units = 23;
    s.columns.motion = 24;
    s.columns.time = 25;
    s.columns.date = 26 + seed;
    // Two literals, because a hex escape takes every hex digit that follows: in one literal the a
    // of "ast" would join \xe9.
    StoreText(s.description.data(), kDescriptionSize,
              "Silo \xe9"
              "ast");
    for (int k = 0; k < kUserFieldCount; ++k) {
        s.fieldStart[k] = k;
        s.fieldEnd[k] = k + 3;
        s.fieldColumn[k] = 100 + k;
        StoreText(s.fieldName[k].data(), kFieldNameSize, "Name" + QByteArray::number(k));
    }
    StoreText(s.sampleData.data(), kSampleDataSize, "\x02  12.5 kg GR\r\n");
    s.advancedMode = 1;
    s.delimiter = ',';
    return s;
}

// The flags are 9 here and 1 in kInFile, so each one shows after reading whether it came from the
// file or was left alone.
const SConfigSettings kPrevious{9, "previous.xls", 9, 9};
const SConfigSettings kInFile{1, "C:\\Scales\\Book.xls", 1, 1};

QByteArray Hex(QByteArrayView bytes)
{
    return bytes.toByteArray().toHex(' ');
}

} // namespace

void TestConfigFile::defaultFileBytes()
{
    CConnectionList list;
    for (int i = 0; i < 100; ++i)
        list.Append();
    const QByteArray bytes = ConfigFileBytes(list, SConfigSettings{});
    QCOMPARE(bytes.size(), 90275);
    QCOMPARE(Hex(bytes.first(8)), QByteArray("3d 0a d7 a3 70 3d 04 40"));
    QCOMPARE(Hex(bytes.sliced(271, 4)), QByteArray("64 00 00 00"));
    const QByteArrayView record = QByteArrayView(bytes).sliced(275, 900);
    QCOMPARE(Hex(record.first(12)), QByteArray("ff ff ff ff ff ff ff ff 00 00 00 00"));
    QCOMPARE(record.sliced(12, 6), QByteArrayView("Field\0", 6));
    // 788 is 16 entries of 33 bytes plus 260 of sample text, where the fifteen 4-byte values
    // begin. The port is the fifth of them, at 788 + 16 = 804, and the weight column the last, at
    // 788 + 56 = 844.
    QCOMPARE(Hex(record.sliced(788, 8)), QByteArray("01 fe a8 c0 03 00 00 00"));
    QCOMPARE(Hex(record.sliced(804, 4)), QByteArray("35 08 00 00")); // 2101
    QCOMPARE(Hex(record.sliced(844, 4)), QByteArray("03 00 00 00")); // weight in C

    // Written independently from the tables, the same configuration gives the same bytes.
    const QList<SConnection> defaults(100);
    QCOMPARE(LayoutBuilder(2.53).Build(SConfigSettings{}, defaults, 0), bytes);

    CConnectionList read;
    SConfigSettings settings = kPrevious;
    QVERIFY(ParseConfigBytes(bytes, read, settings).ok());
    QCOMPARE(SlotsOf(read), defaults);
    QCOMPARE(settings, SConfigSettings{});
}

void TestConfigFile::layouts_data()
{
    QTest::addColumn<double>("version");
    QTest::addColumn<int>("recordSize");
    // The sizes follow from the fields: 60 bytes of values, 50 more for the description at 1.1, 16
    // * 24 + 100 = 484 for field table and sample at 1.2, one for advancedMode at 1.21. At 1.7
    // wider numbers add 144 and the longer sample 160, giving 899; the delimiter makes 900. The
    // versions 1.23, 1.4 and 2.41 change only the header.
    for (auto [v, size] : {std::pair{1.0, 60},
                           {1.1, 110},
                           {1.2, 594},
                           {1.21, 595},
                           {1.23, 595},
                           {1.4, 595},
                           {1.5, 595},
                           {1.7, 899},
                           {2.41, 899},
                           {2.5, 900},
                           {2.53, 900},
                           {10.0, 900}})
        QTest::addRow("%g", v) << v << size;
}

void TestConfigFile::layouts()
{
    QFETCH(double, version);
    QFETCH(int, recordSize);
    const LayoutBuilder layout(version);
    const QList<SConnection> written{Distinct(0), Distinct(1), Distinct(2)};
    const QByteArray file = layout.Build(kInFile, written, 30);
    QCOMPARE(ConfigRecordSize(version), recordSize);
    QCOMPARE(file.size(), ConfigHeaderSize(version) + 3 * recordSize);

    // Reading must replace this slot, not append to it, for the count to be 3.
    CConnectionList list = ListOf({SConnection{}});
    SConfigSettings settings = kPrevious;
    const SConfigParseResult result = ParseConfigBytes(file, list, settings);
    QVERIFY2(result.ok(), qPrintable(result.why));
    QCOMPARE(list.GetCount(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(list.At(i), layout.AsRead(written[i]));
    QCOMPARE(settings, layout.AsRead(kPrevious, kInFile));
    QCOMPARE(list.GetAutoSaveChoice(), 30);
}

void TestConfigFile::recordCountZero()
{
    const QByteArray file = LayoutBuilder(2.53).Build(kInFile, {}, 0);
    QCOMPARE(file.size(), 275);
    CConnectionList list = ListOf({SConnection{}, SConnection{}});
    list.SetAutoSaveChoice(5);
    SConfigSettings settings;
    QVERIFY(ParseConfigBytes(file, list, settings).ok());
    // Both slots are gone, yet auto-save keeps its 5: the value is stored per record, and there is
    // no record to bring one.
    QCOMPARE(list.GetCount(), 0);
    QCOMPARE(list.GetAutoSaveChoice(), 5);
}

void TestConfigFile::refused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("why");
    const QByteArray good = LayoutBuilder(2.53).Build(kInFile, {Distinct(0), Distinct(1)}, 3);
    auto withVersion = [&](double v) {
        QByteArray f = good;
        qToLittleEndian(std::bit_cast<quint64>(v), f.data());
        return f;
    };
    auto withCount = [&](qint32 n) {
        QByteArray f = good;
        // In a 2.53 header the count follows 8 + 1 + 260 + 1 + 1 = 271 bytes.
        qToLittleEndian(n, f.data() + 271);
        return f;
    };
    QTest::newRow("99 bytes") << good.left(99) << "too short";
    QTest::newRow("empty") << QByteArray() << "too short";
    // The pair at 99 and 100 bytes pins the minimum length: 100 passes it but ends inside the
    // workbook file name.
    QTest::newRow("100 bytes, not refused for its length") << good.left(100) << "truncated";
    QTest::newRow("version 0.99") << withVersion(0.99) << "version 0.99 out of range";
    QTest::newRow("version 10.01") << withVersion(10.01) << "version 10.01 out of range";
    // Every ordered comparison with NaN is false, so a check that only looks for values below or
    // above the range would let it through.
    QTest::newRow("version NaN") << withVersion(std::nan("")) << "out of range";
    QTest::newRow("header cut") << good.left(272) << "truncated at byte 272";
    QTest::newRow("last record cut") << good.left(good.size() - 1) << "record 2 of 2 is incomplete";
    QTest::newRow("count beyond the bytes") << withCount(3) << "record 3 of 3 is incomplete";
    QTest::newRow("count absurd") << withCount(0x7fffffff) << "record count 2147483647";
}

void TestConfigFile::refused()
{
    QFETCH(QByteArray, file);
    CConnectionList list = ListOf({Distinct(5)});
    list.SetAutoSaveChoice(7);
    SConfigSettings settings = kPrevious;
    const SConfigParseResult result = ParseConfigBytes(file, list, settings);
    QCOMPARE(result.status, SConfigParseResult::Status::Rejected);
    QFETCH(QString, why);
    QVERIFY2(result.why.contains(why), qPrintable(result.why));
    if (QByteArrayView(QTest::currentDataTag()).startsWith("100"))
        QVERIFY(!result.why.contains(QLatin1String("too short")));
    // Nothing at all has changed.
    QCOMPARE(SlotsOf(list), QList<SConnection>{Distinct(5)});
    QCOMPARE(list.GetAutoSaveChoice(), 7);
    QCOMPARE(settings, kPrevious);
}

void TestConfigFile::oldLayoutSpecialBytes()
{
    SConnection s = Distinct(0);
    s.fieldStart[2] = -1; // written as the byte 0xFF
    s.fieldEnd[2] = -1;
    std::memset(s.sampleData.data(), 'S', 120); // more than the old field holds
    QByteArray file = LayoutBuilder(1.5).Build(kInFile, {s}, 0);
    // An old entry takes 24 bytes, so with a 274-byte header entry 2 starts at 322.
    const int entry2 = ConfigHeaderSize(1.5) + 2 * 24;
    QCOMPARE(Hex(QByteArrayView(file).sliced(entry2, 2)), QByteArray("ff ff"));

    CConnectionList list;
    SConfigSettings settings;
    QVERIFY(ParseConfigBytes(file, list, settings).ok());
    // The single byte FF has to come back as -1, not as 255.
    QCOMPARE(list.GetFieldStart(2), -1);
    QCOMPARE(list.GetFieldEnd(2), -1);
    QCOMPARE(list.GetFieldStart(3), 3);
    // Exactly the 100 stored bytes, though no zero byte ends them in the file.
    QCOMPARE(list.GetSampleData(), QByteArray(100, 'S'));
}

void TestConfigFile::unterminatedTexts()
{
    QByteArray file = LayoutBuilder(2.53).Build(kInFile, {Distinct(0)}, 0);
    // Offsets in the record: a name follows three 4-byte numbers, the sample 16 * 33 = 528 bytes
    // of entries, and the description the sample and 60 bytes of values, 528 + 260 + 60 = 848.
    const int record = 275;
    std::memset(file.data() + record + 12, 'N', 21);   // field name 0 without a zero byte
    std::memset(file.data() + record + 528, 'X', 260); // sample without a zero byte
    std::memset(file.data() + record + 848, 'D', 50);  // description without a zero byte
    std::memset(file.data() + 9, 'W', 260);            // workbook file without a zero byte

    CConnectionList list;
    SConfigSettings settings;
    QVERIFY(ParseConfigBytes(file, list, settings).ok());
    // Without a zero byte the texts fare differently: name and description lose their last byte,
    // the sample comes back empty and the workbook file keeps all 260 bytes.
    QCOMPARE(list.GetFieldName(0), QByteArray(20, 'N'));
    QCOMPARE(list.GetSampleData(), QByteArray());
    QCOMPARE(list.GetDescription(), QByteArray(49, 'D'));
    QCOMPARE(settings.workbookFile, QByteArray(260, 'W'));
}

void TestConfigFile::lastAutoSaveHolds()
{
    // Each record has its own auto-save, so the 0 goes unused. 15 is the last of them but neither
    // the first, the smallest nor the largest, which rules out other choices.
    const QByteArray file =
        LayoutBuilder(2.53).Build(kInFile, {Distinct(0), Distinct(1), Distinct(2)}, 0, {5, 60, 15});
    CConnectionList list;
    SConfigSettings settings;
    QVERIFY(ParseConfigBytes(file, list, settings).ok());
    QCOMPARE(list.GetAutoSaveChoice(), 15);
}

void TestConfigFile::roundTripIsByteExact()
{
    CConnectionList list = ListOf({Distinct(0), Distinct(1), SConnection{}});
    // Appending left the last slot current; the texts below go into the first, each filling its
    // field up to the closing zero byte.
    list.MoveFirst();
    list.SetDescription(QByteArray(49, '\xfc'));
    for (int k = 0; k < kUserFieldCount; ++k)
        list.SetFieldName(k, QByteArray(20, char('a' + k)));
    list.SetSampleData(QByteArray(259, '\x7f'));
    list.SetAutoSaveChoice(45);
    SConfigSettings settings{1, QByteArray(259, '\xe9'), 0, 1};
    const QByteArray first = ConfigFileBytes(list, settings);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("round.bin"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(first);
    out.close();

    CConnectionList read;
    SConfigSettings readSettings;
    QVERIFY(LoadConfigFile(path, read, readSettings).ok());
    QCOMPARE(readSettings, settings);
    read.MoveFirst();
    QCOMPARE(read.GetDescription(), QByteArray(49, '\xfc'));
    QCOMPARE(read.GetFieldName(15), QByteArray(20, 'p'));
    QCOMPARE(ConfigFileBytes(read, readSettings), first);
}

// The code page has its own table; Qt's ICU codec, where the build has one, must read and write
// every byte the same way.
void TestConfigFile::windows1252AgreesWithQt()
{
    QStringDecoder decoder("windows-1252", QStringDecoder::Flag::Stateless);
    QStringEncoder encoder("windows-1252", QStringEncoder::Flag::Stateless);
    if (!decoder.isValid() || !encoder.isValid())
        QSKIP("this Qt has no Windows-1252 codec (built without ICU)");
    for (int b = 0; b < 256; ++b) {
        const QByteArray byte(1, char(b));
        const QString ours = FromWindows1252(byte);
        const QString qt = decoder.decode(byte);
        QVERIFY2(
            ours == qt,
            qPrintable(QStringLiteral("byte 0x%1: U+%2 here, U+%3 in Qt")
                           .arg(b, 2, 16, QLatin1Char('0'))
                           .arg(ours.isEmpty() ? 0 : ours[0].unicode(), 4, 16, QLatin1Char('0'))
                           .arg(qt.isEmpty() ? 0 : qt[0].unicode(), 4, 16, QLatin1Char('0'))));
        // A refused conversion turns into an empty array here and so fails the comparison wherever
        // Qt encodes a byte.
        QCOMPARE(ToWindows1252(ours).value_or(QByteArray()), QByteArray(encoder.encode(qt)));
    }
}

int RunConfigFileTests(int argc, char **argv)
{
    TestConfigFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configfile.moc"
