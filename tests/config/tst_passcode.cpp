/*
 * Pins down how passcodes are hashed, recognised and matched, and how installation settings hand
 * out a passcode, a support address and whole numbers. Known hashes fix the derivation and the
 * stored text, so a change in either shows up as a mismatch. The settings tests write a real file
 * into a temporary folder and build a CInstallSettings on its path. QtTest runs a test once for
 * each row added by the function of the same name ending in _data. RunPasscodeTests is the way in
 * from outside the class.
 */
#include "config/CInstallSettings.h"
#include "config/Passcode.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>

class TestPasscode : public QObject
{
    Q_OBJECT
private slots:
    void pbkdf2KnownAnswer();
    void manyIterations();
    void form_data();
    void form();
    void matching_data();
    void matching();
    void installSettings();
    void installNumbers_data();
    void installNumbers();
};

namespace {

// An installation settings file in dir that holds text.
QString SettingsFile(const QTemporaryDir &dir, const QByteArray &text)
{
    // The path points into the caller's QTemporaryDir, which deletes the file with itself, so dir
    // must outlive the use of the path.
    const QString path = dir.filePath(QStringLiteral("ponderix.conf"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    // The QFile closes as it goes out of scope here, so a reader opening the path afterwards finds
    // the whole text.
    return path;
}

} // namespace

void TestPasscode::pbkdf2KnownAnswer()
{
    // 64 bytes are two SHA-256 blocks of 32, so the numbering and joining of blocks is covered as
    // well as the first block.
    QCOMPARE(Passcode::Pbkdf2Sha256("passwd", "salt", 1, 64).toHex(),
             QByteArray("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                        "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
}

// Hashes already stored in installation settings must keep matching at the iteration counts
// in use: an RFC 7914 vector, and a settings line made by an earlier release.
void TestPasscode::manyIterations()
{
    QCOMPARE(Passcode::Pbkdf2Sha256("Password", "NaCl", 80000, 64).toHex(),
             QByteArray("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                        "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"));
    // The stored text carries its own scheme and iteration count, so Matches needs nothing but
    // this text and what was typed.
    const QString stored = QStringLiteral("pbkdf2-sha256$100000$MDEyMzQ1Njc4OWFiY2RlZg==$"
                                          "K1rcrV0A7FbE4DbbGeA3r50fI83TEDTvfWOOk8BoaFc=");
    QCOMPARE(Passcode::MakeHash(QStringLiteral("1234 ABCDEFGHI"), "0123456789abcdef", 100000),
             stored);
    QVERIFY(Passcode::Matches(QStringLiteral("1234 ABCDEFGHI"), stored));
    QVERIFY(!Passcode::Matches(QStringLiteral("1234 ABCDEFGHJ"), stored));
}

void TestPasscode::form_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // The accepted form is four digits, one blank and nine capitals, 14 characters in all; each
    // row below breaks one part of it.
    QTest::newRow("good") << "1234 ABCDEFGHI" << true;
    QTest::newRow("lower case") << "1234 ABCDEFGHi" << false;
    QTest::newRow("no blank") << "1234XABCDEFGHI" << false;
    QTest::newRow("letter for digit") << "123A ABCDEFGHI" << false;
    QTest::newRow("too long") << "1234 ABCDEFGHIJ" << false;
    QTest::newRow("too short") << "1234 ABCDEFGH" << false;
    // This is 14 characters long like the good one, so a check of the length alone would let it
    // through.
    QTest::newRow("trailing blank") << "1234 ABCDEFGH " << false;
    QTest::newRow("empty") << "" << false;
}

void TestPasscode::form()
{
    QFETCH(QString, text);
    QTEST(Passcode::HasPasscodeForm(text), "valid");
}

void TestPasscode::matching_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("matches");
    const QString hash =
        Passcode::MakeHash(QStringLiteral("1234 ABCDEFGHI"), "0123456789abcdef", 1000);
    // A failed QCOMPARE returns from this function, so the rows below would not be added on a
    // wrong hash.
    QCOMPARE(hash, QStringLiteral("pbkdf2-sha256$1000$MDEyMzQ1Njc4OWFiY2RlZg==$"
                                  "AIWP6EZFiKLlP3egxQUvLxtck5OKyZSDJUlpsvWy4D8="));
    QTest::newRow("right") << hash << "1234 ABCDEFGHI" << true;
    QTest::newRow("wrong") << hash << "1234 ABCDEFGHJ" << false;
    QTest::newRow("wrong form") << hash << "1234 abcdefghi" << false;
    QTest::newRow("no hash") << QString() << "1234 ABCDEFGHI" << false;
    // Typed and stored text are equal here and still must not match: the stored side counts only
    // as a hash.
    QTest::newRow("passcode stored in the clear") << "1234 ABCDEFGHI"
                                                  << "1234 ABCDEFGHI" << false;
    // replace() changes the string it is called on, so it works on a copy and leaves hash whole
    // for the other rows.
    QTest::newRow("other scheme") << QString(hash).replace("sha256", "sha1") << "1234 ABCDEFGHI"
                                  << false;
    // With the dollar signs in the pattern only the iteration field changes, from 1000 to 0.
    QTest::newRow("bad iterations")
        << QString(hash).replace("$1000$", "$0$") << "1234 ABCDEFGHI" << false;
}

void TestPasscode::matching()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QTEST(Passcode::Matches(typed, stored), "matches");
}

void TestPasscode::installSettings()
{
    QTemporaryDir dir;
    // No salt is passed to this MakeHash, so the hash is checked through CheckPasscode rather than
    // against a fixed text.
    const QString path = SettingsFile(
        dir, "[Service]\nPasscodeHash=" +
                 Passcode::MakeHash(QStringLiteral("4321 QWERTYUIO"), 2000).toLatin1() +
                 "\n[Support]\nEmail=support@example.com\n");
    const CInstallSettings settings(path);
    QCOMPARE(settings.SupportEmail(), QStringLiteral("support@example.com"));
    QVERIFY(settings.HasPasscode());
    QVERIFY(settings.CheckPasscode(QStringLiteral("4321 QWERTYUIO")));
    QVERIFY(!settings.CheckPasscode(QStringLiteral("4321 QWERTYUIP")));

    // A missing file reads as one without entries: no passcode is set, and then no typed passcode
    // is accepted.
    const CInstallSettings none(dir.filePath(QStringLiteral("missing.conf")));
    QVERIFY(!none.HasPasscode());
    QVERIFY(!none.CheckPasscode(QStringLiteral("4321 QWERTYUIO")));
    QVERIFY(none.SupportEmail().isEmpty());

    qputenv("PONDERIX_SETTINGS", path.toLocal8Bit());
    QCOMPARE(CInstallSettings::Path(), path);
    qunsetenv("PONDERIX_SETTINGS");
    QCOMPARE(CInstallSettings::Path(), QStringLiteral("/etc/ponderix/ponderix.conf"));
}

void TestPasscode::installNumbers_data()
{
    QTest::addColumn<QByteArray>("text");
    // -1 can stand for "none" because the test asks for numbers from 1 up.
    QTest::addColumn<qint64>("expected"); // -1: none
    QTest::newRow("plain") << QByteArray("12") << qint64(12);
    QTest::newRow("blanks") << QByteArray(" 12 ") << qint64(12);
    QTest::newRow("highest") << QByteArray("2147483647") << qint64(2147483647);
    QTest::newRow("below range") << QByteArray("0") << qint64(-1);
    QTest::newRow("past an int") << QByteArray("2147483648") << qint64(-1);
    // This is 2^32 + 1: cut down to 32 bits it would become 1 and pass as in range, so the range
    // has to be checked on the wide value.
    QTest::newRow("one more than 32 bits") << QByteArray("4294967297") << qint64(-1);
    QTest::newRow("past 64 bits") << QByteArray("99999999999999999999") << qint64(-1);
    QTest::newRow("exponent") << QByteArray("1e300") << qint64(-1);
    QTest::newRow("fraction") << QByteArray("12.5") << qint64(-1);
    QTest::newRow("empty") << QByteArray("") << qint64(-1);
}

void TestPasscode::installNumbers()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, expected);
    QTemporaryDir dir;
    const CInstallSettings settings(SettingsFile(dir, "[Journal]\nKeepDays=" + text + "\n"));
    // Both bounds are inclusive: 2147483647 is accepted, while 0 and 2147483648 give an empty
    // optional.
    const std::optional<qint64> number = settings.WholeNumber(QStringLiteral("Journal/KeepDays"), 1,
                                                              std::numeric_limits<int>::max());
    QCOMPARE(number.value_or(-1), expected);
}

int RunPasscodeTests(int argc, char **argv)
{
    TestPasscode test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_passcode.moc"
