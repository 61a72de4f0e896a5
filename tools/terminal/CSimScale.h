#pragma once

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

#include <optional>

/// The weighing side of the simulated terminal: weights that wander, an occasional motion flag,
/// the units, the zero and the print buffer, and the lines they make in the chosen format.
class CSimScale
{
public:
    enum class EFormat { Simple, Stx, Asterisks, Fields, Continuous };

    /// Parses "simple", "stx", "asterisks", "fields" or "continuous"; false for anything else.
    static bool ParseFormat(const QString &text, EFormat &format);

    explicit CSimScale(EFormat format, char delimiter = ',', quint32 seed = 1);

    /// Lets time pass on the scale: the weight wanders, and now and then it is in motion.
    void Step();
    /// The line of the weight on the scale now.
    QByteArray PrintLine();
    /// Feeds bytes a peer sent; returns what the terminal answers. W prints a line, U switches
    /// units, Z zeroes, D sends and empties the print buffer; CR and LF only end commands.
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

    QByteArray Format(double weight, bool motion) const;
    void StepContinuous();
    int PhaseLength(EPhase phase) const;

    EFormat m_format;
    char m_delimiter;
    QRandomGenerator m_random;
    double m_gross = 12.34;
    double m_zero = 0;
    bool m_motion = false;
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
};
