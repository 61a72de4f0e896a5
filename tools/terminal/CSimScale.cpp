#include "CSimScale.h"

namespace {

constexpr double kPoundsPerKilogram = 2.20462;
constexpr qsizetype kPrintBufferLines = 1000;

} // namespace

bool CSimScale::ParseFormat(const QString &text, EFormat &format)
{
    static const std::pair<const char *, EFormat> kNames[] = {
        {"simple", EFormat::Simple},
        {"stx", EFormat::Stx},
        {"asterisks", EFormat::Asterisks},
        {"fields", EFormat::Fields},
    };
    for (const auto &[name, value] : kNames) {
        if (text == QLatin1String(name)) {
            format = value;
            return true;
        }
    }
    return false;
}

CSimScale::CSimScale(EFormat format, char delimiter, quint32 seed)
    : m_format(format)
    , m_delimiter(delimiter)
    , m_random(seed)
{}

void CSimScale::Step()
{
    m_gross += (m_random.bounded(2001) - 1000) / 100.0;
    if (m_gross < 0)
        m_gross = -m_gross;
    m_motion = m_random.bounded(7) == 0;
}

QByteArray CSimScale::PrintLine()
{
    ++m_sequence;
    return Format(m_gross - m_zero, m_motion);
}

QByteArray CSimScale::Format(double pounds, bool motion) const
{
    const double weight = m_kilograms ? pounds / kPoundsPerKilogram : pounds;
    const char *units = m_kilograms ? "kg" : "lb";
    const QByteArray simple =
        QString::asprintf("%7.2f %s GR%s\r\n", weight, units, motion ? " M" : "").toLatin1();
    switch (m_format) {
    case EFormat::Simple:
        return simple;
    case EFormat::Stx:
        return '\x02' + simple;
    case EFormat::Asterisks:
        return QString::asprintf("*%7.2f *%s GR%s*\r\n", weight, units, motion ? " M" : "")
            .toLatin1();
    case EFormat::Fields:
        return QString::asprintf("%04d%c%.2f%c%s%c%s\r\n", m_sequence, m_delimiter, weight,
                                 m_delimiter, units, m_delimiter, motion ? "M" : "S")
            .toLatin1();
    }
    return simple;
}

QByteArray CSimScale::Command(QByteArrayView bytes)
{
    QByteArray answer;
    for (const char c : bytes) {
        switch (c) {
        case 'W':
            answer += PrintLine();
            break;
        case 'U':
            m_kilograms = !m_kilograms;
            break;
        case 'Z':
            m_zero = m_gross;
            m_motion = false;
            break;
        case 'D':
            for (const QByteArray &line : std::as_const(m_printBuffer))
                answer += line;
            m_printBuffer.clear();
            break;
        default:
            break;
        }
    }
    return answer;
}

void CSimScale::Hold(const QByteArray &line)
{
    if (m_printBuffer.size() >= kPrintBufferLines)
        m_printBuffer.removeFirst();
    m_printBuffer.append(line);
}
