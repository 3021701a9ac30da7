// SPDX-License-Identifier: GPL-3.0-or-later
// Windows metafiles (WMF): the 16-bit record format, with or without the placeable header that
// gives the picture's size.

#include "codecs/ByteReader.h"
#include "device.h"

#include <algorithm>
#include <cmath>

namespace codecs::metafile {

namespace {

// Compared with the first four bytes of the file, read little-endian; only when they match is the
// placeable header parsed before the standard one.
constexpr std::uint32_t placeableKey = 0x9AC6CDD7;
constexpr std::size_t placeableSize = 22;
// The standard header is nine 16-bit words, which is why headerValid also requires its words field
// to equal 9.
constexpr std::size_t headerSize = 18;
// A plain WMF has no size of its own; larger drawings are shrunk to this many pixels across.
constexpr int plainLargestSide = 1024;
// The object table a file may fill; headers claiming more are clipped to it.
constexpr std::size_t maxObjects = 4096;
// A region with more rectangles than this falls back to its bounding box, so one record cannot
// build an unbounded QRegion.
constexpr std::size_t maxRegionRects = 4096;

// Record function numbers as read from each record's header. dibBlit also uses the high byte of
// some of them as a record length in words.
enum Function : std::uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETPOLYFILLMODE = 0x0106,
    META_RESTOREDC = 0x0127,
    META_FILLREGION = 0x0228,
    META_PAINTREGION = 0x012B,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_DELETEOBJECT = 0x01F0,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_OFFSETVIEWPORTORG = 0x0211,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_OFFSETCLIPRGN = 0x0220,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_SCALEWINDOWEXT = 0x0410,
    META_SCALEVIEWPORTEXT = 0x0412,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_BITBLT = 0x0922,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_STRETCHBLT = 0x0B23,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
    META_CREATEPALETTE = 0x00F7,
    META_CREATEPATTERNBRUSH = 0x01F9,
};

// The standard header after the optional placeable one: memory or disk metafile, nine words long.
// Its size of the whole metafile is in 16-bit words. Writers disagree whether a placeable header
// counts (Inkscape counts it), so the size is taken from the start of the file, the reading
// under which fewer files look cut short.
bool headerValid(ByteReader &in, Layout &layout)
{
    // Fields in file order: type, header length in words, version, then the whole metafile's
    // length in words as a 32-bit value.
    const std::uint16_t type = in.u16le();
    const std::uint16_t words = in.u16le();
    const std::uint16_t version = in.u16le();
    const std::uint32_t metafileWords = in.u32le();
    // Ten bytes have been read so far, so this skips the other eight bytes of the 18-byte header.
    in.skip(headerSize - 10);
    // Words become bytes, so a header giving 1000 words gives a wholeSize of 2000. The widening to
    // 64 bits keeps the doubling from overflowing.
    layout.wholeSize = std::uint64_t {metafileWords} * 2;
    return !in.failed() && (type == 1 || type == 2) && words == 9
        && (version == 0x0100 || version == 0x0300);
}

// Consumes four bytes. It is used for single coordinates in records, while points() reads its
// lists x first.
QPointF point(ByteReader &in)
{
    // Points are stored y first in most records.
    const double y = in.s16le();
    const double x = in.s16le();
    return {x, y};
}

// The corners are handed to QRectF as they stand, so a box stored with left greater than right
// stays unnormalized for the device to handle.
QRectF box(ByteReader &in)
{
    // Stored bottom, right, top, left.
    const double bottom = in.s16le();
    const double right = in.s16le();
    const double top = in.s16le();
    const double left = in.s16le();
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// count x, y pairs, or nothing when the record does not hold them all.
std::vector<QPointF> points(ByteReader &in, std::size_t count)
{
    // Each pair takes four bytes, so a count of 10 needs 40 bytes. A shortfall yields an empty
    // list before anything is read, and the reader stays where it was.
    std::vector<QPointF> result;
    if (count * 4 > in.remaining())
        return result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = in.s16le();
        const double y = in.s16le();
        result.emplace_back(x, y);
    }
    return result;
}

// The 1, 24 and 32-bit device-dependent bitmaps of the oldest blit records; one-bit images take
// the text and background colours as the system gives them.
QImage bitmap16(ByteReader &in, QColor foreground, QColor background)
{
    // Header of the device-dependent bitmap: width and height in pixels, bytes per row, then
    // planes and bits per pixel as single bytes.
    in.skip(2); // type
    const int width = in.s16le();
    const int height = in.s16le();
    const int widthBytes = in.s16le();
    const int planes = in.u8();
    const int bits = in.u8();
    if (in.failed() || width <= 0 || height <= 0 || planes != 1
        || (bits != 1 && bits != 24 && bits != 32))
        return {};
    // Row stride must hold width × bits. For example, width 10 at 24 bits needs 240 bits, so
    // widthBytes must be at least 30. A negative widthBytes always fails this test.
    const std::int64_t needed = std::int64_t {width} * bits;
    if (widthBytes * std::int64_t {8} < needed
        || std::int64_t {widthBytes} * height > static_cast<std::int64_t>(in.remaining()))
        return {};
    // Rows are copied top to bottom in file order into a 32-bit image, whatever the source depth.
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        const auto row = in.bytes(static_cast<std::size_t>(widthBytes));
        auto *target = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const auto ux = static_cast<std::size_t>(x);
            if (bits == 1) {
                // Bits are taken most significant first. A set bit paints the background colour, a
                // clear bit the foreground (text) colour.
                const bool set = row[ux / 8] >> (7 - ux % 8) & 1;
                target[x] = (set ? background : foreground).rgb();
            } else {
                // Multi-byte pixels are stored blue, green, red. At 32 bits the fourth byte of
                // each pixel is ignored.
                const std::size_t at = ux * static_cast<std::size_t>(bits / 8);
                target[x] = qRgb(row[at + 2], row[at + 1], row[at]);
            }
        }
    }
    return image;
}

