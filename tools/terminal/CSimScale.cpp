/*
 * Simulates the scale of a weighing terminal: it moves a weight, takes readings of it and formats
 * them as frames of the selected protocol. A tick is Step() followed by PrintLine(), which takes
 * one reading with Read() and picks the frame. Bytes from a peer go through Command(), which acts
 * on single characters or collects a line for FramedCommand(). Both paths share the gross weight,
 * zero, tare, units and settling count, so a command changes what the next printed line shows.
 * Weights are kept in pounds and converted only for showing.
 */
#include "CSimScale.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPoundsPerKilogram = 2.20462;
constexpr qsizetype kPrintBufferLines = 1000;
constexpr int kSettlingReadings = 2;
constexpr double kUnderFraction = 1.0 / 50;
constexpr qsizetype kCommandLimit = 64;

} // namespace

bool CSimScale::ParseFormat(const QString &text, EFormat &format)
{
    static const std::pair<const char *, EFormat> kNames[] = {
        {"simple", EFormat::Simple},         {"stx", EFormat::Stx},
        {"asterisks", EFormat::Asterisks},   {"fields", EFormat::Fields},
        {"continuous", EFormat::Continuous},
    };
    // The match is exact, so "STX" is refused, and on failure the caller's format keeps its value.
    for (const auto &[name, value] : kNames) {
        if (text == QLatin1String(name)) {
            format = value;
            return true;
        }
    }
    return false;
}

// The same seed gives the same run of weights and motion flags, so a simulation can be repeated.
CSimScale::CSimScale(EFormat format, char delimiter, quint32 seed)
    : m_format(format)
    , m_delimiter(delimiter)
    , m_random(seed)
{}

void CSimScale::SetCycle(int readingsPerWeighing, int weighings)
{
    // Eight readings are the least that hold the four phases at their minimum lengths: 1 empty, 2
    // arriving, 3 settled and 2 leaving.
    m_cycleReadings = std::max(readingsPerWeighing, 8);
    m_weighingLimit = std::max(weighings, 0);
}

