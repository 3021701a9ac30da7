#include "BitmapListEx.h"

#include <QtGlobal>

#include <algorithm>
#include <string>

int tBitmapList::AddBitmap(std::unique_ptr<TBitmap> bitmap)
{
    Q_ASSERT(bitmap);
    m_items.push_back(std::move(bitmap));
    return Count() - 1;
}

TBitmap &tBitmapList::GetBitmap(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return *m_items[static_cast<std::size_t>(index)];
}

int tBitmapList::Remove(const TBitmap *bitmap)
{
    const auto found = std::find_if(m_items.begin(), m_items.end(),
        [bitmap](const auto &item) { return item.get() == bitmap; });
    if (found == m_items.end())
        return -1;
    const auto index = static_cast<int>(found - m_items.begin());
    m_items.erase(found);
    return index;
}
