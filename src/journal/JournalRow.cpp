#include "journal/JournalRow.h"

#include "config/Windows1252.h"

#include <QDataStream>
#include <QIODevice>

QByteArray EncodeValues(const QList<QByteArray> &values)
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << values;
    return blob;
}

QList<QByteArray> DecodeValues(const QByteArray &blob)
{
    QList<QByteArray> values;
    QDataStream in(blob);
    in.setVersion(QDataStream::Qt_6_4);
    in >> values;
    return in.status() == QDataStream::Ok ? values : QList<QByteArray>{};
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
    QDataStream in(blob);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 n = 0;
    in >> n;
    std::vector<SRowCell> cells;
    for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        qint32 column = 0;
        QByteArray text;
        in >> column >> text;
        if (in.status() == QDataStream::Ok)
            cells.push_back({column, text});
    }
    return cells;
}

QString IsoMoment(const QDateTime &moment)
{
    return moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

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
    return FromWindows1252(plain);
}