// Holds the state that lives across records: the object table that later records index into, and
// the text and background colours that one-bit blit images need.
class WmfPlayer
{
public:
    WmfPlayer(Device &device)
        : m_device(device)
    { }

    void record(std::uint16_t function, std::span<const std::uint8_t> body);

private:
    Device &m_device;
    // Slot index equals the handle number records use in select, delete and region records; an
    // empty optional is a free or deleted slot.
    std::vector<std::optional<Object>> m_objects;
    // Mirrors of the device's colours, kept here because bitmap16 needs them when a BITBLT or
    // STRETCHBLT image is decoded.
    QColor m_textColor = Qt::black;
    QColor m_bkColor = Qt::white;

    // The families of records; each returns false, reading nothing, for a record not its own.
    // in stands at the start of the record's parameters, body.
    using Body = std::span<const std::uint8_t>;
    bool mapping(std::uint16_t function, ByteReader &in, Body body);
    bool attributes(std::uint16_t function, ByteReader &in, Body body);
    bool objects(std::uint16_t function, ByteReader &in, Body body);
    bool drawing(std::uint16_t function, ByteReader &in, Body body);
    bool clipping(std::uint16_t function, ByteReader &in, Body body);
    bool bitmaps(std::uint16_t function, ByteReader &in, Body body);
    bool texts(std::uint16_t function, ByteReader &in, Body body);

    static Pen pen(ByteReader &in);
    static Brush brush(ByteReader &in);
    static Brush patternBrush(ByteReader &in, Body body);
    void polyPolygon(ByteReader &in);
    void create(Object object);
    const Object *object(std::size_t index) const;
    void select(std::size_t index);
    void dibBlit(std::uint16_t function, std::span<const std::uint8_t> body);
    void text(ByteReader &in, QPointF reference, std::size_t length, std::uint16_t options,
        std::optional<QRectF> rect);
    Font font(ByteReader &in);
    std::optional<QRegion> region(ByteReader &in);
};

