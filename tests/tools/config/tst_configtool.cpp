/*
 * Runs the configuration tool as a child process and checks its exit code, its two output streams
 * and the files it leaves behind. JSON goes in on standard input for write, and files come back
 * through dump, through LoadConfigFile or as raw bytes. Files that write would refuse or could not
 * produce are built in this process with ConfigFileBytes and put on disk by the test itself. Exit
 * code 0 stands for success, 1 for refused input and 2 for a command line that was not understood.
 * The tests share one temporary directory, so a test that depends on a file being absent or having
 * certain content has to set that up first.
 */
#include "config/CConnectionList.h"
#include "config/ConfigFile.h"
#include "config/Passcode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestConfigTool : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the private slots as tests in the order declared here. A slot named like a test
    // plus _data is not a test: it fills the table, and the test then runs once for each row.
    void help_data();
    void help();
    void usageErrors_data();
    void usageErrors();
    void defaultFile();
    void roundTrip();
    void refusedFiles_data();
    void refusedFiles();
    void badJson_data();
    void badJson();
    void passcode();
    void everyDumpIsWritten();
    void unusableValues_data();
    void unusableValues();
    void decimalAddresses_data();
    void decimalAddresses();
    void tooManyConnections();
    void recordingSettings();
    void badRecordingSettings_data();
    void badRecordingSettings();
    void protocolSettings();

private:
    struct SRun
    {
        // Stays -1 when the tool could not be started or did not finish in time. The tests expect
        // 0, 1 or 2, so such a run fails at its exit code check.
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Starts the tool with args, feeds it input and waits for it to end. Without an input argument
    // the tool gets an empty standard input that is closed at once.
    static SRun Run(const QStringList &args, const QByteArray &input = {});
    static QByteArray ReadAll(const QString &path);
    // Removed with its contents when the test object is destroyed. Some file names are used by
    // more than one row or test, for example again.bin, and each use overwrites the last.
    QTemporaryDir m_dir;
};

TestConfigTool::SRun TestConfigTool::Run(const QStringList &args, const QByteArray &input)
{
    QProcess process;
    // The path of the tool is a string literal supplied by the build as a macro, so the tests run
    // that binary and not one found by chance on the search path.
    process.start(QStringLiteral(PONDERIX_CONFIG_TOOL), args);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    // Closing the channel gives the tool its end of input once the pending bytes are written.
    // Without it, a command that reads standard input to the end would wait until the timeout
    // below.
    process.closeWriteChannel();
    // Waits at most 60 seconds. After a timeout the default SRun is returned, and the destructor
    // of QProcess kills the child that is still running.
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// Returns the whole file, or an empty array when it cannot be opened. A missing file and an empty
// one look the same here, so callers check the tool's exit code before comparing.
QByteArray TestConfigTool::ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestConfigTool::help_data()
{
    QTest::addColumn<QStringList>("args");
    // Text that must occur somewhere in the help on standard output. Each command's row looks for
    // wording of its own, which tells its help from the general list of commands.
    QTest::addColumn<QByteArray>("mentions");
    QTest::newRow("tool") << QStringList{"--help"} << QByteArray("Commands:");
    QTest::newRow("dump") << QStringList{"dump", "--help"} << QByteArray("dump FILE");
    QTest::newRow("write") << QStringList{"write", "--help"} << QByteArray("write FILE");
    QTest::newRow("passcode") << QStringList{"passcode", "--help"} << QByteArray("[Service]");
}

void TestConfigTool::help()
{
    QFETCH(QStringList, args);
    const SRun run = Run(args);
    QCOMPARE(run.exitCode, 0);
    QFETCH(QByteArray, mentions);
    QVERIFY2(run.out.contains(mentions), run.out.constData());
}

void TestConfigTool::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    // Errors before a command is recognised show the general usage with COMMAND; errors after it
    // show that command's own usage line.
    QTest::addColumn<QByteArray>("usage"); // the usage the error is shown with
    QTest::newRow("nothing") << QStringList{} << QByteArray("COMMAND");
    QTest::newRow("unknown command") << QStringList{"bogus"} << QByteArray("COMMAND");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QByteArray("COMMAND");
    QTest::newRow("dump without file") << QStringList{"dump"} << QByteArray("dump FILE");
    QTest::newRow("dump two files") << QStringList{"dump", "a", "b"} << QByteArray("dump FILE");
    QTest::newRow("dump bad option") << QStringList{"dump", "--x", "a"} << QByteArray("dump FILE");
    QTest::newRow("write without file") << QStringList{"write"} << QByteArray("write FILE");
    QTest::newRow("passcode with file") << QStringList{"passcode", "a"} << QByteArray("passcode");
}

