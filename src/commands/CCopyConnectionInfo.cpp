/*
 * Asks for a connection number and turns it into an index counted from 0. OK reads the box through
 * ReadNumber, which accepts any text, and stores the result less one; the index is not checked
 * against the number of slots here.
 */
#include "commands/CCopyConnectionInfo.h"

#include "commands/DialogUnits.h"
#include "ui_CCopyConnectionInfo.h"

#include <algorithm>
#include <limits>

CCopyConnectionInfo::CCopyConnectionInfo(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::CCopyConnectionInfo>())
{
    m_ui->setupUi(this);
    DialogUnits::ApplyTemplate(*this);
    m_ui->number->setText(QStringLiteral("1"));
    // Selected, so that typing replaces it rather than adding to it.
    m_ui->number->selectAll();
    // accept is virtual, so the click reaches the override below, which stores the index.
    connect(m_ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

CCopyConnectionInfo::~CCopyConnectionInfo() = default;

int CCopyConnectionInfo::ReadNumber(QStringView text)
{
    if (text.isEmpty())
        return 1;
    qsizetype at = 0;
    const auto isBlank = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    while (at < text.size() && isBlank(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
        negative = text[at++] == u'-';

    // Lower bound one above INT_MIN, so that the index (number minus one) cannot overflow.
    constexpr long long kMax = std::numeric_limits<int>::max();
    constexpr long long kMin = std::numeric_limits<int>::min() + 1LL;
    long long number = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        number = number * 10 + (text[at].unicode() - u'0');
        // Held at 2147483648, the number can take one more digit without overflowing long long. A
        // long negative text thus becomes -2147483648 and is clamped to -2147483647, whose index
        // is exactly INT_MIN.
        if (number > kMax + 1) // enough to saturate either way; stops the growth
            number = kMax + 1;
    }
    if (negative)
        number = -number;
    return static_cast<int>(std::clamp(number, kMin, kMax));
}

void CCopyConnectionInfo::accept()
{
    // Stored before the dialog closes; "0" gives -1.
    m_sourceIndex = ReadNumber(m_ui->number->text()) - 1;
    QDialog::accept();
}