// New objects take the lowest free slot of the table.
void WmfPlayer::create(Object object)
{
    // Reusing the lowest freed slot keeps this table numbered the same way as the writer's, so
    // later SELECTOBJECT indices name the intended object.
    for (auto &slot : m_objects) {
        if (!slot) {
            slot = std::move(object);
            return;
        }
    }
    // Once the table holds maxObjects slots and none is free, the new object is not stored.
    if (m_objects.size() < maxObjects)
        m_objects.emplace_back(std::move(object));
}

const Object *WmfPlayer::object(std::size_t index) const
{
    // Null for an index past the table or for a deleted slot; callers treat null as nothing
    // selected.
    if (index >= m_objects.size() || !m_objects[index])
        return nullptr;
    return &*m_objects[index];
}

void WmfPlayer::select(std::size_t index)
{
    const Object *chosen = object(index);
    if (!chosen)
        return;
    // Only pens, brushes and fonts reach the device. Selecting a region, palette or placeholder
    // does nothing here.
    if (const auto *pen = std::get_if<Pen>(chosen))
        m_device.selectPen(*pen);
    else if (const auto *brush = std::get_if<Brush>(chosen))
        m_device.selectBrush(*brush);
    else if (const auto *font = std::get_if<Font>(chosen))
        m_device.selectFont(*font);
}

Font WmfPlayer::font(ByteReader &in)
{
    Font font;
    // Fields follow the record's font layout in order. Orientation, precisions and quality are
    // read past and not kept.
    font.height = in.s16le();
    font.width = in.s16le();
    font.escapement = in.s16le();
    in.skip(2); // orientation
    font.weight = in.s16le();
    font.italic = in.u8() != 0;
    font.underline = in.u8() != 0;
    font.strikeOut = in.u8() != 0;
    font.charSet = in.u8();
    in.skip(3); // precisions and quality
    font.pitchAndFamily = in.u8();
    // The face name is at most 32 bytes and ends at the first zero byte, or at the end of the
    // record if none comes. This peek does not advance the reader.
    const auto name = in.data().subspan(in.position(), std::min<std::size_t>(32, in.remaining()));
    const auto end = std::find(name.begin(), name.end(), std::uint8_t {0});
    font.face = ansiText(name.first(static_cast<std::size_t>(end - name.begin())));
    return font;
}

std::optional<QRegion> WmfPlayer::region(ByteReader &in)
{
    // Fixed region header: ten bytes skipped, the scan count, the largest scan skipped, then the
    // bounding box as left, top, right, bottom.
    in.skip(10); // chain, type, count, size
    const std::size_t scanCount = in.u16le();
    in.skip(2); // largest scan
    const QRectF bounds = [&] {
        const double left = in.s16le();
        const double top = in.s16le();
        const double right = in.s16le();
        const double bottom = in.s16le();
        return QRectF(QPointF(left, top), QPointF(right, bottom));
    }();
    if (in.failed())
        return std::nullopt;
    // A region with no scans is taken to be its bounding box.
    if (scanCount == 0)
        return QRegion(bounds.normalized().toRect());
    QRegion region;
    std::size_t rects = 0;
    for (std::size_t scan = 0; scan < scanCount && !in.failed(); ++scan) {
        // Each scan gives its own band's top and bottom, then left/right pairs, then its count
        // repeated at the end.
        const std::size_t count = in.u16le();
        const int top = in.s16le();
        const int bottom = in.s16le();
        for (std::size_t i = 0; i + 1 < count && !in.failed(); i += 2) {
            const int left = in.s16le();
            const int right = in.s16le();
            // Rectangles are counted across all scans. On passing maxRegionRects, the rectangles
            // gathered so far are dropped for the bounding box.
            if (++rects > maxRegionRects)
                return QRegion(bounds.normalized().toRect());
            // Right and bottom are exclusive, so left 10 and right 20 with top 0 and bottom 5 give
            // a 10×5 QRect.
            region += QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
        }
        in.skip(2); // the count again
    }
    return region;
}

