#include "CScriptedQuestions.h"
#include "LayoutBuilder.h"
#include "SlotLists.h"
#include "config/CConfiguration.h"
#include "config/ConfigExtension.h"
#include "config/ConfigFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// The extension block after the last record: what it holds, that the bytes before it are the
// fixed layout as always, and what happens to a block this release cannot read.
class TestExtension : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip();
    void fileWithoutBlock();
    void unknownKeysKept();
    void protocolSettings();
    void weightFieldChoiceKept_data();
    void weightFieldChoiceKept();
    void strangeTrailingBytes();
    void damaged_data();
    void damaged();
    void damagedWarnsOnce();
    void clearDropsBlock();
};

namespace {

constexpr int kRecordsEnd = kConfigHeaderSize + 3 * kConfigRecordSize;

SConnection Recording(ERecordChoice record, double minimum, double threshold, ERearmOn rearm,
                      int field)
{
    SConnection s;
    s.recording = {record, minimum, threshold, rearm, field};
    return s;
}

// The same slots as the fixed layout knows them: every new setting at its default.
QList<SConnection> WithoutRecording(QList<SConnection> slotList)
{
    for (SConnection &s : slotList) {
        s.recording = {};
        s.extension = {};
    }
    return slotList;
}

QByteArray Block(const QByteArray &body, qint64 length = -1)
{
    QByteArray block(kExtensionTag, kExtensionTagSize);
    char bytes[4];
    qToLittleEndian(quint32(length < 0 ? body.size() : length), bytes);
    return block + QByteArray(bytes, 4) + body;
}

QByteArray ThreeSlotFile()
{
    return LayoutBuilder(2.53).Build({}, QList<SConnection>(3), 0);
}

} // namespace

