/*
 * Reads weight, units, motion and status out of the frames a scale sends, and supplies the
 * commands and frame ends that go with each protocol profile. ParseFrame picks the parser by
 * profile. The generic parser takes whatever it finds, while the others check the layout step by
 * step and set understood only after the last check, so a frame that fails halfway is never taken
 * for a reading. Profiles and line formats are numbers that index the tables at the top, and the
 * key functions translate between those numbers and their texts.
 */
#include "protocols/ScaleProtocol.h"

#include "engine/DataString.h"

#include <algorithm>

namespace {

constexpr char kLineFeed = '\n';
constexpr char kReturn = '\r';
// No profile's frame comes near this; anything longer is not one.
constexpr qsizetype kMaxFrame = 80;

struct SProfileNames
{
    const char *key;
    const char *title;
};
// Indexed by the number of the profile, so the entries must stand in the order of EProtocol; a new
// profile needs its entry at the matching place.
constexpr SProfileNames kNames[kProtocolCount] = {
    {"generic", "Generic"},
    {"standard", "Standard scale protocol"},
    {"twoLine", "Two-line status protocol"},
    {"level01", "Level-0/1 command set"},
    {"continuous", "Continuous stream"},
};
// The code of a line format is its index here. Index 0, "8N1", also answers for codes out of range
// in LineFormatKey, so moving it changes that fallback.
constexpr const char *kLineFormats[kLineFormatCount] = {"8N1", "8E1", "7E1", "7O1", "7N1", "7N2"};

// Plain ASCII ranges, so a byte above 127 is no letter, whatever the locale.
bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == kReturn || c == kLineFeed;
}

// The result is a narrower view of the same bytes, so the text passed in must outlive it.
QByteArrayView Trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && IsSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsSpace(text.back()))
        text.chop(1);
    return text;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A sign, spaces after it allowed, digits with at most one decimal point. Not "inf", "1e5" or a
// comma: a terminal never sends those as a weight.
bool IsNumber(QByteArrayView text)
{
    text = Trimmed(text);
    // The second trim allows a gap after the sign, so "-  12.5" passes; a second sign, as in
    // "--5", fails in the loop below.
    if (!text.isEmpty() && (text.front() == '-' || text.front() == '+'))
        text = Trimmed(text.sliced(1));
    int digits = 0;
    int points = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    // "12." and ".5" pass, but a lone "." has no digit and "1.2.3" has too many points.
    return digits > 0 && points <= 1;
}

// Weight and units of "  12.34 kg" or "-1.5lb": the weight before the first letter, the units
// the letters from there. False when either is missing or the weight is no number.
bool SplitWeightUnits(QByteArrayView text, SScaleReading &reading)
{
    // For "-1.5lb" letter stands at the l and last just past the b, giving "-1.5" and "lb".
    // Whatever follows the run of letters is ignored.
    const auto letter = std::find_if(text.begin(), text.end(), IsLetter);
    const auto last = std::find_if_not(letter, text.end(), IsLetter);
    // With no letter in the text, letter is the end and this takes the whole text, which stays in
    // range; the test below then rejects it.
    const QByteArrayView weight = Trimmed(text.first(letter - text.begin()));
    if (letter == text.end() || !IsNumber(weight))
        return false;
    // The reading is touched only after both tests, so a false return leaves it as the caller
    // passed it.
    reading.weight = weight.toByteArray();
    reading.weightIsNumber = true;
    reading.units = QByteArray(letter, last - letter);
    return true;
}