void WmfPlayer::text(ByteReader &in, QPointF reference, std::size_t length, std::uint16_t options,
    std::optional<QRectF> rect)
{
    // The string is read before anything else is decided, so a record too short for its text draws
    // nothing.
    const auto bytes = in.bytes(length);
    if (in.failed())
        return;
    TextOptions text;
    text.opaque = options & 0x0002;
    text.clipped = options & 0x0004;
    text.rect = rect;
    // Strings of odd length are padded to a whole word before the advances.
    in.skip(length % 2);
    // The advances are there when the record has room for them.
    if (in.remaining() >= length * 2) {
        for (std::size_t i = 0; i < length; ++i)
            text.advances.push_back(in.s16le());
    }
    m_device.text(reference, ansiText(bytes), text);
}

void WmfPlayer::dibBlit(std::uint16_t function, std::span<const std::uint8_t> body)
{
    // Reads the whole record afresh because the field order depends on the function and on whether
    // a source bitmap is present.
    ByteReader in(body);
    // The blits come with or without a source bitmap; without one they only fill.
    const bool hasSource
        = function == META_STRETCHDIB || body.size() / 2 != static_cast<std::size_t>(function >> 8);
    const std::uint32_t rop = in.u32le();
    std::uint16_t usage = 0;
    double sourceWidth = 0, sourceHeight = 0, sourceX = 0, sourceY = 0;
    double width = 0, height = 0, x = 0, y = 0;
    bool stretched = function == META_STRETCHDIB || function == META_DIBSTRETCHBLT
        || function == META_STRETCHBLT;
    // Only STRETCHDIB carries a colour usage word; the other DIB records pass usage 0 to the
    // decoder.
    if (function == META_STRETCHDIB)
        usage = in.u16le();
    if (stretched) {
        sourceHeight = in.s16le();
        sourceWidth = in.s16le();
    }
    sourceY = in.s16le();
    sourceX = in.s16le();
    // A sourceless record has one extra word between the source origin and the destination size,
    // which is skipped here.
    if (!hasSource)
        in.skip(2);
    height = in.s16le();
    width = in.s16le();
    y = in.s16le();
    x = in.s16le();
    // Unstretched blits copy a source area the same size as the destination.
    if (!stretched) {
        sourceWidth = width;
        sourceHeight = height;
    }
    if (in.failed())
        return;
    const QRectF destination(x, y, width, height);
    if (!hasSource) {
        m_device.patBlt(destination, rop);
        return;
    }
    // These two older records carry a device-dependent bitmap. The DIB records below carry a DIB
    // decoded from the rest of the body.
    if (function == META_BITBLT || function == META_STRETCHBLT) {
        const QImage image = bitmap16(in, m_textColor, m_bkColor);
        m_device.image(
            destination, image, QRectF(sourceX, sourceY, sourceWidth, sourceHeight), rop);
        return;
    }
    const auto picture = decodeDibPicture(body.subspan(in.position()), usage);
    if (!picture)
        return;
    m_device.image(destination, imageOf(*picture),
        sourceRect(*picture, sourceX, sourceY, sourceWidth, sourceHeight), rop);
}

void WmfPlayer::record(std::uint16_t function, std::span<const std::uint8_t> body)
{
    // One reader is shared by every family. Because each family that declines reads nothing, the
    // next family still starts at the record's first parameter.
    ByteReader in(body);
    // Each family plays the records it knows and declines the rest without reading.
    using Family = bool (WmfPlayer::*)(std::uint16_t, ByteReader &, std::span<const std::uint8_t>);
    // The families' function numbers do not overlap, so the order only decides how soon a record
    // is matched.
    static constexpr Family families[]
        = {&WmfPlayer::mapping, &WmfPlayer::attributes, &WmfPlayer::objects, &WmfPlayer::drawing,
            &WmfPlayer::clipping, &WmfPlayer::bitmaps, &WmfPlayer::texts};
    for (const Family family : families) {
        if ((this->*family)(function, in, body))
            return;
    }
    // Records that do not draw, or that this player does not know, are passed over.
}

