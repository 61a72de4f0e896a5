// The code page keeps its own table instead of Qt's codec: QStringConverter knows Windows-1252
// only through ICU, which not every Qt build has, and configuration files must read the same on
// every installation. A test checks the table against ICU for all 256 bytes where Qt has it.

#include "config/Windows1252.h"

#include <array>

namespace {

// 0x80 to 0x9F; the five bytes the code page leaves unassigned map to the C1 controls of the
// same value, so every byte still decodes and encodes back.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

QString FromWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[i] = (b >= 0x80 && b < 0xA0) ? QChar(kHigh[b - 0x80]) : QChar(b);
    }
    return text;
}

std::optional<QByteArray> ToWindows1252(QStringView text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            bytes[i] = char(c);
            continue;
        }
        const auto *found = std::find(kHigh.begin(), kHigh.end(), c);
        if (found == kHigh.end())
            return std::nullopt;
        bytes[i] = char(0x80 + (found - kHigh.begin()));
    }
    return bytes;
}
