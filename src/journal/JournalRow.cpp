/*
 * Converts rows between their in-memory form and what the journal stores or shows: blobs for
 * values and cells, codes and names for outcomes, text for moments and raw bytes. Blobs are
 * written with QDataStream and read back by the small CBlobReader, so the two must agree on the
 * byte layout. Decoders check lengths before reading, as a blob may be cut short.
 */
#include "journal/JournalRow.h"

#include "config/Windows1252.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace {

// Reads what QDataStream wrote (big-endian counts, a byte array as its length and bytes, null
// as 0xFFFFFFFF) straight from the blob: a recovery decodes many rows, and a stream over a
// buffer costs several times the copy.
class CBlobReader
{
public:
    // Keeps pointers into the blob without a copy of it, so the blob must outlive the reader and
    // stay unchanged.
    explicit CBlobReader(const QByteArray &blob)
        : m_at(blob.constData())
        , m_end(blob.constData() + blob.size())
    {}
    // On false the position has not moved and value is untouched.
    bool U32(quint32 &value)
    {
        if (m_end - m_at < 4)
            return false;
        value = qFromBigEndian<quint32>(m_at);
        m_at += 4;
        return true;
    }
    bool Bytes(QByteArray &bytes)
    {
        quint32 n = 0;
        if (!U32(n))
            return false;
        if (n == 0xffffffffu) {
            // Null and empty stay distinct: this marker gives a null array, a length of 0 an empty
            // one that is not null.
            bytes = QByteArray();
            return true;
        }
        // 0xFFFFFFFE announces a 64-bit length, which no value or cell comes near.
        if (n == 0xfffffffeu || quint64(m_end - m_at) < n)
            return false;
        bytes = QByteArray(m_at, qsizetype(n));
        m_at += n;
        return true;
    }

private:
    const char *m_at;
    const char *m_end;
};

} // namespace

QByteArray EncodeValues(const QList<QByteArray> &values)
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    // Pins the layout whatever Qt the program is built with; CBlobReader relies on it.
    out.setVersion(QDataStream::Qt_6_4);
    out << values;
    return blob;
}

QList<QByteArray> DecodeValues(const QByteArray &blob)
{
    CBlobReader in(blob);
    quint32 n = 0;
    // Each value takes at least its 4-byte length, so a larger count cannot be true and is refused
    // before the list is allocated. {"ab", "c"} makes 4 + 6 + 5 = 15 bytes, which allows up to 3
    // values.
    if (!in.U32(n) || n > quint32(blob.size()) / 4)
        return {};
    QList<QByteArray> values(n);
    // One value cut short discards them all, so a caller sees an empty list rather than a partial
    // one.
    for (QByteArray &value : values)
        if (!in.Bytes(value))
            return {};
    return values;
}

QByteArray EncodeCells(const std::vector<SRowCell> &cells)
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << quint32(cells.size());
    for (const SRowCell &cell : cells)
        out << qint32(cell.column) << cell.text;
    return blob;
}

std::vector<SRowCell> DecodeCells(const QByteArray &blob)
{
    CBlobReader in(blob);
    quint32 n = 0;
    std::vector<SRowCell> cells;
    if (!in.U32(n))
        return cells;
    // A cell takes at least 8 bytes, column and length, so a false count cannot reserve more than
    // the blob could hold.
    cells.reserve(std::min<quint32>(n, quint32(blob.size()) / 8));
    for (quint32 i = 0; i < n; ++i) {
        quint32 column = 0;
        QByteArray text;
        // Unlike DecodeValues, this keeps the cells read before the break.
        if (!in.U32(column) || !in.Bytes(text))
            break;
        cells.push_back({qint32(column), text});
    }
    return cells;
}

QString IsoMoment(const QDateTime &moment)
{
    // Qt writes a local time without its offset; converting to a fixed offset first makes it
    // appear, as in 14:30:00.000+02:00.
    return moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// These numbers are stored in journals, where 0 means not settled, so existing ones must keep
// their meaning.
int OutcomeCode(RowOutcome outcome)
{
    switch (outcome) {
    case RowOutcome::Pending:
        return 0;
    case RowOutcome::Written:
        return 1;
    case RowOutcome::Kept:
        return 2;
    }
    return 0;
}

RowOutcome OutcomeFromCode(qint64 code)
{
    // An unknown code reads as Pending.
    return code == 1 ? RowOutcome::Written : code == 2 ? RowOutcome::Kept : RowOutcome::Pending;
}

QString OutcomeName(RowOutcome outcome)
{
    switch (outcome) {
    case RowOutcome::Pending:
        return QStringLiteral("pending");
    case RowOutcome::Written:
        return QStringLiteral("written");
    case RowOutcome::Kept:
        return QStringLiteral("kept");
    }
    return {};
}

QString EscapedText(QByteArrayView bytes)
{
    QByteArray plain;
    plain.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // A line feed, 0x0A, becomes the four characters \x0A. Doubling the backslash below keeps
        // that apart from a literal \x0A in the input, which comes out as \\x0A.
        if (u < 0x20 || u == 0x7f) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            plain += "\\x";
            plain += kHex[u >> 4];
            plain += kHex[u & 15];
        } else if (c == '\\') {
            plain += "\\\\";
        } else {
            plain += c;
        }
    }
    // Converted last: the escapes are plain ASCII, which Windows-1252 leaves as it is.
    return FromWindows1252(plain);
}