bool WmfPlayer::mapping(std::uint16_t function, ByteReader &in, std::span<const std::uint8_t>)
{
    switch (function) {
    case META_SAVEDC:
        m_device.saveDC();
        return true;
    case META_RESTOREDC:
        m_device.restoreDC(in.s16le());
        return true;
    case META_SETMAPMODE:
        m_device.setMapMode(in.u16le());
        return true;
    case META_SETWINDOWORG:
        m_device.setWindowOrg(point(in));
        return true;
    case META_SETWINDOWEXT:
        m_device.setWindowExt(point(in));
        return true;
    case META_SETVIEWPORTORG:
        m_device.setViewportOrg(point(in));
        return true;
    case META_SETVIEWPORTEXT:
        m_device.setViewportExt(point(in));
        return true;
    case META_OFFSETWINDOWORG:
        m_device.offsetWindowOrg(point(in));
        return true;
    case META_OFFSETVIEWPORTORG:
        m_device.offsetViewportOrg(point(in));
        return true;
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT: {
        // Parameters are stored in reverse: y denominator, y numerator, x denominator, x
        // numerator. They are reordered to x first for the device.
        const double yDenom = in.s16le();
        const double yNum = in.s16le();
        const double xDenom = in.s16le();
        const double xNum = in.s16le();
        if (function == META_SCALEWINDOWEXT)
            m_device.scaleWindowExt(xNum, xDenom, yNum, yDenom);
        else
            m_device.scaleViewportExt(xNum, xDenom, yNum, yDenom);
        return true;
    }
    default:
        return false;
    }
}

bool WmfPlayer::attributes(std::uint16_t function, ByteReader &in, std::span<const std::uint8_t>)
{
    switch (function) {
    case META_SETBKCOLOR:
        // Kept as well as sent, so one-bit bitmaps in later blits use the current background
        // colour.
        m_bkColor = colorRef(in.u32le());
        m_device.setBkColor(m_bkColor);
        return true;
    case META_SETTEXTCOLOR:
        // Kept as well as sent, so one-bit bitmaps in later blits use the current text colour as
        // their foreground.
        m_textColor = colorRef(in.u32le());
        m_device.setTextColor(m_textColor);
        return true;
    case META_SETBKMODE:
        m_device.setBkMode(in.u16le());
        return true;
    case META_SETTEXTALIGN:
        m_device.setTextAlign(in.u16le());
        return true;
    case META_SETPOLYFILLMODE:
        m_device.setPolyFillMode(in.u16le());
        return true;
    default:
        return false;
    }
}

bool WmfPlayer::objects(std::uint16_t function, ByteReader &in, std::span<const std::uint8_t> body)
{
    switch (function) {
    case META_CREATEPENINDIRECT:
        create(pen(in));
        return true;
    case META_CREATEBRUSHINDIRECT:
        create(brush(in));
        return true;
    case META_DIBCREATEPATTERNBRUSH:
        create(patternBrush(in, body));
        return true;
    case META_CREATEFONTINDIRECT:
        create(font(in));
        return true;
    // The region is stored even when it failed to parse, as an empty optional, so that it still
    // takes a slot.
    case META_CREATEREGION:
        create(OtherObject {region(in)});
        return true;
    // These create objects this player does not use, yet each takes a slot so later handle numbers
    // stay aligned with the writer's.
    case META_CREATEPALETTE:
    case META_CREATEPATTERNBRUSH:
        create(OtherObject {});
        return true;
    case META_SELECTOBJECT:
        select(in.u16le());
        return true;
    case META_DELETEOBJECT: {
        const std::size_t index = in.u16le();
        // Freeing the slot lets the next created object reuse this index; indices past the table
        // are ignored.
        if (index < m_objects.size())
            m_objects[index].reset();
        return true;
    }
    default:
        return false;
    }
}

Pen WmfPlayer::pen(ByteReader &in)
{
    Pen pen;
    pen.style = in.u16le();
    // A negative width is drawn at its magnitude. The two bytes after it are skipped unread.
    pen.width = std::abs(in.s16le());
    in.skip(2);
    pen.color = colorRef(in.u32le());
    return pen;
}

