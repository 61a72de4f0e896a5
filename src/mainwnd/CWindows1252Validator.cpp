/*
 * Never answers Intermediate, so a line edit refuses unencodable input at once.
 */
#include "mainwnd/CWindows1252Validator.h"

#include "config/Windows1252.h"

QValidator::State CWindows1252Validator::validate(QString &input, int &) const
{
    return ToWindows1252(input) ? Acceptable : Invalid;
}
