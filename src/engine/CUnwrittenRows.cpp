#include "CUnwrittenRows.h"

#include "Windows1252.h"

#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QByteArray CsvField(const QString &text)
{
    QString quoted = CUnwrittenRows::Neutralized(text);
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

QString CUnwrittenRows::Neutralized(const QString &field)
{
    static const QRegularExpression number(
        QStringLiteral(R"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$)"));
    if (field.startsWith(QLatin1Char('\'')))
        return QLatin1Char('\'') + field;
    if (field.isEmpty() || !QStringView(u"=+-@\t\r").contains(field.front()))
        return field;
    return number.match(field).hasMatch() ? field : QLatin1Char('\'') + field;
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
        // A link planted under the file's name must not make this write somewhere else.
        const int fd = ::open(QFile::encodeName(m_path).constData(),
                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == ELOOP)
                qWarning("%s is a symbolic link: no rows are written through it",
                         qPrintable(m_path));
            return false;
        }
        struct stat info = {};
        const bool fresh = ::fstat(fd, &info) == 0 && info.st_size == 0;
        if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Append,
                         QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return false;
        }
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
