#pragma once

#include <QValidator>

/// The text validator of the main window's fields: refuses characters that Windows-1252, the code
/// page of the configuration's texts, cannot hold.
class CWindows1252Validator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &position) const override;
};
