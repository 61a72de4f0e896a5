/*
 * Gives a new slot its defaults and finds its weight field; the -1 the constructor puts in
 * fieldStart is what marks a field as undefined for that search.
 */
#include "config/SConnection.h"

#include <QByteArray>

#include <cstring>

SConnection::SConnection()
{
    fieldStart.fill(-1);
    fieldEnd.fill(-1);
    // The buffers start zeroed, so five bytes without a terminator still end in zero.
    for (auto &name : fieldName)
        std::memcpy(name.data(), "Field", 5);
}

int WeightFieldOf(const SConnection &slot)
{
    if (slot.recording.weightFieldChosen)
        return slot.recording.weightField;
    for (int k = 0; k < kUserFieldCount; ++k) {
        if (slot.fieldStart[k] == -1)
            continue;
        const char *name = slot.fieldName[k].data();
        const QByteArray text =
            QByteArray(name, qsizetype(strnlen(name, kFieldNameSize))).trimmed().toLower();
        if (text == "weight" || text == "gross" || text == "net")
            return k;
    }
    return slot.recording.weightField;
}
