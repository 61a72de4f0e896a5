/*
 * Keeps the slots in a vector with a cursor, and reads and changes the fields of the slot under
 * it. The cursor is -1 exactly while the list is empty: Append and the Move methods set it and
 * Clear takes it back. Text fields are fixed buffers that go through StoreText and TextOf. The
 * setters for values the extension block holds also drop a damaged block, but only when the value
 * really changes.
 */
#include "config/CConnectionList.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

bool IsFieldIndex(int k)
{
    return k >= 0 && k < kUserFieldCount;
}

} // namespace

void StoreText(char *buffer, int size, QByteArrayView text)
{
    const qsizetype zero = text.indexOf('\0');
    if (zero >= 0)
        text = text.first(zero);
    // One byte is kept for the closing zero: with size 5, "abcdef" is stored as "abcd" and a zero.
    const qsizetype n = std::min<qsizetype>(text.size(), size - 1);
    // Filling the whole buffer first leaves nothing of a longer earlier text behind the new one.
    std::memset(buffer, 0, size);
    if (n > 0)
        std::memcpy(buffer, text.data(), n);
}

QByteArray TextOf(const char *buffer, int size)
{
    const void *zero = std::memchr(buffer, 0, size);
    return QByteArray(buffer, zero ? static_cast<const char *>(zero) - buffer : size);
}

void CConnectionList::Clear()
{
    m_slots.clear();
    m_cursor = -1;
    m_extension = {};
    m_damagedExtension.clear();
}

void CConnectionList::SetRecordSetting(const SRecordSetting &setting)
{
    // Storing an equal value must not count as a change, or merely writing back what was read
    // would discard the damaged block.
    if (Current().recording == setting)
        return;
    Current().recording = setting;
    m_damagedExtension.clear();
}

void CConnectionList::SetProtocol(const SProtocol &protocol)
{
    if (Current().protocol == protocol)
        return;
    Current().protocol = protocol;
    m_damagedExtension.clear();
}

void CConnectionList::SetLineFormat(quint8 format)
{
    if (Current().lineFormat == format)
        return;
    Current().lineFormat = format;
    m_damagedExtension.clear();
}

void CConnectionList::SetColumn(qint32 SColumnFields::*column, qint32 value)
{
    qint32 &field = Current().columns.*column;
    if (field == value)
        return;
    field = value;
    // The weighingId column counts here as well as status; a change to another column leaves the
    // damaged block alone.
    if (column == &SColumnFields::status || column == &SColumnFields::weighingId)
        m_damagedExtension.clear();
}

bool CConnectionList::Append()
{
    try {
        // When memory runs out, emplace_back leaves the vector as it was, and the cursor has not
        // moved yet.
        m_slots.emplace_back();
    } catch (const std::bad_alloc &) {
        return false;
    }
    m_cursor = int(m_slots.size()) - 1;
    return true;
}

bool CConnectionList::MoveFirst()
{
    if (m_slots.empty())
        return false;
    m_cursor = 0;
    return true;
}

bool CConnectionList::MoveNext()
{
    // With 3 slots and the cursor at 2, 2 + 1 reaches the count, so the cursor stays and the
    // result is false.
    if (m_cursor < 0 || m_cursor + 1 >= int(m_slots.size()))
        return false;
    ++m_cursor;
    return true;
}

bool CConnectionList::MoveLast()
{
    if (m_slots.empty())
        return false;
    m_cursor = int(m_slots.size()) - 1;
    return true;
}

bool CConnectionList::MoveTo(int i)
{
    // An empty list fails here; from now on there is a first slot to stand on.
    if (!MoveFirst())
        return false;
    if (i < 0)
        return true; // no steps to take
    // With 3 slots, MoveTo(5) ends on position 2 and returns false, while MoveTo(-1) has returned
    // true on position 0.
    if (i >= int(m_slots.size())) {
        MoveLast();
        return false;
    }
    m_cursor = i;
    return true;
}

SConnection &CConnectionList::Current()
{
    // Release builds drop this check, so the caller must make sure the list is not empty. The
    // reference holds only until the next Append or Clear, which can move or delete the slots.
    Q_ASSERT(m_cursor >= 0);
    return m_slots[m_cursor];
}

const SConnection &CConnectionList::Current() const
{
    Q_ASSERT(m_cursor >= 0);
    return m_slots[m_cursor];
}

const SConnection &CConnectionList::At(int i) const
{
    // Unlike Current, at checks the range in every build and throws std::out_of_range for a bad
    // index.
    return m_slots.at(i);
}

bool CConnectionList::SetFieldStart(int k, qint32 v)
{
    if (!IsFieldIndex(k))
        return false;
    Current().fieldStart[k] = v;
    return true;
}

bool CConnectionList::SetFieldEnd(int k, qint32 v)
{
    if (!IsFieldIndex(k))
        return false;
    Current().fieldEnd[k] = v;
    return true;
}

bool CConnectionList::SetFieldColumn(int k, qint32 v)
{
    if (!IsFieldIndex(k))
        return false;
    Current().fieldColumn[k] = v;
    return true;
}

qint32 CConnectionList::GetFieldStart(int k) const
{
    // The index is tested before Current is called, so a bad index gives -1 even on an empty list.
    return IsFieldIndex(k) ? Current().fieldStart[k] : -1;
}

qint32 CConnectionList::GetFieldEnd(int k) const
{
    return IsFieldIndex(k) ? Current().fieldEnd[k] : -1;
}

qint32 CConnectionList::GetFieldColumn(int k) const
{
    return IsFieldIndex(k) ? Current().fieldColumn[k] : -1;
}

bool CConnectionList::SetFieldName(int k, QByteArrayView text)
{
    if (!IsFieldIndex(k))
        return false;
    StoreText(Current().fieldName[k].data(), kFieldNameSize, text);
    return true;
}

QByteArray CConnectionList::GetFieldName(int k) const
{
    if (!IsFieldIndex(k))
        return QByteArrayLiteral("Field");
    return TextOf(Current().fieldName[k].data(), kFieldNameSize);
}

void CConnectionList::SetDescription(QByteArrayView text)
{
    StoreText(Current().description.data(), kDescriptionSize, text);
}

QByteArray CConnectionList::GetDescription() const
{
    return TextOf(Current().description.data(), kDescriptionSize);
}

bool CConnectionList::SetSampleData(QByteArrayView bytes)
{
    // Tested before the buffer is touched, so a refused sample leaves the old one intact. The byte
    // held back keeps a zero at the end for GetSampleData.
    if (bytes.size() > kSampleDataSize - 1)
        return false;
    auto &sample = Current().sampleData;
    sample.fill(0);
    if (!bytes.isEmpty())
        std::memcpy(sample.data(), bytes.data(), bytes.size());
    return true;
}

QByteArray CConnectionList::GetSampleData() const
{
    // A sample with a zero byte inside comes back shortened: of "AB", zero, "CD" this returns
    // "AB", though all five bytes are in the slot.
    return TextOf(Current().sampleData.data(), kSampleDataSize);
}