// The settled phase takes what the others leave, so the four add up to the cycle: 100 readings
// give 20 empty, 15 arriving, 50 settled and 15 leaving.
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
    // Cleared on each step, so a settled weight is reported for one reading only.
    m_settledNow.reset();
    if (m_finished)
        return;
    // The step counter starts at -1, so the first call gives reading 0 of the empty phase and that
    // phase gets its full length.
    if (++m_phaseStep >= PhaseLength(m_phase)) {
        m_phaseStep = 0;
        switch (m_phase) {
        case EPhase::Empty:
            // Checked when an empty phase ends, so the last load is followed by a full empty
            // phase. One weighing of 8 readings gives 9 lines, 5 of them stable, and the tenth
            // step finishes.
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
    // Runs strictly between 0 and 1. With 15 readings it goes from 1/16 to 15/16, so a moving
    // phase does not repeat the resting weight at either end of its ramp.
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
    // A random walk of up to 10 pounds either way in hundredths. A negative result is mirrored, so
    // 4 less 7 becomes 3 and the gross weight stays at or above 0. About one step in seven is
    // flagged as motion.
    m_gross += (m_random.bounded(2001) - 1000) / 100.0;
    if (m_gross < 0)
        m_gross = -m_gross;
    m_motion = m_random.bounded(7) == 0;
}

void CSimScale::Load(double pounds)
{
    m_gross = pounds;
    m_motion = false;
    // The next two readings report motion whatever m_motion says. The zero and tare stay, so after
    // zeroing at 12.34 a load of 50 shows as 37.66.
    m_settling = kSettlingReadings;
}

double CSimScale::Shown(double pounds) const
{
    return m_kilograms ? pounds / kPoundsPerKilogram : pounds;
}

// Counts the settling down, so it should be called once per frame. Capacity is checked before the
// tare comes off: with capacity 100, tare 20 and gross 110, the scale shows 90 and is over.
CSimScale::SNow CSimScale::Read()
{
    SNow now;
    const double onScale = m_gross - m_zero;
    const double net = onScale - m_tare;
    now.shown = Shown(net);
    now.motion = m_motion || m_settling > 0;
    if (m_settling > 0)
        --m_settling;
    now.over = m_capacity > 0 && onScale > m_capacity;
    now.under = m_capacity > 0 && onScale < -m_capacity * kUnderFraction;
    // Half of the last printed decimal: a weight that prints as 0.00 is at zero, in whichever unit
    // is shown.
    now.zero = std::fabs(now.shown) < 0.005;
    return now;
}

QByteArray CSimScale::PrintLine()
{
    // Counts lines that end up in the print buffer as well. Answers built by FramedCommand() do
    // not pass here and leave the number alone.
    ++m_sequence;
    const SNow now = Read();
    switch (m_protocol) {
    case EProtocol::Generic:
        return Format(now.shown, now.motion);
    case EProtocol::Standard:
        return StandardFrame(now, m_tare > 0 ? 'N' : 'G');
    case EProtocol::TwoLine:
        return TwoLineFrame(now);
    case EProtocol::Level01:
        return Level01Frame("S", now);
    case EProtocol::Continuous:
        return ContinuousFrame(now);
    }
    return QByteArray();
}

QByteArray CSimScale::Format(double weight, bool motion) const
{
    const char *units = Units();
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

// LF, status (Z at zero, O over, U under, blank), range 1, G/N/T, M or blank, weight, units, CR.
QByteArray CSimScale::StandardFrame(const SNow &now, char kind) const
{
    // One character has to carry three conditions, so over and under win against zero.
    const char status = now.over ? 'O' : now.under ? 'U' : now.zero ? 'Z' : ' ';
    return QString::asprintf("\n%c1%c%c%10.2f%s\r", status, kind, now.motion ? 'M' : ' ', now.shown,
                             Units())
        .toLatin1();
}

// LF, weight and units, CR LF, three status bytes (the first: bit 0 motion, 1 at zero, 2 under,
// 3 over; each with bit 5 and bit 4 set), CR, ETX.
QByteArray CSimScale::TwoLineFrame(const SNow &now) const
{
    // The base 0x30 makes the byte a printable character: at rest and not at zero it is '0', in
    // motion and at zero 0x33, which is '3'.
    const char status = char(0x30 | (now.motion ? 0x01 : 0) | (now.zero ? 0x02 : 0) |
                             (now.under ? 0x04 : 0) | (now.over ? 0x08 : 0));
    return QString::asprintf("\n%10.2f %s\r\n", now.shown, Units()).toLatin1() + status + "00\r" +
           kEtx;
}

// "S S     12.34 lb", "S D ..." in motion, "S +" over, "S -" under.
QByteArray CSimScale::Level01Frame(const char *command, const SNow &now) const
{
    if (now.over || now.under)
        return QByteArray(command) + (now.over ? " +\r\n" : " -\r\n");
    return QString::asprintf("%s %c %10.2f %s\r\n", command, now.motion ? 'D' : 'S', now.shown,
                             Units())
        .toLatin1();
}

// The weight in 9 columns, the units, and at position 13 M in motion, O over, U under, else S.
QByteArray CSimScale::ContinuousFrame(const SNow &now) const
{
    const char state = now.over ? 'O' : now.under ? 'U' : now.motion ? 'M' : 'S';
    return QString::asprintf("%9.2f %s %c\r\n", now.shown, Units(), state).toLatin1();
}

// Makes the present load the new zero point and drops the tare, so the next reading shows 0.00, at
// rest, until the weight changes.
void CSimScale::Zero()
{
    m_zero = m_gross;
    m_tare = 0;
    m_motion = false;
    m_settling = 0;
}

QByteArray CSimScale::Command(QByteArrayView bytes)
{
    if (m_protocol == EProtocol::Generic || m_protocol == EProtocol::Continuous)
        return GenericCommands(bytes);
    // Framed commands: CR ends one (LF for the level-0/1 set); the other line end is dropped.
    const char end = m_protocol == EProtocol::Level01 ? '\n' : '\r';
    // The buffer outlives the call, so a command split over several reads is put together. Past
    // the limit further bytes are dropped, but the line end still closes the command and clears
    // the buffer.
    QByteArray answer;
    for (const char c : bytes) {
        if (c == end) {
            const QByteArray command = m_commandBuffer.trimmed();
            m_commandBuffer.clear();
            answer += FramedCommand(command);
        } else if (c != '\r' && c != '\n' && m_commandBuffer.size() < kCommandLimit) {
            m_commandBuffer += c;
        }
    }
    return answer;
}

// Each byte is a command of its own, so nothing is buffered between calls. In the continuous
// protocol D and unknown characters are answered with "?"; in the generic one unknown characters
// get no answer.
QByteArray CSimScale::GenericCommands(QByteArrayView bytes)
{
    const bool continuous = m_protocol == EProtocol::Continuous;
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
            Zero();
            break;
        case 'D':
            if (continuous) {
                answer += "?\r\n";
                break;
            }
            for (const QByteArray &line : std::as_const(m_printBuffer))
                answer += line;
            m_printBuffer.clear();
            break;
        case '\r':
        case '\n':
            break;
        default:
            if (continuous)
                answer += "?\r\n";
            break;
        }
    }
    return answer;
}

