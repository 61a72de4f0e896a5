#pragma once

#include "protocols/ScaleProtocol.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

#include <optional>

/// The weighing side of the simulated terminal: weights that wander, an occasional motion flag,
/// a load that settles, the units, the zero, the tare, the capacity and the print buffer, and
/// the frames they make in the chosen protocol and format.
class CSimScale
{
public:
    enum class EFormat { Simple, Stx, Asterisks, Fields, Continuous };

    /// Parses "simple", "stx", "asterisks", "fields" or "continuous"; false for anything else.
    static bool ParseFormat(const QString &text, EFormat &format);

    explicit CSimScale(EFormat format, char delimiter = ',', quint32 seed = 1);

    /// The protocol answered and printed; the format applies to the generic one only.
    void SetProtocol(EProtocol protocol) { m_protocol = protocol; }
    EProtocol Protocol() const { return m_protocol; }
    /// Over capacity above this many pounds on the scale (under capacity below minus a
    /// fiftieth of it); 0, the default, for none.
    void SetCapacity(double pounds) { m_capacity = pounds; }

    /// Lets time pass on the scale: the weight wanders, and now and then it is in motion.
    void Step();
    /// Puts a load of so many pounds on the scale; it is in motion for the next readings.
    void Load(double pounds);
    /// The frame of the weight on the scale now.
    QByteArray PrintLine();
    /// Feeds bytes a peer sent; returns what the terminal answers in its protocol. Generic: W
    /// prints a line, U switches units, Z zeroes, D sends and empties the print buffer; CR and
    /// LF only end commands, anything else is ignored.
    QByteArray Command(QByteArrayView bytes);

    /// Continuous format: how many readings one weighing takes (empty platform, a load
    /// arriving in motion, settled, taken off in motion), and after how many weighings the
    /// stream ends (0: never).
    void SetCycle(int readingsPerWeighing, int weighings);
    /// Continuous format: the settled weight when the last Step() began a weighing's settled
    /// readings.
    std::optional<double> SettledNow() const { return m_settledNow; }
    /// Continuous format: true once the last weighing is off the platform and the stream ended.
    bool Finished() const { return m_finished; }
    bool Continuous() const { return m_format == EFormat::Continuous; }
    int LinesSent() const { return m_sequence; }
    int StableLinesSent() const { return m_stableLines; }

    /// A weighing taken while holding goes to the print buffer instead of out.
    void SetHolding(bool on) { m_holding = on; }
    bool Holding() const { return m_holding; }
    void Hold(const QByteArray &line);

private:
    enum class EPhase { Empty, Arriving, Settled, Leaving };

    void StepContinuous();
    int PhaseLength(EPhase phase) const;

    struct SNow
    {
        double shown = 0; // in the units shown
        bool motion = false;
        bool over = false;
        bool under = false;
        bool zero = false;
    };
    /// What the scale reads now; a reading taken while a load settles uses up one step of it.
    SNow Read();
    double Shown(double pounds) const;
    const char *Units() const { return m_kilograms ? "kg" : "lb"; }

    QByteArray Format(double weight, bool motion) const;
    QByteArray StandardFrame(const SNow &now, char kind) const;
    QByteArray TwoLineFrame(const SNow &now) const;
    QByteArray Level01Frame(const char *command, const SNow &now) const;
    QByteArray ContinuousFrame(const SNow &now) const;

    QByteArray GenericCommands(QByteArrayView bytes);
    QByteArray FramedCommand(const QByteArray &command);
    void Zero();

    EFormat m_format;
    char m_delimiter;
    QRandomGenerator m_random;
    EProtocol m_protocol = EProtocol::Generic;
    double m_capacity = 0;
    double m_gross = 12.34;
    double m_zero = 0;
    double m_tare = 0;
    bool m_motion = false;
    int m_settling = 0; // readings still in motion after a load was put on
    bool m_kilograms = false;
    int m_sequence = 0;
    bool m_holding = false;
    QList<QByteArray> m_printBuffer;

    int m_cycleReadings = 100;
    int m_weighingLimit = 0;
    EPhase m_phase = EPhase::Empty;
    int m_phaseStep = -1; // readings of the phase already sent
    int m_weighingsDone = 0;
    double m_load = 0;
    std::optional<double> m_settledNow;
    bool m_finished = false;
    int m_stableLines = 0;

    QByteArray m_commandBuffer;
};
