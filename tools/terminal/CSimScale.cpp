#include "CSimScale.h"

#include <algorithm>

namespace {

constexpr double kPoundsPerKilogram = 2.20462;
constexpr qsizetype kPrintBufferLines = 1000;

} // namespace

bool CSimScale::ParseFormat(const QString &text, EFormat &format)
{
    static const std::pair<const char *, EFormat> kNames[] = {
        {"simple", EFormat::Simple},         {"stx", EFormat::Stx},
        {"asterisks", EFormat::Asterisks},   {"fields", EFormat::Fields},
        {"continuous", EFormat::Continuous},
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

void CSimScale::SetCycle(int readingsPerWeighing, int weighings)
{
    m_cycleReadings = std::max(readingsPerWeighing, 8);
    m_weighingLimit = std::max(weighings, 0);
}

int CSimScale::PhaseLength(EPhase phase) const
{
    const int n = m_cycleReadings;
    const int empty = std::max(1, n / 5);
    const int moving = std::max(2, n * 3 / 20);
    switch (phase) {
    case EPhase::Empty:
        return empty;
    case EPhase::Arriving:
    case EPhase::Leaving:
        return moving;
    case EPhase::Settled:
        return std::max(2, n - empty - 2 * moving);
    }
    return 1;
}

void CSimScale::StepContinuous()
{
    m_settledNow.reset();
    if (m_finished)
        return;
    if (++m_phaseStep >= PhaseLength(m_phase)) {
        m_phaseStep = 0;
        switch (m_phase) {
        case EPhase::Empty:
            if (m_weighingLimit > 0 && m_weighingsDone >= m_weighingLimit) {
                m_finished = true;
                return;
            }
            m_phase = EPhase::Arriving;
            // Loads of 5 to 100 in steps of 0.5, so distinct loads differ by at least 0.5.
            m_load = 0.5 * m_random.bounded(10, 201);
            break;
        case EPhase::Arriving:
            m_phase = EPhase::Settled;
            m_settledNow = m_load;
            break;
        case EPhase::Settled:
            m_phase = EPhase::Leaving;
            break;
        case EPhase::Leaving:
            m_phase = EPhase::Empty;
            ++m_weighingsDone;
            break;
        }
    }
    const double share = double(m_phaseStep + 1) / (PhaseLength(m_phase) + 1);
    switch (m_phase) {
    case EPhase::Empty:
        m_gross = 0;
        m_motion = false;
        break;
    case EPhase::Arriving:
        // Overshoot and swing, as a load dropped on a platform does.
        m_gross = m_load * (share + 0.3 * (m_random.bounded(100) / 100.0));
        m_motion = true;
        break;
    case EPhase::Settled:
        m_gross = m_load;
        m_motion = false;
        break;
    case EPhase::Leaving:
        m_gross = m_load * (1 - share);
        m_motion = true;
        break;
    }
    m_stableLines += m_motion ? 0 : 1;
}

void CSimScale::Step()
{
    if (m_format == EFormat::Continuous) {
        StepContinuous();
        return;
    }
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
    case EFormat::Continuous:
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