Brush WmfPlayer::brush(ByteReader &in)
{
    Brush brush;
    const std::uint16_t style = in.u16le();
    brush.color = colorRef(in.u32le());
    brush.hatch = in.u16le();
    // Style 1 is null and style 2 hatched. Every other style, including pattern styles in this
    // record, is drawn solid in the record's colour.
    brush.kind = style == 1 ? Brush::Kind::Null
        : style == 2        ? Brush::Kind::Hatched
                            : Brush::Kind::Solid;
    return brush;
}

Brush WmfPlayer::patternBrush(ByteReader &in, std::span<const std::uint8_t> body)
{
    Brush brush;
    brush.kind = Brush::Kind::Pattern;
    brush.color = Qt::black;
    const std::uint16_t style = in.u16le();
    const std::uint16_t usage = in.u16le();
    // Only style 5 is decoded as a DIB. Other styles still give a pattern brush but with no
    // pattern image.
    if (style == 5) {
        // copy() gives the pattern its own pixel data, independent of the decoded picture, which
        // goes out of scope at the end of this block.
        if (auto picture = decodeDibPicture(body.subspan(in.position()), usage))
            brush.pattern = imageOf(*picture).copy();
    }
    return brush;
}

bool WmfPlayer::clipping(std::uint16_t function, ByteReader &in, std::span<const std::uint8_t>)
{
    switch (function) {
    case META_SELECTCLIPREGION: {
        // Any index that names no region removes the clip, as selecting no region does.
        const Object *chosen = object(in.u16le());
        const auto *other = chosen ? std::get_if<OtherObject>(chosen) : nullptr;
        m_device.selectClipRegion(other ? other->region : std::nullopt);
        return true;
    }
    case META_FILLREGION:
    case META_PAINTREGION: {
        // FILLREGION stores the region index then the brush index. PAINTREGION stores only the
        // region, and the device is passed a null brush.
        const Object *chosen = object(in.u16le());
        const Object *brush = function == META_FILLREGION ? object(in.u16le()) : nullptr;
        const auto *other = chosen ? std::get_if<OtherObject>(chosen) : nullptr;
        // A handle that names no region, or a region that failed to parse, draws nothing but still
        // counts as handled.
        if (!other || !other->region)
            return true;
        if (function == META_PAINTREGION) {
            m_device.fillRegion(*other->region, nullptr);
        } else if (const auto *fill = brush ? std::get_if<Brush>(brush) : nullptr) {
            m_device.fillRegion(*other->region, fill);
        }
        return true;
    }
    case META_INTERSECTCLIPRECT:
        m_device.intersectClipRect(box(in));
        return true;
    case META_EXCLUDECLIPRECT:
        m_device.excludeClipRect(box(in));
        return true;
    case META_OFFSETCLIPRGN:
        m_device.offsetClip(point(in));
        return true;
    default:
        return false;
    }
}

bool WmfPlayer::drawing(std::uint16_t function, ByteReader &in, std::span<const std::uint8_t>)
{
    switch (function) {
    case META_MOVETO:
        m_device.moveTo(point(in));
        return true;
    case META_LINETO:
        m_device.lineTo(point(in));
        return true;
    case META_POLYLINE:
    case META_POLYGON: {
        const std::size_t count = in.u16le();
        const auto list = points(in, count);
        if (function == META_POLYLINE)
            m_device.polyline(list);
        else
            m_device.polygon(list);
        return true;
    }
    case META_POLYPOLYGON:
        polyPolygon(in);
        return true;
    case META_RECTANGLE:
        m_device.rectangle(box(in));
        return true;
    case META_ROUNDRECT: {
        // Corner height comes before width, and both come before the bounding box.
        const double height = in.s16le();
        const double width = in.s16le();
        m_device.roundRect(box(in), QSizeF(width, height));
        return true;
    }
    case META_ELLIPSE:
        m_device.ellipse(box(in));
        return true;
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
        // The end point is stored before the start point, then the bounding box.
        const QPointF end = point(in);
        const QPointF start = point(in);
        const QRectF bounds = box(in);
        const ArcKind kind = function == META_ARC ? ArcKind::Arc
            : function == META_PIE                ? ArcKind::Pie
                                                  : ArcKind::Chord;
        m_device.arc(bounds, start, end, kind);
        return true;
    }
    case META_SETPIXEL: {
        const QColor color = colorRef(in.u32le());
        m_device.setPixel(point(in), color);
        return true;
    }
    case META_PATBLT: {
        // The raster operation comes first, then height, width and the corner as y, x.
        const std::uint32_t rop = in.u32le();
        const double height = in.s16le();
        const double width = in.s16le();
        const QPointF corner = point(in);
        m_device.patBlt(QRectF(corner, QSizeF(width, height)), rop);
        return true;
    }
    default:
        return false;
    }
}