QByteArray CSimScale::FramedCommand(const QByteArray &command)
{
    // A blank line, such as one left by a doubled line end, gets no answer.
    if (command.isEmpty())
        return QByteArray();
    switch (m_protocol) {
    case EProtocol::Standard:
        if (command == "W")
            return StandardFrame(Read(), m_tare > 0 ? 'N' : 'G');
        if (command == "P") {
            // Waits for stability, which the simulation has at once.
            m_settling = 0;
            m_motion = false;
            return StandardFrame(Read(), m_tare > 0 ? 'N' : 'G');
        }
        if (command == "Z") {
            Zero();
            return StandardFrame(Read(), 'G');
        }
        if (command == "T") {
            // With 12.34 on the scale the tare becomes 12.34 and the net weight 0. The reading is
            // taken for its flags, then its weight and zero flag are replaced, so the answer shows
            // the tare; the next W shows 0.00 with N.
            m_tare = m_gross - m_zero;
            SNow now = Read();
            now.shown = Shown(m_tare);
            now.zero = std::fabs(now.shown) < 0.005;
            return StandardFrame(now, 'T');
        }
        if (command == "U") {
            m_kilograms = !m_kilograms;
            return StandardFrame(Read(), m_tare > 0 ? 'N' : 'G');
        }
        if (command == "D")
            return QByteArrayLiteral("\nOK\r");
        return QByteArrayLiteral("\n?\r");
    case EProtocol::TwoLine:
        if (command == "W")
            return TwoLineFrame(Read());
        if (command == "Z") {
            Zero();
            return QByteArray();
        }
        if (command == "U") {
            m_kilograms = !m_kilograms;
            return QByteArray();
        }
        if (command == "S") {
            // The status line alone.
            const QByteArray frame = TwoLineFrame(Read());
            // Cuts the weight line off after its CR LF and puts back the LF that opens a frame.
            return '\n' + frame.mid(frame.indexOf("\r\n") + 2);
        }
        return QByteArrayLiteral("\n?\r") + kEtx;
    case EProtocol::Level01:
        // Ends any motion before reading, so the answer is a stable weight or a range error. SI
        // below reads the scale as it is and may answer with D.
        if (command == "S") {
            m_settling = 0;
            m_motion = false;
            return Level01Frame("S", Read());
        }
        if (command == "SI")
            return Level01Frame("S", Read());
        if (command == "Z") {
            Zero();
            return QByteArrayLiteral("Z A\r\n");
        }
        if (command == "T") {
            // The answer carries the tare just taken, not the net weight, which is now 0.
            m_tare = m_gross - m_zero;
            SNow now = Read();
            now.shown = Shown(m_tare);
            now.zero = std::fabs(now.shown) < 0.005;
            return Level01Frame("T", now);
        }
        if (command == "U") {
            m_kilograms = !m_kilograms;
            return QByteArrayLiteral("U A\r\n");
        }
        return QByteArrayLiteral("ES\r\n");
    default:
        return QByteArray();
    }
}

void CSimScale::Hold(const QByteArray &line)
{
    // Holds the newest 1000 lines; the oldest one makes room.
    if (m_printBuffer.size() >= kPrintBufferLines)
        m_printBuffer.removeFirst();
    m_printBuffer.append(line);
}
