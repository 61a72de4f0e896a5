// Any bytes given to the configuration reader: no crash, no hang, no out-of-bounds read, and a
// file that is accepted reads back the same after the writer has written it again.

#include "config/CConnectionList.h"
#include "config/ConfigFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CConnectionList list;
    list.Append();
    SConfigSettings settings;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!ParseConfigBytes(bytes, list, settings).ok())
        return 0;

    const QByteArray written = ConfigFileBytes(list, settings);
    // A workbook name that filled its whole field without a terminator is written cut by one.
    settings.workbookFile.truncate(kWorkbookFileSize - 1);
    CConnectionList again;
    SConfigSettings againSettings;
    if (!ParseConfigBytes(written, again, againSettings).ok())
        std::abort();
    if (againSettings != settings || again.GetCount() != list.GetCount() ||
        again.GetAutoSaveChoice() != list.GetAutoSaveChoice())
        std::abort();
    for (int i = 0; i < list.GetCount(); ++i)
        if (!(again.At(i) == list.At(i)))
            std::abort();
    if (ConfigFileBytes(again, againSettings) != written)
        std::abort();
    return 0;
}
