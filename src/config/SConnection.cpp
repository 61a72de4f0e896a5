/*
 * Gives a new slot's user fields their non-zero starting values.
 */
#include "config/SConnection.h"

#include <cstring>

SConnection::SConnection()
{
    fieldStart.fill(-1);
    fieldEnd.fill(-1);
    // The buffer is already zeroed, which ends the text.
    for (auto &name : fieldName)
        std::memcpy(name.data(), "Field", 5);
}
