// Writes the seed corpus of a fuzzer into a folder: make_seeds FUZZER FOLDER.

#include "LayoutBuilder.h"
#include "config/ConfigFile.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstdio>
#include <cstring>

namespace {

// WriteOnly also truncates, so running the tool again replaces seeds of the same name instead of
// appending to them.
void Save(const QString &folder, const QString &name, const QByteArray &bytes)
{
    QFile file(QDir(folder).filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Builds one file per layout number, each with a filled slot and a default one, then the odd
// cases: a file cut short, one with no slots, and files with a JSON block behind the records.
void ConfigSeeds(const QString &folder)
{
    SConnection slot;
    slot.linkType = LINK_TCP;
    slot.fieldStart[0] = 0;
    slot.fieldEnd[0] = 5;
    slot.delimiter = ',';
    // The 11 bytes are 0x02, the eight characters of " 12.5 kg", CR and LF; the literal's closing
    // zero is not copied.
    std::memcpy(slot.sampleData.data(), "\x02 12.5 kg\r\n", 11);
    const SConfigSettings settings{1, "book.xls", 1, 1};
    for (double v : {1.0, 1.1, 1.2, 1.21, 1.23, 1.4, 1.7, 2.41, 2.5, 2.53}) {
        const QByteArray file = LayoutBuilder(v).Build(settings, {slot, SConnection{}}, 5);
        Save(folder, QStringLiteral("v%1.bin").arg(v), file);
        // Comparing doubles with == works here because v comes from the same literal, 2.53, in the
        // list above.
        if (v == 2.53)
            Save(folder, QStringLiteral("truncated.bin"), file.left(file.size() - 7));
    }
    Save(folder, QStringLiteral("empty.bin"), LayoutBuilder(2.53).Build(settings, {}, 0));
    const QByteArray body = R"({"later":1,"slots":[{"record":"weighing","minimumWeight":2,)"
                            R"("rearmOn":"motion","x":[true]},{"record":"change",)"
                            R"("protocol":"continuous","motionPosition":13,"motionLetter":"M",)"
                            R"("lineFormat":"7E1","statusColumn":8}]})";
    const QByteArray records = LayoutBuilder(2.53).Build(settings, {slot, SConnection{}}, 5);
    auto saveBlock = [&](const QString &name, const QByteArray &json) {
        // The length 12 is given because the literal holds zero bytes, at which a plain C string
        // would end. Eight bytes of tag are followed by four for the size of the JSON, filled in
        // at offset 8: 300 bytes of JSON give 2C 01 00 00.
        QByteArray block("PDXEXT01\0\0\0\0", 12);
        qToLittleEndian(quint32(json.size()), block.data() + 8);
        Save(folder, name, records + block + json);
    };
    saveBlock(QStringLiteral("extension.bin"), body);
    // Numbers that no integer holds: the reader must refuse them before it converts them.
    for (const char *key :
         {"minimumWeight", "changeThreshold", "weightField", "motionPosition", "statusColumn"})
        saveBlock(QStringLiteral("extension-%1.bin").arg(QLatin1String(key)),
                  QByteArray(R"({"slots":[{")") + key + R"(":-1e20},{")" + key + R"(":1e300}]})");
}

void ParsingSeeds(const QString &folder)
{
    // Must be as long as kHeader in fuzz_parsing.cpp: one delimiter byte, then a 16-bit start and
    // end per field. A different length would shift where the fuzzer takes the text to begin.
    QByteArray header(1 + 16 * 4, '\0');
    for (int k = 0; k < 16; ++k) {
        // Field 0 spans 0 to 8 and the others get -1 for both ends. Field 1, for example, has its
        // start at byte 5 and its end at byte 7.
        qToLittleEndian<qint16>(qint16(k == 0 ? 0 : -1), header.data() + 1 + 4 * k);
        qToLittleEndian<qint16>(qint16(k == 0 ? 8 : -1), header.data() + 3 + 4 * k);
    }
    Save(folder, QStringLiteral("simple"), header + "\x02  12.34 lb GR\r\n");
    Save(folder, QStringLiteral("motion"), header + "*105.0 kg M\r\n");
    // A copy, since the seeds above need the zero delimiter. This text has an empty field in front
    // and another between B and C.
    QByteArray comma = header;
    comma[0] = ',';
    Save(folder, QStringLiteral("delimited"), comma + ",A,B,,C\r\n");
}

void ProtocolSeeds(const QString &folder)
{
    // Profile, motion position and motion letter, then one frame of that profile.
    struct SSeed
    {
        const char *name;
        char profile;
        char position;
        const char *frame;
    };
    // In the "continuous" seed, position 13 is the zero-based index of the M: four blanks,
    // "12.34", a blank, "lb" and a blank come before it. A position of -1 is stored as 0xFF, which
    // the fuzzer's qint8 reads as -1 again.
    const SSeed seeds[] = {
        {"generic", 0, -1, "\x02  12.34 lb GR M\r\n"},
        {"standard", 1, -1, "\nZ1NM  -12.34lb\r"},
        {"twoLine", 2, -1, "\n   12.34 lb\r\n\x2A\x30\x30\r\x03"},
        {"level01", 3, -1, "S D     100.00 g\r\n"},
        {"level01-overload", 3, -1, "S +\r\n"},
        {"continuous", 4, 13, "    12.34 lb M\r\n"},
    };
    for (const SSeed &seed : seeds) {
        // The sum has to start with a QByteArray; two chars added first would give an integer
        // instead of two bytes.
        const QByteArray bytes = QByteArray(1, seed.profile) + seed.position + 'M' + seed.frame;
        Save(folder, QString::fromLatin1(seed.name), bytes);
    }
}

void HttpSeeds(const QString &folder)
{
    // Between them: bytes after a complete head, an empty line ahead of the request, a repeated
    // Host, and a head that stops before its closing blank line.
    const char *const seeds[][2] = {
        {"get", "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1:8470\r\n\r\n"},
        {"pipelined", "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n"
                      "HEAD /metrics HTTP/1.1\r\nHost: [::1]:8470\r\n\r\n"},
        {"token", "GET /history?since=1767225600000 HTTP/1.0\r\nHost: collector.example\r\n"
                  "Authorization: Bearer s3cret\r\nConnection: Keep-Alive\r\n\r\n"},
        {"body", "\r\nPOST / HTTP/1.1\r\nHost: a\r\nHost: b\r\nContent-Length: 00\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"partial", "GET / HTTP/1.1\r\nHost: 127.0.0.1"},
    };
    for (const auto &seed : seeds)
        Save(folder, QString::fromLatin1(seed[0]), QByteArray(seed[1]));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(
            stderr, "usage: make_seeds fuzz_config|fuzz_parsing|fuzz_protocols|fuzz_http FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    // QFile does not create folders, so the path has to exist before the first Save.
    QDir().mkpath(folder);
    if (std::strcmp(argv[1], "fuzz_config") == 0)
        ConfigSeeds(folder);
    else if (std::strcmp(argv[1], "fuzz_parsing") == 0)
        ParsingSeeds(folder);
    else if (std::strcmp(argv[1], "fuzz_protocols") == 0)
        ProtocolSeeds(folder);
    else if (std::strcmp(argv[1], "fuzz_http") == 0)
        HttpSeeds(folder);
    else
        return 2;
    return 0;
}