void TestExtension::roundTrip()
{
    SConnection tcp = Recording(ERecordChoice::Weighing, 2.5, 0, ERearmOn::Motion, 0);
    tcp.linkType = LINK_TCP;
    tcp.tcpPort = 4001;
    const QList<SConnection> written = {
        tcp,
        Recording(ERecordChoice::Change, -1, 0.25, ERearmOn::Zero, 15),
        Recording(ERecordChoice::Stable, 0.5, 0, ERearmOn::Zero, 3),
    };
    const CConnectionList list = ListOf(written);
    const QByteArray bytes = ConfigFileBytes(list, SConfigSettings{});

    // Up to the block, the bytes are the fixed layout of version 2.53, as the older writer
    // makes them for the same slots, so every older reader takes the file as it always did.
    QCOMPARE(bytes.first(kRecordsEnd), LayoutBuilder(2.53).Build({}, WithoutRecording(written), 0));
    const QByteArrayView block = QByteArrayView(bytes).sliced(kRecordsEnd);
    QCOMPARE(block.first(8), QByteArrayView("PDXEXT01"));
    const quint32 length = qFromLittleEndian<quint32>(block.data() + 8);
    QCOMPARE(qsizetype(length), block.size() - 12);
    QJsonParseError error;
    const QJsonObject body =
        QJsonDocument::fromJson(block.sliced(12).toByteArray(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(body.keys(), QStringList{QStringLiteral("slots")});
    const QJsonObject first = body[QLatin1String("slots")].toArray()[0].toObject();
    QCOMPARE(first[QLatin1String("record")].toString(), QStringLiteral("weighing"));
    QCOMPARE(first[QLatin1String("rearmOn")].toString(), QStringLiteral("motion"));
    QCOMPARE(first[QLatin1String("minimumWeight")].toDouble(), 2.5);

    CConnectionList read;
    SConfigSettings settings;
    const SConfigParseResult result = ParseConfigBytes(bytes, read, settings);
    QVERIFY(result.ok());
    QVERIFY(result.warning.isEmpty());
    QCOMPARE(SlotsOf(read), written);
    QCOMPARE(ConfigFileBytes(read, settings), bytes);

    // A file whose settings are all back at their defaults has no block.
    read.MoveFirst();
    for (int i = 0; i < 3; ++i, read.MoveNext())
        read.SetRecordSetting({});
    QCOMPARE(ConfigFileBytes(read, settings).size(), kRecordsEnd);
}

void TestExtension::fileWithoutBlock()
{
    // A file of the fixed layout alone, as earlier releases write it, reads as it always did.
    SConnection s;
    s.linkType = LINK_COM;
    s.advancedMode = 1;
    const QByteArray bytes = LayoutBuilder(2.53).Build({}, {s, s}, 5);
    CConnectionList read;
    SConfigSettings settings;
    const SConfigParseResult result = ParseConfigBytes(bytes, read, settings);
    QVERIFY(result.ok());
    QVERIFY(result.warning.isEmpty());
    QCOMPARE(SlotsOf(read), (QList<SConnection>{s, s}));
    QCOMPARE(read.At(1).recording, SRecordSetting{});
    QCOMPARE(ConfigFileBytes(read, settings), bytes);
}

void TestExtension::unknownKeysKept()
{
    // A later release's settings, for the configuration and for slots, survive a save.
    const QByteArray body = R"({"future":{"a":[1,2]},"slots":[)"
                            R"({"record":"stable","colour":"red"},{},{"weightField":4,"x":null}]})";
    const QByteArray file = ThreeSlotFile() + Block(body);
    CConnectionList read;
    SConfigSettings settings;
    const SConfigParseResult result = ParseConfigBytes(file, read, settings);
    QVERIFY(result.warning.isEmpty());
    QCOMPARE(read.At(0).recording.record, ERecordChoice::Stable);
    QCOMPARE(read.At(0).extension, (QJsonObject{{"colour", "red"}}));
    QCOMPARE(read.At(1).recording, SRecordSetting{});
    QCOMPARE(read.At(2).recording.weightField, 4);
    QCOMPARE(read.At(2).extension, (QJsonObject{{"x", QJsonValue::Null}}));
    QCOMPARE(read.Extension(), (QJsonObject{{"future", QJsonObject{{"a", QJsonArray{1, 2}}}}}));

    // Saved by this release with one setting changed, every unknown key is still there.
    read.MoveTo(1);
    read.SetRecordSetting({ERecordChoice::Change, 0.5, 1, ERearmOn::Zero, 0});
    const QByteArray saved = ConfigFileBytes(read, settings);
    CConnectionList again;
    QVERIFY(ParseConfigBytes(saved, again, settings).warning.isEmpty());
    QCOMPARE(SlotsOf(again), SlotsOf(read));
    QCOMPARE(again.Extension(), read.Extension());
}

void TestExtension::protocolSettings()
{
    // A slot's protocol, line format, Status and Weighing ID columns go into the block beside
    // the recording settings and come back.
    SConnection continuous;
    continuous.protocol = {EProtocol::Continuous, 7, 'D'};
    continuous.lineFormat = 3;
    SConnection standard;
    standard.protocol.profile = EProtocol::Standard;
    standard.columns.status = 9;
    standard.columns.weighingId = 12;
    const QList<SConnection> written = {continuous, SConnection(), standard};
    CConnectionList list = ListOf(written);
    const QByteArray bytes = ConfigFileBytes(list, SConfigSettings{});
    QCOMPARE(bytes.first(kRecordsEnd), ThreeSlotFile());
    const QJsonArray slotArray = QJsonDocument::fromJson(bytes.sliced(kRecordsEnd + 12))
                                     .object()[QLatin1String("slots")]
                                     .toArray();
    const QJsonObject first = slotArray[0].toObject();
    // Only a slot that has one names its Weighing ID column: what came without stays so.
    QVERIFY(!first.contains(QLatin1String("weighingIdColumn")));
    QCOMPARE(slotArray[2].toObject()[QLatin1String("weighingIdColumn")].toInt(), 12);
    QCOMPARE(first[QLatin1String("protocol")].toString(), QStringLiteral("continuous"));
    QCOMPARE(first[QLatin1String("motionPosition")].toInt(), 7);
    QCOMPARE(first[QLatin1String("motionLetter")].toString(), QStringLiteral("D"));
    QCOMPARE(first[QLatin1String("lineFormat")].toString(), QStringLiteral("7O1"));
    CConnectionList read;
    SConfigSettings settings;
    QVERIFY(ParseConfigBytes(bytes, read, settings).warning.isEmpty());
    QCOMPARE(SlotsOf(read), written);

    // Back at their defaults, the slots need no block.
    for (int i = 0; i < 3; ++i) {
        read.MoveTo(i);
        read.SetProtocol({});
        read.SetLineFormat(0);
        read.SetColumn(&SColumnFields::status, 0);
        read.SetColumn(&SColumnFields::weighingId, 0);
    }
    QCOMPARE(ConfigFileBytes(read, settings).size(), kRecordsEnd);

    // A block of the release before these settings reads with today's behaviour.
    const QByteArray older = ThreeSlotFile() + Block(R"({"slots":[{"record":"stable",)"
                                                     R"("minimumWeight":0.5},{},{}]})");
    CConnectionList old;
    QVERIFY(ParseConfigBytes(older, old, settings).warning.isEmpty());
    QCOMPARE(old.At(0).recording.record, ERecordChoice::Stable);
    QCOMPARE(old.At(0).protocol, SProtocol{});
    QCOMPARE(old.At(0).lineFormat, quint8(0));
    QCOMPARE(old.At(0).columns.status, 0);
    QCOMPARE(old.At(0).columns.weighingId, 0);
    QCOMPARE(old.At(0).extension, QJsonObject());
}

void TestExtension::weightFieldChoiceKept_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<bool>("chosen");
    // Every earlier release wrote the field it used: that stays the operator's choice.
    QTest::newRow("earlier file") << QByteArray(R"({"record":"stable","weightField":0})") << true;
    QTest::newRow("not chosen")
        << QByteArray(R"({"record":"stable","weightField":0,"weightFieldByName":true})") << false;
    QTest::newRow("no field named") << QByteArray(R"({"record":"stable"})") << false;
}

void TestExtension::weightFieldChoiceKept()
{
    QFETCH(QByteArray, slot);
    QFETCH(bool, chosen);
    const QByteArray file = ThreeSlotFile() + Block("{\"slots\":[" + slot + ",{},{}]}");
    CConnectionList read;
    SConfigSettings settings;
    QVERIFY(ParseConfigBytes(file, read, settings).warning.isEmpty());
    QCOMPARE(read.At(0).recording.weightFieldChosen, chosen);
    CConnectionList again;
    QVERIFY(ParseConfigBytes(ConfigFileBytes(read, settings), again, settings).ok());
    QCOMPARE(SlotsOf(again), SlotsOf(read));
}

void TestExtension::strangeTrailingBytes()
{
    // Bytes after the last record that are not a block are ignored, silently, as always.
    for (const QByteArray &tail : {QByteArray("junk after the records"), QByteArray("PDXEXT0"),
                                   QByteArray("PDXEXT02\x05\0\0\0{}{}{", 17)}) {
        CConnectionList read;
        SConfigSettings settings;
        const SConfigParseResult result = ParseConfigBytes(ThreeSlotFile() + tail, read, settings);
        QVERIFY(result.ok());
        QVERIFY(result.warning.isEmpty());
        QVERIFY(read.DamagedExtension().isEmpty());
        QCOMPARE(ConfigFileBytes(read, settings), ThreeSlotFile());
    }
}

void TestExtension::damaged_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("why");
    const QByteArray tag(kExtensionTag, kExtensionTagSize);
    const QString pastEnd = QStringLiteral("length runs past the end");
    QTest::newRow("tag alone") << tag << pastEnd;
    QTest::newRow("length cut") << tag + QByteArray("\x02\0", 2) << pastEnd;
    QTest::newRow("length past the end") << Block("{\"slots\":[]}", 40) << pastEnd;
    QTest::newRow("huge length") << Block("{}", 0xffffffff) << pastEnd;
    const QString notJson = QStringLiteral("not a JSON object");
    QTest::newRow("body cut short") << Block("{\"slots\":[{\"rec") << notJson;
    QTest::newRow("body an array") << Block("[1,2,3]") << notJson;
    QTest::newRow("not UTF-8") << Block("{\"slots\":\"\xff\xfe\"}") << notJson;
    QTest::newRow("slots not an array") << Block("{\"slots\":{}}") << QStringLiteral("one entry");
    QTest::newRow("too few slots") << Block("{\"slots\":[{},{}]}") << QStringLiteral("one entry");
    QTest::newRow("slot not an object")
        << Block("{\"slots\":[{},7,{}]}") << QStringLiteral("connection 2: not an object");
    QTest::newRow("record unknown") << Block("{\"slots\":[{},{},{\"record\":\"sometimes\"}]}")
                                    << QStringLiteral("connection 3: record");
    QTest::newRow("weight field 16")
        << Block("{\"slots\":[{\"weightField\":16},{},{}]}") << QStringLiteral("weightField");
    QTest::newRow("by name a number") << Block("{\"slots\":[{\"weightFieldByName\":1},{},{}]}")
                                      << QStringLiteral("weightFieldByName");
    QTest::newRow("threshold a text") << Block("{\"slots\":[{\"changeThreshold\":\"1\"},{},{}]}")
                                      << QStringLiteral("changeThreshold");
    QTest::newRow("protocol unknown") << Block("{\"slots\":[{},{\"protocol\":\"ascii\"},{}]}")
                                      << QStringLiteral("connection 2: protocol");
    QTest::newRow("line format unknown")
        << Block("{\"slots\":[{\"lineFormat\":\"9N1\"},{},{}]}") << QStringLiteral("lineFormat");
    QTest::newRow("motion letter long")
        << Block("{\"slots\":[{\"motionLetter\":\"MM\"},{},{}]}") << QStringLiteral("motionLetter");
    // Numbers that no integer holds are refused before they are converted (undefined otherwise).
    for (const char *key : {"weightField", "motionPosition", "statusColumn", "weighingIdColumn"}) {
        for (const char *number : {"1e300", "-1e20", "2147483648", "-2147483649"})
            QTest::addRow("%s %s", key, number)
                << Block(QByteArray("{\"slots\":[{},{},{\"") + key + "\":" + number + "}]}")
                << QStringLiteral("connection 3: %1").arg(QLatin1String(key));
    }
    QTest::newRow("beyond a double")
        << Block("{\"slots\":[{\"minimumWeight\":1e400},{},{}]}") << notJson;
}

