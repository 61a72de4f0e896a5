#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>

// The frame formats and command sets that scale terminals speak. Pure functions over bytes: no
// input or output, no state between frames.

enum class EProtocol : quint8 {
    Generic,    // the weight is whatever comes before the first letter; W, U, Z and D
    Standard,   // LF, status, range, G/N/T, motion, weight, units, CR; commands LF c CR
    TwoLine,    // LF weight units CR LF status bytes CR ETX; commands c CR
    Level01,    // "S S    100.00 g" CR LF; commands S, SI, Z, T, U with CR LF
    Continuous, // a stream of lines; motion from a letter at a given position
};
inline constexpr int kProtocolCount = 5;

/// A connection's protocol: the profile, and for a continuous stream where its motion letter
/// is. Position -1 looks for the letter anywhere; (-1, 'M') is the generic rule.
struct SProtocol
{
    EProtocol profile = EProtocol::Generic;
    qint32 motionPosition = -1;
    char motionLetter = 'M';

    friend bool operator==(const SProtocol &, const SProtocol &) = default;
};

/// "generic", "standard", "twoLine", "level01", "continuous": the names a configuration keeps.
QByteArray ProtocolKey(EProtocol profile);
std::optional<EProtocol> ProtocolFromKey(QByteArrayView key);
/// The name the operator sees, such as "Standard scale protocol".
QString ProtocolTitle(EProtocol profile);

/// "8N1", "8E1", "7E1", "7O1", "7N1", "7N2" for the serial link's format codes 0 to 5.
QByteArray LineFormatKey(quint8 code);
std::optional<quint8> LineFormatFromKey(QByteArrayView key);
inline constexpr int kLineFormatCount = 6;

inline constexpr char kEtx = 0x03;

/// The byte that ends a frame and after which the link cuts: LF, CR or ETX.
char FrameEnd(EProtocol profile);
/// Whether STX and asterisks are taken out of a frame before it is parsed (and, on a serial
/// link, before it is framed). Profiles with binary status bytes keep every byte.
bool CleansFrame(EProtocol profile);

enum class EWeightKind : quint8 { Unknown, Gross, Net, Tare };

enum EStatusFlag : quint8 {
    kStatusZero = 0x01,
    kStatusOver = 0x02,
    kStatusUnder = 0x04,
    kStatusError = 0x08,
};

/// What one frame says.
struct SScaleReading
{
    bool understood = false; // the frame has its profile's form
    QByteArray weight;       // empty when the frame holds none
    bool weightIsNumber = false;
    QByteArray units;
    bool motion = false;
    EWeightKind kind = EWeightKind::Unknown;
    quint8 flags = 0; // EStatusFlag bits

    bool Has(EStatusFlag flag) const { return (flags & flag) != 0; }
    /// "Stable" or "Motion", as the sheet shows it.
    QByteArray MotionText() const;
    /// Gross, net or tare and the flags as short text, such as "Net, over"; empty when the
    /// frame says none of them.
    QByteArray StatusText() const;
};

/// Parses one frame as the link hands it over, its end byte included. A frame that is not of
/// the profile's form gives a reading without weight; no input makes it fail otherwise.
SScaleReading ParseFrame(const SProtocol &protocol, QByteArrayView frame);

/// A profile's commands, exactly as sent; an empty one is a command the profile does not have.
struct SCommands
{
    QByteArray print;
    QByteArray zero;
    QByteArray tare;
    QByteArray units;
    QByteArray transmitBuffer;
    QByteArray poll; // what the print-buffer poll sends; empty: nothing
};

SCommands Commands(EProtocol profile);

/// The test window's four command buttons: print, units, zero, transmit buffer.
enum ECommandButton { kButtonPrint, kButtonUnits, kButtonZero, kButtonTransmit };
inline constexpr int kCommandButtonCount = 4;

struct SCommandButton
{
    QString label;
    QByteArray bytes;         // empty: the button is disabled
    bool takesSuffix = false; // the window's "send CR after the command" choice applies
};

std::array<SCommandButton, kCommandButtonCount> CommandButtons(EProtocol profile);
