#pragma once

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

/// The weighing side of the simulated terminal: weights that wander, an occasional motion flag,
/// the units, the zero and the print buffer, and the lines they make in the chosen format.
class CSimScale
{
public:
    enum class EFormat { Simple, Stx, Asterisks, Fields };

    /// Parses "simple", "stx", "asterisks" or "fields"; false for anything else.
    static bool ParseFormat(const QString &text, EFormat &format);

    explicit CSimScale(EFormat format, char delimiter = ',', quint32 seed = 1);

    /// Lets time pass on the scale: the weight wanders, and now and then it is in motion.
    void Step();
    /// The line of the weight on the scale now.
    QByteArray PrintLine();
    /// Feeds bytes a peer sent; returns what the terminal answers. W prints a line, U switches
    /// units, Z zeroes, D sends and empties the print buffer; CR and LF only end commands.
    QByteArray Command(QByteArrayView bytes);

    /// A weighing taken while holding goes to the print buffer instead of out.
    void SetHolding(bool on) { m_holding = on; }
    bool Holding() const { return m_holding; }
    void Hold(const QByteArray &line);

private:
    QByteArray Format(double weight, bool motion) const;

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
};