void TestExtension::damaged()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, why);
    // The second slot's sound setting is in the damaged block too: it must not be taken.
    const QByteArray file = ThreeSlotFile() + block;
    CConnectionList read;
    SConfigSettings settings;
    const SConfigParseResult result = ParseConfigBytes(file, read, settings);
    QVERIFY(result.ok());
    QVERIFY2(result.warning.contains(why), qPrintable(result.warning));
    QCOMPARE(SlotsOf(read), QList<SConnection>(3));

    // Every write keeps the damaged bytes as they are...
    QCOMPARE(ConfigFileBytes(read, settings), file);
    read.MoveTo(1);
    read.SetRecordSetting({}); // not a change
    QCOMPARE(ConfigFileBytes(read, settings), file);

    // ...until a new setting changes: then a sound block replaces it.
    read.SetRecordSetting({ERecordChoice::Stable, 0.5, 0, ERearmOn::Zero, 0});
    const QByteArray saved = ConfigFileBytes(read, settings);
    QCOMPARE(saved.first(kRecordsEnd), file.first(kRecordsEnd));
    CConnectionList again;
    const SConfigParseResult reread = ParseConfigBytes(saved, again, settings);
    QVERIFY(reread.warning.isEmpty());
    QCOMPARE(again.At(1).recording.record, ERecordChoice::Stable);
}