// A command line the tool does not understand does nothing, shows the usage on standard error
// and exits 2.
void TestConfigTool::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, usage);
    const SRun run = Run(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.out.isEmpty(), run.out.constData());
    QVERIFY2(run.err.contains("Usage:") && run.err.contains(usage), run.err.constData());
}

void TestConfigTool::defaultFile()
{
    const QString path = m_dir.filePath(QStringLiteral("default.bin"));
    QCOMPARE(Run({"write", path}, "{}").exitCode, 0);
    // The size is 275 bytes ahead of the slots plus 100 slots of 900 bytes: 275 + 90000 = 90275.
    // An exact match also means that no extension block follows the slots when nothing in the JSON
    // asks for one.
    QCOMPARE(ReadAll(path).size(), 90275);

    const SRun dump = Run({"dump", path});
    QCOMPARE(dump.exitCode, 0);
    const QJsonObject json = QJsonDocument::fromJson(dump.out).object();
    QCOMPARE(json["version"].toDouble(), 2.53);
    QCOMPARE(json["autoSaveChoice"].toInt(), 0);
    QCOMPARE(json["workbookFile"].toString(), QString());
    const QJsonArray slotArray = json["slots"].toArray();
    QCOMPARE(slotArray.size(), 100);
    // The last of the 100 slots is examined, so the defaults must have been filled in right to the
    // end of the list.
    const QJsonObject slot = slotArray[99].toObject();
    QCOMPARE(slot["ipAddress"].toString(), QStringLiteral("192.168.254.1"));
    QCOMPARE(slot["tcpPort"].toInt(), 2101);
    QCOMPARE(slot["baudIndex"].toInt(), 3);
    QCOMPARE(slot["linkType"].toInt(), 0);
    QCOMPARE(slot["weightColumn"].toInt(), 3);
    QCOMPARE(slot["dateColumn"].toInt(), 7);
    QCOMPARE(slot["fieldStart"].toArray().first().toInt(), -1);
    QCOMPARE(slot["fieldName"].toArray().last().toString(), QStringLiteral("Field"));
    QCOMPARE(slot["delimiter"].toString(), QString());
}

void TestConfigTool::roundTrip()
{
    // Windows-1252 texts and control bytes survive dump and write byte for byte.
    CConnectionList list;
    // The setters act on the slot appended last. The texts and the address therefore belong to
    // slot 0, and the second Append leaves a slot 1 with its default values.
    list.Append();
    // A hexadecimal escape in a C++ literal takes in every hexadecimal digit that follows. The
    // escapes in these texts end at a backslash, a blank, a dot or the closing quote; one followed
    // by a letter such as a would need the literal split.
    list.SetDescription("Waage \xe4\x80\x9f");
    list.SetSampleData("\x02  12.5 kg GR\r\n");
    list.SetFieldName(0, "Gro\xdf");
    list.SetDelimiter(';');
    list.SetIpAddress(0x7F000001);
    list.Append();
    list.SetAutoSaveChoice(10);
    const QByteArray original =
        ConfigFileBytes(list, SConfigSettings{1, "C:\\Daten\\\xfc.xls", 1, 0});
    const QString first = m_dir.filePath(QStringLiteral("first.bin"));
    const QString second = m_dir.filePath(QStringLiteral("second.bin"));
    QFile file(first);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(original);
    // Closing flushes the buffered bytes to disk. The tool is another process and would otherwise
    // find the file empty or incomplete.
    file.close();

    const SRun dump = Run({"dump", first});
    QCOMPARE(dump.exitCode, 0);
    // This is a raw string, so the backslashes are matched as they stand in the JSON: the control
    // byte 2 has to appear as a six-character escape, and the line end as the escapes r and n.
    QVERIFY(dump.out.contains(R"("sampleData": "\u0002  12.5 kg GR\r\n")"));
    // The dump is UTF-8. The Windows-1252 bytes e4, 80 and 9f are the letter a with diaeresis, the
    // euro sign and Y with diaeresis, which become c3 a4, e2 82 ac and c5 b8.
    QVERIFY(dump.out.contains("\"description\": \"Waage \xc3\xa4\xe2\x82\xac\xc5\xb8\""));
    QCOMPARE(Run({"write", second}, dump.out).exitCode, 0);
    QCOMPARE(ReadAll(second), original);
}