void WmfPlayer::polyPolygon(ByteReader &in)
{
    const std::size_t polygons = in.u16le();
    // Checks there is room for the count array before reading it; 2 polygons need 4 bytes here.
    if (polygons * 2 > in.remaining())
        return;
    std::vector<std::size_t> counts;
    std::size_t total = 0;
    for (std::size_t i = 0; i < polygons; ++i) {
        counts.push_back(in.u16le());
        total += counts.back();
    }
    // All points must fit before any polygon is built. For 3 and 4 points that is 28 bytes, and on
    // a shortfall nothing is drawn at all.
    if (total * 4 > in.remaining())
        return;
    std::vector<std::vector<QPointF>> list;
    for (std::size_t count : counts)
        list.push_back(points(in, count));
    m_device.polyPolygon(list);
}

bool WmfPlayer::texts(std::uint16_t function, ByteReader &in, std::span<const std::uint8_t>)
{
    switch (function) {
    case META_TEXTOUT: {
        // TEXTOUT stores the string, padded to a word, before its reference point.
        const std::size_t length = in.u16le();
        const auto bytes = in.bytes(length);
        in.skip(length % 2);
        const QPointF reference = point(in);
        if (!in.failed())
            m_device.text(reference, ansiText(bytes), TextOptions {});
        return true;
    }
    case META_EXTTEXTOUT: {
        const QPointF reference = point(in);
        const std::size_t length = in.u16le();
        const std::uint16_t options = in.u16le();
        std::optional<QRectF> rect;
        // The clipping rectangle is present only when the opaque (0x0002) or clipped (0x0004)
        // option is set.
        if (options & 0x0006) {
            const double left = in.s16le();
            const double top = in.s16le();
            const double right = in.s16le();
            const double bottom = in.s16le();
            rect = QRectF(QPointF(left, top), QPointF(right, bottom));
        }
        if (!in.failed())
            text(in, reference, length, options, rect);
        return true;
    }
    default:
        return false;
    }
}

bool WmfPlayer::bitmaps(std::uint16_t function, ByteReader &in, std::span<const std::uint8_t> body)
{
    switch (function) {
    case META_STRETCHDIB:
    case META_DIBSTRETCHBLT:
    case META_DIBBITBLT:
    case META_BITBLT:
    case META_STRETCHBLT:
        dibBlit(function, body);
        return true;
    case META_SETDIBTODEV: {
        const std::uint16_t usage = in.u16le();
        // Fields follow as source y, x, height, width, then the destination corner. The image is
        // placed at that corner without scaling to a destination size.
        in.skip(4); // the scan range: the bitmap's own rows are drawn
        const double sourceY = in.s16le();
        const double sourceX = in.s16le();
        const double height = in.s16le();
        const double width = in.s16le();
        const QPointF corner = point(in);
        if (in.failed())
            return true;
        if (const auto picture = decodeDibPicture(body.subspan(in.position()), usage))
            m_device.imageUnscaled(
                corner, imageOf(*picture), sourceRect(*picture, sourceX, sourceY, width, height));
        return true;
    }
    default:
        return false;
    }
}

} // namespace