SScaleReading ParseGeneric(const SProtocol &protocol, QByteArrayView frame)
{
    // A copy, because the cleaning works in place and returns the length to keep, while frame is
    // only a view of the caller's bytes.
    QByteArray line = frame.toByteArray();
    line.truncate(CleanDataString(line.data(), line.size()));
    SScaleReading reading;
    // Set without any check: here weightIsNumber, not understood, tells whether the weight can be
    // used as a number.
    reading.understood = true;
    reading.weight = ParseWeight(line);
    reading.weightIsNumber = IsNumber(reading.weight);
    reading.units = ParseUnits(line);
    // The generic profile ignores the configured letter and position and looks for an M of either
    // case anywhere in the line. Other profiles do the same with their own letter when the
    // position is negative.
    if (protocol.profile == EProtocol::Generic || protocol.motionPosition < 0) {
        const char letter =
            Lower(protocol.profile == EProtocol::Generic ? 'M' : protocol.motionLetter);
        reading.motion =
            std::any_of(line.begin(), line.end(), [letter](char c) { return Lower(c) == letter; });
    } else {
        // The position counts from 0 in the cleaned line, not in the raw frame. A line too short
        // to reach it means no motion, and the size test must come first to keep the index in
        // range.
        reading.motion = protocol.motionPosition < line.size() &&
                         Lower(line[protocol.motionPosition]) == Lower(protocol.motionLetter);
    }
    return reading;
}

// LF, status, range digit, G/N/T, M or blank, the weight, the units, CR.
SScaleReading ParseStandard(QByteArrayView frame)
{
    SScaleReading reading;
    // The ends are stripped if present but not required, so that the fixed positions below start
    // at 0 either way.
    while (!frame.isEmpty() && frame.front() == kLineFeed)
        frame = frame.sliced(1);
    if (!frame.isEmpty() && frame.back() == kReturn)
        frame.chop(1);
    // Four fixed characters plus the shortest weight and units, such as "5g", make six; this also
    // keeps the indexes below in range.
    if (frame.size() < 6)
        return reading;
    quint8 flags = 0;
    switch (frame[0]) {
    case ' ':
        break;
    case 'Z':
        flags = kStatusZero;
        break;
    case 'O':
        flags = kStatusOver;
        break;
    case 'U':
        flags = kStatusUnder;
        break;
    case 'E': // zero error
    case 'T': // tare error
        flags = kStatusError;
        break;
    default:
        return reading;
    }
    // The range digit must be there for the frame to count, but it is not kept in the reading.
    if (frame[1] < '0' || frame[1] > '9')
        return reading;
    EWeightKind kind;
    switch (frame[2]) {
    case 'G':
        kind = EWeightKind::Gross;
        break;
    case 'N':
        kind = EWeightKind::Net;
        break;
    case 'T':
        kind = EWeightKind::Tare;
        break;
    default:
        return reading;
    }
    if (frame[3] != 'M' && frame[3] != ' ')
        return reading;
    // In " 1G   12.34lb" the first four characters are status, range, kind and motion, and the
    // rest, "  12.34lb", gives the weight "12.34" and the units "lb".
    if (!SplitWeightUnits(frame.sliced(4), reading))
        return reading;
    reading.understood = true;
    reading.flags = flags;
    reading.kind = kind;
    reading.motion = frame[3] == 'M';
    return reading;
}

// LF, weight and units, CR LF, two or three status bytes, CR, ETX. The first status byte has
// bit 0 motion, bit 1 at zero, bit 2 under and bit 3 over capacity; every status byte has bit 5
// set and bits 6 and 7 clear.
SScaleReading ParseTwoLine(QByteArrayView frame)
{
    SScaleReading reading;
    while (!frame.isEmpty() && frame.front() == kLineFeed)
        frame = frame.sliced(1);
    // The ending is required here, and taking off both bytes leaves nothing but the status bytes
    // after the last CR LF.
    if (!frame.endsWith("\r\x03"))
        return reading;
    frame.chop(2);
    // Status bytes are never CR or LF, so the last CR LF is the one between the lines.
    const qsizetype split = frame.lastIndexOf(QByteArrayView("\r\n"));
    if (split < 0)
        return reading;
    const QByteArrayView status = frame.sliced(split + 2);
    if (status.size() < 2 || status.size() > 3)
        return reading;
    for (const char c : status) {
        // The mask keeps bits 5 to 7, so only bytes from 0x20 to 0x3F pass.
        if ((quint8(c) & 0xE0) != 0x20)
            return reading;
    }
    if (!SplitWeightUnits(frame.first(split), reading))
        return reading;
    // Only the first status byte is read for its meaning. "#" is 0x23, bits 0 and 1 set, so motion
    // and at zero; "(" is 0x28, bit 3 set, so over capacity.
    const quint8 bits = quint8(status[0]);
    reading.understood = true;
    reading.motion = bits & 0x01;
    reading.flags = ((bits & 0x02) ? kStatusZero : 0) | ((bits & 0x04) ? kStatusUnder : 0) |
                    ((bits & 0x08) ? kStatusOver : 0);
    return reading;
}