void TestConfigTool::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("why");
    CConnectionList two;
    two.Append();
    two.Append();
    const QByteArray good = ConfigFileBytes(two, {});
    QByteArray future = good;
    const double v = 11;
    // The version is a double in the first 8 bytes of the file. Calling data() on the non-const
    // copy detaches it from good, so the rows below that cut good still start from an intact file.
    std::memcpy(future.data(), &v, 8);
    QTest::newRow("too short") << good.left(60) << QByteArray("too short");
    QTest::newRow("version") << future << QByteArray("version 11 out of range");
    // With 275 bytes ahead of the slots and 900 bytes a slot, byte 1000 falls inside slot 0, which
    // ends at 1175. The first part is thus complete and the cut is found while reading slots.
    QTest::newRow("truncated") << good.left(1000) << QByteArray("truncated at byte 1000");
}

void TestConfigTool::refusedFiles()
{
    QFETCH(QByteArray, bytes);
    const QString path = m_dir.filePath(QStringLiteral("refused.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const SRun run = Run({"dump", path});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QFETCH(QByteArray, why);
    QVERIFY2(run.err.contains(why), run.err.constData());
    // One line break means the reason is given as a single line, without the usage text that a
    // command line error brings.
    QCOMPARE(run.err.count('\n'), 1);

    const SRun missing = Run({"dump", m_dir.filePath(QStringLiteral("missing.bin"))});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.contains("cannot open"));
}

void TestConfigTool::badJson_data()
{
    QTest::addColumn<QByteArray>("json");
    // Text expected in the error message, mostly the path of the offending key. Slots and array
    // elements are counted from 0, so slots[1] is the second slot.
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("type") << QByteArray(R"({"slots":[{},{"tcpPort":"x"}]})")
                          << QByteArray("slots[1].tcpPort");
    QTest::newRow("fraction") << QByteArray(R"({"autoSaveChoice":1.5})")
                              << QByteArray("autoSaveChoice");
    QTest::newRow("unknown key") << QByteArray(R"({"slots":[{"tcpport":1}]})")
                                 << QByteArray("slots[0].tcpport: unknown key");
    QTest::newRow("address") << QByteArray(R"({"slots":[{"ipAddress":"300.1.1.1"}]})")
                             << QByteArray("slots[0].ipAddress");
    QTest::newRow("long description")
        << QByteArray(R"({"slots":[{"description":")") + QByteArray(50, 'd') + "\"}]}"
        << QByteArray("slots[0].description");
    QTest::newRow("field names") << QByteArray(R"({"slots":[{"fieldName":["a"]}]})")
                                 << QByteArray("slots[0].fieldName");
    // The raw string leaves the escape for the JSON parser, which turns it into a Chinese
    // character that Windows-1252 does not have.
    QTest::newRow("not in code page")
        << QByteArray(R"({"workbookFile":"\u4e2d.xls"})") << QByteArray("workbookFile");
    QTest::newRow("byte flag") << QByteArray(R"({"keepAlive":256})") << QByteArray("keepAlive");
    // Refused before they are converted: no integer holds them.
    QTest::newRow("huge port") << QByteArray(R"({"slots":[{"tcpPort":1e300}]})")
                               << QByteArray("slots[0].tcpPort");
    QTest::newRow("huge negative")
        << QByteArray(R"({"autoSaveChoice":-1e20})") << QByteArray("autoSaveChoice");
    // 2147483648 is 2 to the power of 31, one more than a signed 32-bit integer holds. The 15
    // repeated zeros bring the array to 16 elements, so its length is right and only the first
    // value can be refused.
    QTest::newRow("past 32 bits") << QByteArray(R"({"slots":[{"fieldStart":[2147483648)") +
                                         QByteArray(",0").repeated(15) + "]}]}"
                                  << QByteArray("slots[0].fieldStart[0]");
    QTest::newRow("huge byte flag")
        << QByteArray(R"({"keepAlive":1e300})") << QByteArray("keepAlive");
    QTest::newRow("not json") << QByteArray("{") << QByteArray("not JSON");
    QTest::newRow("duplicate key")
        << QByteArray(R"({"keepAlive":1,"keepAlive":0})") << QByteArray("keepAlive appears twice");
    QTest::newRow("duplicate key in a slot")
        << QByteArray(R"({"slots":[{"tcpPort":1},{"tcpPort":1,"tc\u0070Port":2}]})")
        << QByteArray("slots[1].tcpPort appears twice");
    QTest::newRow("octal-looking hexadecimal")
        << QByteArray(R"({"slots":[{"ipAddress":"0x7f.0.0.1"}]})")
        << QByteArray("slots[0].ipAddress");
    QTest::newRow("three parts") << QByteArray(R"({"slots":[{"ipAddress":"127.1.1"}]})")
                                 << QByteArray("slots[0].ipAddress");
    QTest::newRow("a sign") << QByteArray(R"({"slots":[{"ipAddress":"+1.2.3.4"}]})")
                            << QByteArray("slots[0].ipAddress");
    QTest::newRow("a blank") << QByteArray(R"({"slots":[{"ipAddress":"1.2.3.4 "}]})")
                             << QByteArray("slots[0].ipAddress");
}

// Checks that a refused write names the key and leaves an existing file untouched. The file is
// filled anew for each row, so a row cannot pass on what an earlier one left. badRecordingSettings
// runs this body too, with its own table.
void TestConfigTool::badJson()
{
    const QString path = m_dir.filePath(QStringLiteral("kept.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("previous");
    file.close();
    QFETCH(QByteArray, json);
    const SRun run = Run({"write", path}, json);
    QCOMPARE(run.exitCode, 1);
    QFETCH(QByteArray, key);
    QVERIFY2(run.err.contains(key), run.err.constData());
    QCOMPARE(ReadAll(path), QByteArray("previous"));
}

// An old file's workbook name fills its whole 260-byte field: the program reads it, so write
// takes its dump and stores it as the program would, 259 characters, and says so.
void TestConfigTool::everyDumpIsWritten()
{
    CConnectionList list;
    list.Append();
    list.SetLinkType(LINK_TCP);
    list.SetRowChoice(0);
    QByteArray bytes = ConfigFileBytes(list, SConfigSettings{});
    constexpr int kWorkbookOffset = 8 + 1; // version, keep-alive flag
    // Overwrites bytes 9 to 268 with the letter w, which leaves no room for a terminating zero in
    // the field. The replacement is as long as what it replaces, so everything behind it keeps its
    // offset.
    bytes.replace(kWorkbookOffset, kWorkbookFileSize, QByteArray(kWorkbookFileSize, 'w'));
    const QString old = m_dir.filePath(QStringLiteral("old.bin"));
    QFile file(old);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    const SRun dump = Run({"dump", old});
    QCOMPARE(dump.exitCode, 0);
    // The quotes on both sides pin the length: the dump must show all 260 characters, neither cut
    // nor run on into the bytes behind the field.
    QVERIFY(dump.out.contains('"' + QByteArray(kWorkbookFileSize, 'w') + '"'));
    const QString again = m_dir.filePath(QStringLiteral("again.bin"));
    const SRun write = Run({"write", again}, dump.out);
    QCOMPARE(write.exitCode, 0);
    // The shortening is a warning and not a refusal: the exit code is 0 and the file is written,
    // with the message on standard error.
    QVERIFY2(write.err.contains("workbookFile") && write.err.contains("cut to 259"),
             write.err.constData());
    CConnectionList read;
    SConfigSettings settings;
    QVERIFY(LoadConfigFile(again, read, settings).ok());
    QCOMPARE(settings.workbookFile, QByteArray(kWorkbookFileSize - 1, 'w'));
}

void TestConfigTool::unusableValues_data()
{
    QTest::addColumn<QByteArray>("slot"); // the members of one slot object with a link
    QTest::addColumn<QByteArray>("key");  // empty: accepted
    // The values are checked according to the kind of link: 0 is a slot without one, 1 uses TCP
    // and 2 a serial port. Each refused row sets a link, since the same value passes in a slot
    // without one, as the last row shows.
    QTest::newRow("start row -3") << QByteArray(R"("linkType":1,"rowChoice":-3)")
                                  << QByteArray("slots[0].rowChoice");
    QTest::newRow("start row 2147483647")
        << QByteArray(R"("linkType":2,"rowChoice":2147483647)") << QByteArray("slots[0].rowChoice");
    QTest::newRow("weight column 300")
        << QByteArray(R"("linkType":1,"weightColumn":300)") << QByteArray("slots[0].weightColumn");
    QTest::newRow("field column -1")
        << QByteArray(R"("linkType":1,"fieldColumn":[0,0,-1,0,0,0,0,0,0,0,0,0,0,0,0,0])")
        << QByteArray("slots[0].fieldColumn[2]");
    // 112936 does not fit the 16 bits of a TCP port; cut down to them it would silently become
    // 112936 - 65536 = 47400.
    QTest::newRow("TCP port 112936")
        << QByteArray(R"("linkType":1,"tcpPort":112936)") << QByteArray("slots[0].tcpPort");
    QTest::newRow("TCP port 0") << QByteArray(R"("linkType":1,"tcpPort":0)")
                                << QByteArray("slots[0].tcpPort");
    // sheetIndex counts from 0 while the row names count sheets from 1, so index 19999 is sheet
    // 20000 and index -1 is sheet 0.
    QTest::newRow("sheet 20000") << QByteArray(R"("linkType":2,"sheetIndex":19999)")
                                 << QByteArray("slots[0].sheetIndex");
    QTest::newRow("sheet 0") << QByteArray(R"("linkType":2,"sheetIndex":-1)")
                             << QByteArray("slots[0].sheetIndex");
    // What the page can produce, and slots that take no part in a run.
    QTest::newRow("page's largest") << QByteArray(R"("linkType":1,"rowChoice":999,)"
                                                  R"("sheetIndex":19,"weightColumn":234)")
                                    << QByteArray();
    // Large values that must still pass, so that a limit tightened by mistake shows up here. Index
    // 255 is the 256th sheet, and 65535 is the highest TCP port there is.
    QTest::newRow("edges") << QByteArray(R"("linkType":1,"rowChoice":65536,)"
                                         R"("sheetIndex":255,"dateColumn":257,"tcpPort":65535)")
                           << QByteArray();
    QTest::newRow("serial slot ignores its TCP port")
        << QByteArray(R"("linkType":2,"tcpPort":112936)") << QByteArray();
    QTest::newRow("slot without a link")
        << QByteArray(R"("linkType":0,"rowChoice":-3)") << QByteArray();
}

// write refuses them with the key named; the reader keeps reading such files, and the
// collector refuses to start with them.
void TestConfigTool::unusableValues()
{
    QFETCH(QByteArray, slot);
    QFETCH(QByteArray, key);
    const QString path = m_dir.filePath(QStringLiteral("limits.bin"));
    // An accepted row leaves limits.bin behind. Removing it first makes the last check mean that
    // this very run created no file.
    QFile::remove(path);
    // The row supplies only the members, which are wrapped here into a full document, for example
    // {"slots":[{"linkType":1,"rowChoice":-3}]}.
    const SRun run = Run({"write", path}, R"({"slots":[{)" + slot + "}]}");
    if (key.isEmpty()) {
        QCOMPARE(run.exitCode, 0);
        return;
    }
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("bad value for " + key + ": "), run.err.constData());
    QVERIFY(run.err.contains("must be from"));
    QVERIFY(!QFile::exists(path));
}

void TestConfigTool::decimalAddresses_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<quint32>("address");
    // C-style parsing would take 010 as octal 8. Here it must be decimal 10, so the last byte is
    // 0A; the first part, 192 or C0, ends up in the highest byte.
    QTest::newRow("leading zeros are decimal") << "192.168.001.010" << 0xC0A8010Au;
    QTest::newRow("plain") << "127.0.0.1" << 0x7F000001u;
    QTest::newRow("zeros") << "000.0.00.255" << 0x000000FFu;
}

void TestConfigTool::decimalAddresses()
{
    QFETCH(QString, typed);
    const QString path = m_dir.filePath(QStringLiteral("address.bin"));
    const QByteArray json = QStringLiteral(R"({"slots":[{"ipAddress":"%1"}]})").arg(typed).toUtf8();
    QCOMPARE(Run({"write", path}, json).exitCode, 0);
    CConnectionList list;
    SConfigSettings settings;
    QVERIFY(LoadConfigFile(path, list, settings).ok());
    // QTEST compares with the column of that name in the current row, so no QFETCH is needed for
    // it.
    QTEST(list.At(0).ipAddress, "address");
}

// The reader keeps such files; write refuses them. 101 slots with a link, one with row -3.
void TestConfigTool::tooManyConnections()
{
    CConnectionList list;
    for (int i = 0; i < 101; ++i) {
        list.Append();
        list.SetLinkType(LINK_COM);
        list.SetComPortIndex(i);
    }
    // Acts on the slot appended last, index 100, after the loop has ended.
    list.SetRowChoice(-3);
    const QString path = m_dir.filePath(QStringLiteral("many.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The bytes come from ConfigFileBytes because the tool's own write would not produce a file
    // with this many connections.
    file.write(ConfigFileBytes(list, {}));
    file.close();
    const SRun dump = Run({"dump", path});
    QCOMPARE(dump.exitCode, 0);
    QVERIFY(dump.out.contains("\"rowChoice\": -3"));
    const SRun write = Run({"write", m_dir.filePath(QStringLiteral("many2.bin"))}, dump.out);
    QCOMPARE(write.exitCode, 1);
    // The input breaks two rules, the number of connections and the start row. The colon right
    // after slots shows that the message is about the list as a whole and not about
    // slots[100].rowChoice.
    QVERIFY2(write.err.contains("bad value for slots: "), write.err.constData());
}

void TestConfigTool::passcode()
{
    const SRun good = Run({"passcode"}, "2468 ZYXWVUTSR\n");
    QCOMPARE(good.exitCode, 0);
    QVERIFY(good.out.startsWith("PasscodeHash=pbkdf2-sha256$"));
    QVERIFY(!good.out.contains("2468"));
    // Skips the 13 characters of "PasscodeHash=", leaving the bare hash that Passcode::Matches
    // takes. Trimming removes the line end the tool prints.
    const QString hash = QString::fromLatin1(good.out.trimmed().mid(13));
    // Matching without the line break that was sent shows that the tool does not count it as part
    // of the passcode.
    QVERIFY(Passcode::Matches(QStringLiteral("2468 ZYXWVUTSR"), hash));

    // Differs from the accepted passcode only in the case of its letters, so the refusal is due to
    // that alone.
    const SRun bad = Run({"passcode"}, "2468 zyxwvutsr\n");
    QCOMPARE(bad.exitCode, 1);
    QVERIFY(bad.out.isEmpty());
}

void TestConfigTool::recordingSettings()
{
    // The recording settings and the extension block's unknown keys go through dump and write.
    const QByteArray json = R"({"extension":{"later":[1]},"slots":[)"
                            R"({"record":"weighing","minimumWeight":2.5,"rearmOn":"motion"},)"
                            R"({"record":"change","changeThreshold":0.25,"weightField":3,)"
                            R"("advancedMode":1,"extension":{"colour":"red"}}]})";
    const QString path = m_dir.filePath(QStringLiteral("recording.bin"));
    QCOMPARE(Run({"write", path}, json).exitCode, 0);
    const QByteArray bytes = ReadAll(path);
    // The extension block starts right behind the slots: 275 + 2 * 900 = 2075. The JSON lists two
    // slots and the file holds just those two, unlike an empty object, which gives 100.
    QCOMPARE(bytes.mid(275 + 2 * 900, 8), QByteArray("PDXEXT01"));

    const SRun dump = Run({"dump", path});
    QCOMPARE(dump.exitCode, 0);
    const QJsonObject top = QJsonDocument::fromJson(dump.out).object();
    // The parentheses around the expected object are needed: the preprocessor does not see braces
    // as grouping and would split the macro argument at the comma inside them.
    QCOMPARE(top[QLatin1String("extension")].toObject(), (QJsonObject{{"later", QJsonArray{1}}}));
    const QJsonArray slotArray = top[QLatin1String("slots")].toArray();
    const QJsonObject first = slotArray[0].toObject();
    QCOMPARE(first[QLatin1String("record")].toString(), QStringLiteral("weighing"));
    QCOMPARE(first[QLatin1String("minimumWeight")].toDouble(), 2.5);
    QCOMPARE(first[QLatin1String("rearmOn")].toString(), QStringLiteral("motion"));
    QCOMPARE(first[QLatin1String("changeThreshold")].toDouble(), 0.0);
    QCOMPARE(first[QLatin1String("extension")].toObject(), QJsonObject());
    const QJsonObject second = slotArray[1].toObject();
    QCOMPARE(second[QLatin1String("record")].toString(), QStringLiteral("change"));
    QCOMPARE(second[QLatin1String("weightField")].toInt(), 3);
    QCOMPARE(second[QLatin1String("extension")].toObject(), (QJsonObject{{"colour", "red"}}));

    const QString again = m_dir.filePath(QStringLiteral("again.bin"));
    QCOMPARE(Run({"write", again}, dump.out).exitCode, 0);
    // Comparing bytes covers the unknown keys and everything the checks above do not look at, as
    // long as the dump carries it.
    QCOMPARE(ReadAll(again), bytes);

    // A damaged block is reported on standard error; the slots are dumped all the same.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Cuts 3 bytes off the end, which damages the extension block but leaves the slots ahead of it
    // complete.
    file.write(bytes.first(bytes.size() - 3));
    file.close();
    const SRun damaged = Run({"dump", path});
    QCOMPARE(damaged.exitCode, 0);
    QVERIFY2(damaged.err.contains("damaged"), damaged.err.constData());
    // Slot 0 was written with "weighing". Its recording settings are kept in the extension block,
    // so without a readable block it falls back to the default, "every".
    QCOMPARE(
        QJsonDocument::fromJson(damaged.out)[QLatin1String("slots")][0][QLatin1String("record")]
            .toString(),
        QStringLiteral("every"));
}

void TestConfigTool::badRecordingSettings_data()
{
    // The columns must be called json and key, because the shared test body fetches them by these
    // names from the table of the test that is running.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("record") << QByteArray(R"({"slots":[{"record":"all"}]})")
                            << QByteArray("slots[0].record");
    QTest::newRow("rearm") << QByteArray(R"({"slots":[{"rearmOn":1}]})")
                           << QByteArray("slots[0].rearmOn");
    QTest::newRow("minimum") << QByteArray(R"({"slots":[{"minimumWeight":"1"}]})")
                             << QByteArray("slots[0].minimumWeight");
    QTest::newRow("threshold") << QByteArray(R"({"slots":[{},{"changeThreshold":-1}]})")
                               << QByteArray("slots[1].changeThreshold");
    // A slot has 16 fields, numbered 0 to 15, so 16 is the first number past the end.
    QTest::newRow("field") << QByteArray(R"({"slots":[{"weightField":16}]})")
                           << QByteArray("slots[0].weightField");
    QTest::newRow("extension") << QByteArray(R"({"slots":[{"extension":[]}]})")
                               << QByteArray("slots[0].extension");
    QTest::newRow("top extension") << QByteArray(R"({"extension":"x"})") << QByteArray("extension");
    QTest::newRow("protocol") << QByteArray(R"({"slots":[{"protocol":"Standard"}]})")
                              << QByteArray("slots[0].protocol");
    // -1 is the default motion position and has to stay valid, which makes -2 the first value
    // below the range.
    QTest::newRow("motion position") << QByteArray(R"({"slots":[{"motionPosition":-2}]})")
                                     << QByteArray("slots[0].motionPosition");
    QTest::newRow("motion position half") << QByteArray(R"({"slots":[{"motionPosition":1.5}]})")
                                          << QByteArray("slots[0].motionPosition");
    QTest::newRow("motion letter")
        << QByteArray(R"({"slots":[{"motionLetter":""}]})") << QByteArray("slots[0].motionLetter");
    QTest::newRow("line format") << QByteArray(R"({"slots":[{},{"lineFormat":2}]})")
                                 << QByteArray("slots[1].lineFormat");
    QTest::newRow("status column")
        << QByteArray(R"({"slots":[{"statusColumn":258}]})") << QByteArray("slots[0].statusColumn");
    QTest::newRow("weighing id column") << QByteArray(R"({"slots":[{},{"weighingIdColumn":-1}]})")
                                        << QByteArray("slots[1].weighingIdColumn");
}

void TestConfigTool::badRecordingSettings()
{
    // QFETCH looks up the rows of the running test function, so this call works on the table above
    // and not on that of badJson.
    badJson();
}

void TestConfigTool::protocolSettings()
{
    // Protocol, line format, Status and Weighing ID columns go through write and dump as slot
    // keys; a slot without them dumps the defaults, which are today's behaviour (no Weighing ID
    // column, which is left out).
    const QByteArray json =
        R"({"slots":[)"
        R"({"protocol":"continuous","motionPosition":12,"motionLetter":"D",)"
        R"("lineFormat":"7E1","statusColumn":8,"weighingIdColumn":9},{"protocol":"level01"},)"
        R"({}]})";
    const QString path = m_dir.filePath(QStringLiteral("protocol.bin"));
    QCOMPARE(Run({"write", path}, json).exitCode, 0);
    const SRun dump = Run({"dump", path});
    QCOMPARE(dump.exitCode, 0);
    const QJsonArray slotArray =
        QJsonDocument::fromJson(dump.out).object()[QLatin1String("slots")].toArray();
    const QJsonObject first = slotArray[0].toObject();
    QCOMPARE(first[QLatin1String("protocol")].toString(), QStringLiteral("continuous"));
    QCOMPARE(first[QLatin1String("motionPosition")].toInt(), 12);
    QCOMPARE(first[QLatin1String("motionLetter")].toString(), QStringLiteral("D"));
    QCOMPARE(first[QLatin1String("lineFormat")].toString(), QStringLiteral("7E1"));
    QCOMPARE(first[QLatin1String("statusColumn")].toInt(), 8);
    QCOMPARE(first[QLatin1String("weighingIdColumn")].toInt(), 9);
    QCOMPARE(slotArray[1][QLatin1String("protocol")].toString(), QStringLiteral("level01"));
    const QJsonObject third = slotArray[2].toObject();
    QCOMPARE(third[QLatin1String("protocol")].toString(), QStringLiteral("generic"));
    QCOMPARE(third[QLatin1String("motionPosition")].toInt(), -1);
    QCOMPARE(third[QLatin1String("motionLetter")].toString(), QStringLiteral("M"));
    QCOMPARE(third[QLatin1String("lineFormat")].toString(), QStringLiteral("8N1"));
    QCOMPARE(third[QLatin1String("statusColumn")].toInt(), 0);
    // Absence has to be tested with contains, since toInt() gives 0 for a missing key just as it
    // does for a stored 0.
    QVERIFY(!third.contains(QLatin1String("weighingIdColumn")));

    const QString again = m_dir.filePath(QStringLiteral("protocol-again.bin"));
    QCOMPARE(Run({"write", again}, dump.out).exitCode, 0);
    // Also shows that leaving out the Weighing ID column loses nothing: writing the dump without
    // that key gives the same bytes again.
    QCOMPARE(ReadAll(again), ReadAll(path));
}

// Creates a QCoreApplication only, so the test runs without a display. The moc file has to be
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestConfigTool)
#include "tst_configtool.moc"
