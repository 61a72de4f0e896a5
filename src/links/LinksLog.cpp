/*
 * Defines the log category of the links and turns serial errors into short phrases.
 */
#include "links/LinksLog.h"

// Debug is off unless QT_LOGGING_RULES turns it on; info and above are on.
Q_LOGGING_CATEGORY(lcLinks, "ponderix.links", QtInfoMsg)

const char *SerialErrorText(ESerialError error)
{
    // There is no default label, so a compiler can warn when an enumerator is added here without a
    // text. Other, and a value outside the enumeration, end at "failed".
    switch (error) {
    case ESerialError::None:
        return "no error";
    case ESerialError::NotFound:
        return "no such device";
    case ESerialError::Busy:
        return "held by another program";
    case ESerialError::Permission:
        return "permission denied";
    case ESerialError::NotSerial:
        return "not a serial device";
    case ESerialError::Gone:
        return "unplugged or hung up";
    case ESerialError::Timeout:
        return "a write timed out";
    case ESerialError::Other:
        break;
    }
    return "failed";
}