// "S S    100.00 g": the command, a status (S stable, D dynamic, + over, - under, I busy), the
// weight and the units. "Z A" and the like acknowledge without weight; "ES", "ET" and "EL" are
// errors.
SScaleReading ParseLevel01(QByteArrayView frame)
{
    SScaleReading reading;
    QByteArray line = frame.toByteArray();
    line.truncate(CleanDataString(line.data(), line.size()));
    const QByteArrayView text = Trimmed(line);
    // These answers contain no space, so they must be caught before the search for one rejects
    // them.
    if (text == "ES" || text == "ET" || text == "EL") {
        reading.understood = true;
        reading.flags = kStatusError;
        return reading;
    }
    const qsizetype space = text.indexOf(' ');
    // There must be a command before the space and a status after it, which makes the index and
    // both slices below valid.
    if (space < 1 || space + 1 >= text.size())
        return reading;
    const QByteArrayView command = text.first(space);
    if (command.size() > 3 || !std::all_of(command.begin(), command.end(), IsLetter))
        return reading;
    const char status = text[space + 1];
    const QByteArrayView rest = text.sliced(space + 2);
    const bool weighs = command == "S" || command == "SI" || command == "T";
    if (status == 'S' || status == 'D') {
        // The blank after the status is required, so "S S100.00 g" is rejected, and so is a weight
        // status after a command that does not weigh.
        if (!weighs || rest.isEmpty() || rest.front() != ' ')
            return reading;
        const QByteArrayView value = Trimmed(rest);
        // The last space parts weight from units: "100.00 g" splits at 6 into "100.00" and "g". A
        // weight without units has no such space and is rejected.
        const qsizetype gap = value.lastIndexOf(' ');
        if (gap < 0 || !IsNumber(value.first(gap)))
            return reading;
        reading.weight = Trimmed(value.first(gap)).toByteArray();
        reading.weightIsNumber = true;
        reading.units = value.sliced(gap + 1).toByteArray();
        reading.motion = status == 'D';
        // Only a T answer says what kind of weight it carries; S and SI leave open whether it is
        // gross or net.
        reading.kind = command == "T" ? EWeightKind::Tare : EWeightKind::Unknown;
        reading.understood = true;
        return reading;
    }
    // The remaining statuses carry no weight, so text after one rejects the frame: "Z A" passes,
    // "S + 5 g" does not.
    if (!Trimmed(rest).isEmpty())
        return reading;
    switch (status) {
    case 'A':
        break;
    case '+':
        reading.flags = kStatusOver;
        break;
    case '-':
        reading.flags = kStatusUnder;
        break;
    // Busy is reported through the error flag.
    case 'I':
        reading.flags = kStatusError;
        break;
    default:
        return reading;
    }
    reading.understood = true;
    return reading;
}

} // namespace

QByteArray ProtocolKey(EProtocol profile)
{
    return QByteArray(kNames[int(profile)].key);
}

// The match is exact, including case, and an unknown key gives nothing, so the caller has to
// choose the fallback.
std::optional<EProtocol> ProtocolFromKey(QByteArrayView key)
{
    for (int i = 0; i < kProtocolCount; ++i) {
        if (key == kNames[i].key)
            return EProtocol(i);
    }
    return std::nullopt;
}

QString ProtocolTitle(EProtocol profile)
{
    return QString::fromLatin1(kNames[int(profile)].title);
}

QByteArray LineFormatKey(quint8 code)
{
    return QByteArray(kLineFormats[code < kLineFormatCount ? code : 0]);
}

std::optional<quint8> LineFormatFromKey(QByteArrayView key)
{
    for (int i = 0; i < kLineFormatCount; ++i) {
        if (key == kLineFormats[i])
            return quint8(i);
    }
    return std::nullopt;
}

