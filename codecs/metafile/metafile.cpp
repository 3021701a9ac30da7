// SPDX-License-Identifier: GPL-3.0-or-later
#include "metafile.h"

#include "device.h"

#include <QImage>
#include <QPainter>

void TMetafile::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    int width = 0;
    int height = 0;
    if (!codecs::metafileSize(bytes, width, height))
        throw EInvalidGraphic("Metafile is not valid");
    m_data.assign(bytes.begin(), bytes.end());
    m_width = width;
    m_height = height;
}

void TMetafile::Draw(TBitmap &target, int x, int y) const
{
    codecs::takeImage(codecs::renderMetafile(m_data), "Metafile").Draw(target, x, y);
}

namespace codecs {

namespace {

enum class Kind { Wmf, Emf };

std::optional<metafile::Layout> layoutOf(std::span<const std::uint8_t> file, Kind &kind)
{
    if (auto layout = metafile::emfLayout(file)) {
        kind = Kind::Emf;
        return layout;
    }
    if (auto layout = metafile::wmfLayout(file)) {
        kind = Kind::Wmf;
        return layout;
    }
    return std::nullopt;
}

// A 24-bit bitmap of the size may be made. The sides are bounded first so that the bitmap's own
// check, which multiplies them, cannot overflow on the sizes a header can claim.
bool sizeAllowed(const metafile::Layout &layout)
{
    return layout.width > 0 && layout.height > 0 && layout.width <= MaxBitmapBytes / 3
        && layout.height <= MaxBitmapBytes
        && SizeAllowed(layout.width, layout.height, PixelFormat::pf24bit);
}

// A metafile whose header counts more bytes than arrived was cut short on its way (a partial
// download, a clipboard owner that gave up): it is refused whole rather than drawn in part.
bool cutShort(const metafile::Layout &layout, std::span<const std::uint8_t> file)
{
    return layout.wholeSize > file.size();
}

} // namespace

bool metafileSize(std::span<const std::uint8_t> file, int &width, int &height)
{
    Kind kind = Kind::Wmf;
    const auto layout = layoutOf(file, kind);
    if (!layout || !sizeAllowed(*layout) || cutShort(*layout, file))
        return false;
    width = static_cast<int>(layout->width);
    height = static_cast<int>(layout->height);
    return true;
}

Decoded renderMetafile(std::span<const std::uint8_t> file)
{
    Kind kind = Kind::Wmf;
    const auto layout = layoutOf(file, kind);
    if (!layout)
        return failed("not a metafile");
    if (!sizeAllowed(*layout))
        return failed("bad size");
    if (cutShort(*layout, file))
        return failed("truncated");
    auto bitmap
        = allocate(layout->width, layout->height, PixelFormat::pf24bit, TBitmap::Fill::White);
    if (!bitmap)
        return failed("bad size");
    metafile::DeviceSetup setup = layout->setup;
    setup.width = bitmap->Width();
    setup.height = bitmap->Height();
    {
        // Paints straight into the bitmap's rows, so a large picture is held only once.
        QImage canvas(bitmap->ScanLine(0), bitmap->Width(), bitmap->Height(), bitmap->RowBytes(),
            QImage::Format_BGR888);
        QPainter painter(&canvas);
        if (!painter.isActive())
            return failed("cannot paint");
        metafile::Device device(painter, setup);
        if (kind == Kind::Emf)
            metafile::playEmf(file, *layout, device);
        else
            metafile::playWmf(file, *layout, device);
    }
    return {std::move(*bitmap), {}};
}

} // namespace codecs
