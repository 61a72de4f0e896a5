/*
 * Gives each SheetError a fixed name; a value outside the enum yields "?".
 */
#include "engine/spreadsheet/SheetResult.h"

const char *SheetErrorName(SheetError error)
{
    switch (error) {
    case SheetError::None:
        return "None";
    case SheetError::Reported:
        return "Reported";
    case SheetError::Gone:
        return "Gone";
    }
    return "?";
}
