#pragma once

#include <QDialog>
#include <QStringView>

#include <memory>

namespace Ui {
class CCopyConnectionInfo;
}

/// The Copy Connection dialog: the choice of the connection to copy from. The box starts at "1";
/// after OK the source index is the number typed minus one, after Cancel it keeps its value.
class CCopyConnectionInfo : public QDialog
{
    Q_OBJECT

public:
    explicit CCopyConnectionInfo(QWidget *parent = nullptr);
    ~CCopyConnectionInfo() override;

    int GetSourceIndex() const { return m_sourceIndex; }

    /// The connection number in text: 1 when it is empty; otherwise its leading decimal number
    /// after blanks and an optional sign, 0 when it does not start with one. A number beyond the
    /// range of int is held at the end of the range, so it stays out of every slot's range.
    static int ReadNumber(QStringView text);

    void accept() override;

private:
    std::unique_ptr<Ui::CCopyConnectionInfo> m_ui;
    int m_sourceIndex = 0;
};