std::optional<Layout> wmfLayout(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    Layout layout;
    // A placeable file takes its size from its bounding box. A plain one has to be scanned for a
    // window extent.
    if (in.u32le() == placeableKey) {
        in.skip(2); // handle
        const int left = in.s16le();
        const int top = in.s16le();
        const int right = in.s16le();
        const int bottom = in.s16le();
        const int unitsPerInch = in.u16le();
        // Jumps to the standard header past the rest of the placeable header, whatever was read.
        in.seek(placeableSize);
        if (!headerValid(in, layout) || unitsPerInch == 0 || right == left || bottom == top)
            return std::nullopt;
        // The bounding box is in logical units, unitsPerInch of them to the inch.
        const auto pixels = [&](int units) {
            // For example, a box 1440 units wide at 1440 units per inch gives 96 pixels. Any
            // nonzero box gives at least one pixel.
            return std::max<std::int64_t>(1, std::lround(std::abs(units) * 96.0 / unitsPerInch));
        };
        layout.width = pixels(right - left);
        layout.height = pixels(bottom - top);
        // The bounding box becomes the starting window, so playback maps it onto the whole bitmap.
        layout.windowOrg = QPointF(left, top);
        layout.windowExt = QPointF(right - left, bottom - top);
        layout.recordsStart = placeableSize + headerSize;
        return layout;
    }
    // Rereads from the start, since the first four bytes were not the placeable key.
    in.seek(0);
    if (!headerValid(in, layout))
        return std::nullopt;
    layout.recordsStart = headerSize;
    // Without a placeable header the size is the first window extent, one unit a pixel.
    std::size_t position = headerSize;
    // Walks the records only far enough to find a window extent. A window origin met earlier is
    // kept for playback.
    while (file.size() - position >= 6) {
        ByteReader record(file.subspan(position));
        const std::uint32_t words = record.u32le();
        const std::uint16_t function = record.u16le();
        // Words count the whole record including its six-byte head. Fewer than 3 would not advance
        // the walk, and more than what is left would run past the file.
        if (words < 3 || words > (file.size() - position) / 2 || function == META_EOF)
            break;
        if (function == META_SETWINDOWORG) {
            layout.windowOrg = point(record);
        } else if (function == META_SETWINDOWEXT) {
            const QPointF extent = point(record);
            // A zero extent in either direction gives no size, so the file is not accepted.
            if (record.failed() || extent.x() == 0 || extent.y() == 0)
                return std::nullopt;
            const double across = std::abs(extent.x());
            const double down = std::abs(extent.y());
            // Only larger drawings shrink. For example, 4000×2000 gives a factor of 0.256 and so
            // 1024×512, while 500×300 stays 500×300.
            const double shrink = std::min(1.0, plainLargestSide / std::max(across, down));
            layout.width = std::max<std::int64_t>(1, std::lround(across * shrink));
            layout.height = std::max<std::int64_t>(1, std::lround(down * shrink));
            // The sign of the extent is kept for playback, even though the pixel size uses
            // magnitudes.
            layout.windowExt = extent;
            return layout;
        }
        position += std::size_t {words} * 2;
    }
    return std::nullopt;
}

void playWmf(std::span<const std::uint8_t> file, const Layout &layout, Device &device)
{
    // The window the header names fills the output until the records set their own.
    device.setMapMode(MM_ANISOTROPIC);
    // Anisotropic mapping with these extents stretches the starting window over a viewport the
    // size of the bitmap in both directions.
    device.setWindowOrg(layout.windowOrg);
    device.setWindowExt(layout.windowExt);
    device.setViewportExt(
        QPointF(static_cast<double>(layout.width), static_cast<double>(layout.height)));
    WmfPlayer player(device);
    std::size_t position = layout.recordsStart;
    // Playback also stops when the device reports itself exhausted.
    while (file.size() - position >= 6 && !device.exhausted()) {
        ByteReader in(file.subspan(position));
        const std::uint32_t words = in.u32le();
        const std::uint16_t function = in.u16le();
        // A record of no length or one running past the file ends playback.
        if (words < 3 || words > (file.size() - position) / 2 || function == META_EOF)
            break;
        const std::size_t bytes = std::size_t {words} * 2;
        // The body excludes the six-byte record head, so families see only parameters.
        player.record(function, file.subspan(position + 6, bytes - 6));
        position += bytes;
    }
}

} // namespace codecs::metafile
