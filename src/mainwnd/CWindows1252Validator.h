#pragma once

#include <QValidator>

/// Refuses characters that Windows-1252 cannot hold, the code page of the configuration's texts.
class CWindows1252Validator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &position) const override;
};
