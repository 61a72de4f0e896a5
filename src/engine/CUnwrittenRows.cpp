#include "CUnwrittenRows.h"

#include "Windows1252.h"

namespace {

QByteArray CsvField(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

} // namespace

QString CUnwrittenRows::FileName(const QDateTime &runStart)
{
    return QStringLiteral("Unwritten") + runStart.toString(QStringLiteral("yyMMddHHmmss")) +
           QStringLiteral(".csv");
}

QString CUnwrittenRows::Escaped(QByteArrayView bytes)
{
    QString text;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '\r':
            text += QLatin1String("\\r");
            break;
        case '\n':
            text += QLatin1String("\\n");
            break;
        case '\t':
            text += QLatin1String("\\t");
            break;
        case '\\':
            text += QLatin1String("\\\\");
            break;
        default:
            if (b < 0x20 || b == 0x7F)
                text += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
            else
                text += FromWindows1252(QByteArrayView(&c, 1));
        }
    }
    return text;
}

void CUnwrittenRows::Begin(const QString &folder, const QDateTime &runStart)
{
    End();
    m_path = folder + FileName(runStart);
    m_count = 0;
}

bool CUnwrittenRows::Append(int connectionNumber, const QByteArray &description,
                            const SStamps &stamps, QByteArrayView dataString,
                            const QList<QByteArray> &values)
{
    if (m_path.isEmpty())
        return false;
    if (!m_file.isOpen()) {
        m_file.setFileName(m_path);
        const bool fresh = !m_file.exists();
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        if (fresh)
            m_file.write("\"connection\",\"description\",\"time stamp\",\"date stamp\","
                         "\"data string\",\"values\"\n");
    }
    QByteArray line = QByteArray::number(connectionNumber);
    for (const QString &field : {FromWindows1252(description), QString::fromLatin1(stamps.time),
                                 QString::fromLatin1(stamps.date), Escaped(dataString)})
        line += ',' + CsvField(field);
    for (const QByteArray &value : values)
        line += ',' + CsvField(Escaped(value));
    line += '\n';
    const bool written = m_file.write(line) == line.size() && m_file.flush();
    if (written)
        ++m_count;
    return written;
}

void CUnwrittenRows::End()
{
    if (m_file.isOpen())
        m_file.close();
}
