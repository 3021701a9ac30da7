#pragma once

#include "graphics/Errors.h"
#include "graphics/TBitmap.h"

#include <memory>
#include <vector>

// An index outside the list ("List index out of bounds (%d)").
class EListError : public Exception
{
public:
    using Exception::Exception;
};

// The parked images, oldest first. The list owns its bitmaps: removing an entry, clearing the
// list and destroying it destroy them; everyone else only borrows an entry for one handler.
class tBitmapList
{
public:
    // Appends the bitmap (not null) and takes ownership; returns its 0-based index.
    int AddBitmap(std::unique_ptr<TBitmap> bitmap);
    // The entry at a 0-based index, still owned by the list; throws EListError outside
    // 0 … Count() − 1.
    TBitmap &GetBitmap(int index) const;
    int Count() const { return static_cast<int>(m_items.size()); }
    // Removes and destroys the entry holding this object; its former index, or −1 when the list
    // does not hold it.
    int Remove(const TBitmap *bitmap);
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<TBitmap>> m_items;
};