char FrameEnd(EProtocol profile)
{
    switch (profile) {
    case EProtocol::Standard:
        // Its frames are LF ... CR: cut at the LF, every answer would wait for the next one.
        return kReturn;
    // A two-line frame has a CR LF in its middle, so a cut at LF would tear the weight from its
    // status bytes.
    case EProtocol::TwoLine:
        return kEtx;
    default:
        return kLineFeed;
    }
}

bool CleansFrame(EProtocol profile)
{
    // The parsers of these two profiles work on the raw control bytes; ParseTwoLine rejects a
    // frame that has lost its CR LF or its closing CR ETX.
    return profile != EProtocol::Standard && profile != EProtocol::TwoLine;
}

QByteArray SScaleReading::MotionText() const
{
    return motion ? QByteArrayLiteral("Motion") : QByteArrayLiteral("Stable");
}

QByteArray SScaleReading::StatusText() const
{
    QByteArrayList parts;
    // Indexed by EWeightKind, so the order must match the enum; the null entry is Unknown's and is
    // never appended because of the test below.
    static const char *const kKinds[] = {nullptr, "Gross", "Net", "Tare"};
    if (kind != EWeightKind::Unknown)
        parts.append(kKinds[int(kind)]);
    static const std::pair<EStatusFlag, const char *> kFlags[] = {{kStatusZero, "zero"},
                                                                  {kStatusOver, "over"},
                                                                  {kStatusUnder, "under"},
                                                                  {kStatusError, "error"}};
    for (const auto &[flag, name] : kFlags) {
        if (Has(flag))
            parts.append(name);
    }
    QByteArray text = parts.join(", ");
    // Flag names are lower case for use after a kind, as in "Net, over". When a flag comes first
    // it gets a capital, so "over" alone becomes "Over"; with no kind and no flags the text stays
    // empty.
    if (!text.isEmpty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = char(text[0] - 'a' + 'A');
    return text;
}

SScaleReading ParseFrame(const SProtocol &protocol, QByteArrayView frame)
{
    switch (protocol.profile) {
    case EProtocol::Generic:
    case EProtocol::Continuous:
        return ParseGeneric(protocol, frame);
    default:
        break;
    }
    // The generic parser has already returned, so the limit holds only for the profiles with a
    // fixed layout; a longer frame gives a default reading without being parsed.
    if (frame.size() > kMaxFrame)
        return SScaleReading();
    switch (protocol.profile) {
    case EProtocol::Standard:
        return ParseStandard(frame);
    case EProtocol::TwoLine:
        return ParseTwoLine(frame);
    default:
        return ParseLevel01(frame);
    }
}

SCommands Commands(EProtocol profile)
{
    // Members not named here keep their defaults, as tare does for the two-line profile and poll
    // for the continuous one.
    switch (profile) {
    case EProtocol::Generic:
        return {.print = "W", .zero = "Z", .units = "U", .transmitBuffer = "D\r", .poll = "D\r"};
    case EProtocol::Standard:
        return {
            .print = "\nP\r", .zero = "\nZ\r", .tare = "\nT\r", .units = "\nU\r", .poll = "\nW\r"};
    case EProtocol::TwoLine:
        return {.print = "W\r", .zero = "Z\r", .units = "U\r", .poll = "W\r"};
    case EProtocol::Level01:
        return {.print = "SI\r\n",
                .zero = "Z\r\n",
                .tare = "T\r\n",
                .units = "U\r\n",
                .poll = "SI\r\n"};
    case EProtocol::Continuous:
        return {.print = "W", .zero = "Z", .units = "U"};
    }
    return {};
}

std::array<SCommandButton, kCommandButtonCount> CommandButtons(EProtocol profile)
{
    const SCommands commands = Commands(profile);
    // Bare letters may want a CR after them; framed commands carry their own ends.
    const bool bare = profile == EProtocol::Generic || profile == EProtocol::Continuous;
    // Every profile fills all the places in the same order, so a button whose command the profile
    // lacks, such as Txd Buffer outside the generic one, is still returned and carries the default
    // command.
    return {{
        {QStringLiteral("Print"), commands.print, bare},
        {QStringLiteral("Units"), commands.units, bare},
        {QStringLiteral("Zero"), commands.zero, bare},
        {QStringLiteral("Txd Buffer"), commands.transmitBuffer, false},
    }};
}