void TestExtension::damagedWarnsOnce()
{
    // The window program tells the operator through a message box, then goes on with the file.
    QTemporaryDir dir;
    qputenv("PONDERIX_DATA_DIR", dir.path().toLocal8Bit());
    const QString path = dir.filePath(QStringLiteral("Config.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray bytes = ThreeSlotFile() + Block("{\"slots\":");
    file.write(bytes);
    file.close();

    CScriptedQuestions questions;
    questions.AnswerMessage(CModalQuestions::Answer::Ok);
    CConfiguration config(questions);
    QVERIFY(config.ReadConfigFile(path));
    QCOMPARE(questions.messages.size(), 1);
    QCOMPARE(questions.messages[0].icon, CModalQuestions::Icon::Warning);
    QVERIFY(questions.messages[0].text.contains(QStringLiteral("damaged")));
    QCOMPARE(config.Slots().GetCount(), 3);

    QVERIFY(config.WriteConfigFile(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    qunsetenv("PONDERIX_DATA_DIR");
}

void TestExtension::clearDropsBlock()
{
    // New configurations start without what was read with the old slots.
    CConnectionList read;
    SConfigSettings settings;
    ParseConfigBytes(ThreeSlotFile() + Block("{\"slots\":"), read, settings);
    QVERIFY(!read.DamagedExtension().isEmpty());
    read.Clear();
    read.Append();
    QCOMPARE(ConfigFileBytes(read, settings).size(), kConfigHeaderSize + kConfigRecordSize);
}

int RunExtensionTests(int argc, char **argv)
{
    TestExtension test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_extension.moc"
