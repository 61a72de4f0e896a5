// Any frame through every profile's parser, with the profile and the motion position and letter
// taken from the input's first bytes.

#include "engine/DataString.h"
#include "protocols/ScaleProtocol.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t kHeader = 3;
    if (size < kHeader)
        return 0;
    const SProtocol protocol{EProtocol(data[0] % kProtocolCount), qint8(data[1]), char(data[2])};
    const QByteArrayView frame(reinterpret_cast<const char *>(data + kHeader),
                               qsizetype(size - kHeader));
    const SScaleReading reading = ParseFrame(protocol, frame);

    if (!reading.understood && (!reading.weight.isEmpty() || reading.flags != 0))
        std::abort();
    if (reading.weightIsNumber && reading.weight.isEmpty())
        std::abort();
    // Whatever is read out of a frame was in it, once cleaned where the profile cleans.
    QByteArray line = frame.toByteArray();
    if (CleansFrame(protocol.profile))
        line.truncate(CleanDataString(line.data(), line.size()));
    if (!line.contains(reading.weight) || !line.contains(reading.units))
        std::abort();
    if (reading.MotionText() != "Motion" && reading.MotionText() != "Stable")
        std::abort();
    if (!CleansFrame(protocol.profile) &&
        reading.StatusText().isEmpty() !=
            (reading.flags == 0 && reading.kind == EWeightKind::Unknown))
        std::abort();

    if (protocol.profile == EProtocol::Generic) {
        if (reading.weight != ParseWeight(line) || reading.units != ParseUnits(line) ||
            reading.MotionText() != ParseMotion(line))
            std::abort();
    }
    return 0;
}
