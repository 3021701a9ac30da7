// SPDX-License-Identifier: GPL-3.0-or-later
// Enhanced metafiles (EMF): 32-bit records after a header that gives the picture's frame and the
// resolution of the device it was recorded for.

#include "codecs/ByteReader.h"
#include "device.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace codecs::metafile {

namespace {

constexpr std::uint32_t emfSignature = 0x464D4520; // " EMF"
// emfLayout rejects a header record shorter than this many bytes. The accepted size also becomes
// the offset of the first record, so playback never begins inside the fixed header fields.
constexpr std::size_t minimumHeader = 88;
// Handle numbers a file may use; larger ones are ignored.
constexpr std::uint32_t maxHandles = 16384;
// Caps the rectangles taken from one RGNDATA block, so a damaged count cannot make regionRects
// loop or allocate without bound, whatever the record's size field claims.
constexpr std::uint32_t maxRegionRects = 4096;
// High bit of a handle in EMR_SELECTOBJECT. When it is set, the low bits name a stock object
// rather than a slot of the object table, and the table is not consulted.
constexpr std::uint32_t stockFlag = 0x80000000;

// Record types this player dispatches on; a record of any other type is claimed by no family and
// is passed over.
enum Record : std::uint32_t {
    EMR_HEADER = 1,
    EMR_POLYBEZIER = 2,
    EMR_POLYGON = 3,
    EMR_POLYLINE = 4,
    EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6,
    EMR_POLYPOLYLINE = 7,
    EMR_POLYPOLYGON = 8,
    EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10,
    EMR_SETVIEWPORTEXTEX = 11,
    EMR_SETVIEWPORTORGEX = 12,
    EMR_EOF = 14,
    EMR_SETPIXELV = 15,
    EMR_SETMAPMODE = 17,
    EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19,
    EMR_SETTEXTALIGN = 22,
    EMR_SETTEXTCOLOR = 24,
    EMR_SETBKCOLOR = 25,
    EMR_OFFSETCLIPRGN = 26,
    EMR_MOVETOEX = 27,
    EMR_EXCLUDECLIPRECT = 29,
    EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31,
    EMR_SCALEWINDOWEXTEX = 32,
    EMR_SAVEDC = 33,
    EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35,
    EMR_MODIFYWORLDTRANSFORM = 36,
    EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39,
    EMR_DELETEOBJECT = 40,
    EMR_ANGLEARC = 41,
    EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43,
    EMR_ROUNDRECT = 44,
    EMR_ARC = 45,
    EMR_CHORD = 46,
    EMR_PIE = 47,
    EMR_CREATEPALETTE = 49,
    EMR_LINETO = 54,
    EMR_ARCTO = 55,
    EMR_POLYDRAW = 56,
    EMR_SETARCDIRECTION = 57,
    EMR_SETMITERLIMIT = 58,
    EMR_BEGINPATH = 59,
    EMR_ENDPATH = 60,
    EMR_CLOSEFIGURE = 61,
    EMR_FILLPATH = 62,
    EMR_STROKEANDFILLPATH = 63,
    EMR_STROKEPATH = 64,
    EMR_WIDENPATH = 66,
    EMR_SELECTCLIPPATH = 67,
    EMR_ABORTPATH = 68,
    EMR_FILLRGN = 71,
    EMR_PAINTRGN = 74,
    EMR_EXTSELECTCLIPRGN = 75,
    EMR_BITBLT = 76,
    EMR_STRETCHBLT = 77,
    EMR_SETDIBITSTODEVICE = 80,
    EMR_STRETCHDIBITS = 81,
    EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83,
    EMR_EXTTEXTOUTW = 84,
    EMR_POLYBEZIER16 = 85,
    EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87,
    EMR_POLYBEZIERTO16 = 88,
    EMR_POLYLINETO16 = 89,
    EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91,
    EMR_POLYDRAW16 = 92,
    EMR_CREATEMONOBRUSH = 93,
    EMR_CREATEDIBPATTERNBRUSHPT = 94,
    EMR_EXTCREATEPEN = 95,
};

double f32(ByteReader &in)
{
    // The four bytes are read as a little-endian integer first, so the reader's byte order
    // applies, then reinterpreted as an IEEE float and widened to double.
    return std::bit_cast<float>(in.u32le());
}

QPointF pointL(ByteReader &in)
{
    // Both coordinates are held as double from the start, so later mapping and scaling of file
    // values cannot overflow int arithmetic.
    const double x = in.s32le();
    const double y = in.s32le();
    return {x, y};
}

QRectF rectL(ByteReader &in)
{
    // QRectF is built from the two corners as stored, so right and bottom are kept exactly as
    // given and the box is not made inclusive here.
    const QPointF topLeft = pointL(in);
    const QPointF bottomRight = pointL(in);
    return QRectF(topLeft, bottomRight);
}

QTransform xform(ByteReader &in)
{
    // The six floats come in the same order that QTransform's constructor takes its arguments, so
    // they pass through one for one.
    const double m11 = f32(in);
    const double m12 = f32(in);
    const double m21 = f32(in);
    const double m22 = f32(in);
    const double dx = f32(in);
    const double dy = f32(in);
    return QTransform(m11, m12, m21, m22, dx, dy);
}

// count points of 32 or 16-bit coordinates, or nothing when the record does not hold them all.
std::vector<QPointF> points(ByteReader &in, std::size_t count, bool small)
{
    std::vector<QPointF> result;
    // Checked before reserving. A count larger than the bytes left, at 4 bytes per 16-bit point or
    // 8 per 32-bit point, returns an empty list, so a forged count cannot reserve a huge vector.
    // Example: 100 bytes left hold at most 12 32-bit points.
    if (count > in.remaining() / (small ? 4 : 8))
        return result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (small) {
            const double x = in.s16le();
            const double y = in.s16le();
            result.emplace_back(x, y);
        } else {
            result.push_back(pointL(in));
        }
    }
    return result;
}

// The rectangles of a RGNDATA block; an empty list when it has none or is damaged.
std::vector<QRect> regionRects(ByteReader &in, std::size_t size)
{
    std::vector<QRect> rects;
    // A RGNDATA block needs its 32-byte header. A size below that, or larger than what the record
    // still holds, yields no rectangles, and nothing is read.
    if (size < 32 || size > in.remaining())
        return rects;
    in.skip(8); // header size and type
    const std::uint32_t count = in.u32le();
    in.skip(4 + 16); // size and bounds
    // The count must fit both the fixed cap and the 16 bytes per rectangle after the header. With
    // size 96, (96 - 32) / 16 allows 4 rectangles at most, so a larger count drops the whole
    // region.
    if (count > maxRegionRects || count > (size - 32) / 16)
        return rects;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Held far inside int range, so the rectangle's own width and height cannot overflow.
        const auto coordinate = [&in] { return std::clamp(in.s32le(), -(1 << 29), 1 << 29); };
        const int left = coordinate();
        const int top = coordinate();
        const int right = coordinate();
        const int bottom = coordinate();
        // Empty and inverted rectangles are dropped. Right and bottom are treated as exclusive
        // edges, so QRect's inclusive corner is one less: left 0, right 10 gives a rectangle 10
        // wide.
        if (right > left && bottom > top)
            rects.emplace_back(QPoint(left, top), QPoint(right - 1, bottom - 1));
    }
    return rects;
}

// Sets found only for the stock pen indexes listed; on false the caller goes on to the brush
// indexes. The default Pen, black with width 0 (one device pixel), serves both the black pen and
// DC_PEN.
Pen stockPen(std::uint32_t index, bool &found)
{
    found = true;
    Pen pen;
    switch (index) {
    case 6: // WHITE_PEN
        pen.color = Qt::white;
        break;
    case 7:  // BLACK_PEN
    case 19: // DC_PEN
        break;
    case 8: // NULL_PEN
        pen.style = 5;
        break;
    default:
        found = false;
    }
    return pen;
}

// As stockPen, for brushes. The default Brush, solid white, serves WHITE_BRUSH and DC_BRUSH.
// Indexes 1 to 4 give solid greys that darken down to black, and index 5 gives the Null kind.
Brush stockBrush(std::uint32_t index, bool &found)
{
    found = true;
    Brush brush;
    switch (index) {
    case 0:  // WHITE_BRUSH
    case 18: // DC_BRUSH
        break;
    case 1:
        brush.color = QColor(0xC0, 0xC0, 0xC0);
        break;
    case 2:
        brush.color = QColor(0x80, 0x80, 0x80);
        break;
    case 3:
        brush.color = QColor(0x40, 0x40, 0x40);
        break;
    case 4:
        brush.color = Qt::black;
        break;
    case 5:
        brush.kind = Brush::Kind::Null;
        break;
    default:
        found = false;
    }
    return brush;
}

// Plays EMF records one at a time onto a Device and keeps the file's object table. record() offers
// each record to the families in turn, while create() and select() move pens, brushes and fonts
// from the table into the device.
class EmfPlayer
{
public:
    EmfPlayer(Device &device)
        : m_device(device)
    { }

    // record spans the whole record, its type and size words included; the helpers that reread it
    // from its start rely on that.
    void record(std::uint32_t type, std::span<const std::uint8_t> record);

private:
    Device &m_device;
    // The object table, indexed by the handle a record gives. An empty optional is a slot never
    // created or already deleted. The table grows on demand and stays below maxHandles entries.
    std::vector<std::optional<Object>> m_objects;

    // The families of records; each returns false, reading nothing, for a record not its own.
    // in stands after the record's type and size.
    bool mapping(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t> record);
    bool attributes(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t> record);
    bool objects(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t> record);
    bool drawing(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t> record);
    bool paths(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t> record);
    bool clipping(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t> record);
    bool bitmaps(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t> record);
    bool texts(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t> record);

    void create(std::uint32_t index, Object object);
    const Object *object(std::uint32_t index) const;
    void select(std::uint32_t index);
    static Pen pen(ByteReader &in);
    static Pen extendedPen(ByteReader &in);
    static Brush brush(ByteReader &in);
    static Brush patternBrush(ByteReader &in, std::span<const std::uint8_t> record);
    static Font font(ByteReader &in);
    void fillRegion(std::uint32_t type, ByteReader &in);
    void text(std::span<const std::uint8_t> record, bool wide);
    void blit(std::uint32_t type, std::span<const std::uint8_t> record);
    void poly(std::uint32_t type, ByteReader &in);
};

// The bytes at offset, count long, inside the record; empty when they are not all there.
std::span<const std::uint8_t> part(
    std::span<const std::uint8_t> record, std::uint32_t offset, std::uint32_t count)
{
    // The bounds test never adds offset and count, so nothing can wrap: offset 4294967295 with
    // count 2 fails the first test. A count of 0 also yields an empty span, which callers treat as
    // missing.
    if (offset > record.size() || count > record.size() - offset)
        return {};
    return record.subspan(offset, count);
}

// A DIB split in two parts of a record: the header with its colours, and the bits.
std::optional<DibPicture> recordDib(std::span<const std::uint8_t> record, std::uint32_t usage,
    std::uint32_t offHeader, std::uint32_t header, std::uint32_t offBits, std::uint32_t bits)
{
    const auto headerBytes = part(record, offHeader, header);
    const auto bitBytes = part(record, offBits, bits);
    // The header part must be present. The bits may be absent only when their stated size is 0.
    if (headerBytes.empty() || (bits != 0 && bitBytes.empty()))
        return std::nullopt;
    // The two parts are copied into one buffer, header first, so decodeDibPicture sees one packed
    // DIB. This works wherever the record places the two parts and in whichever order.
    std::vector<std::uint8_t> packed(headerBytes.begin(), headerBytes.end());
    packed.insert(packed.end(), bitBytes.begin(), bitBytes.end());
    return decodeDibPicture(packed, usage);
}

void EmfPlayer::create(std::uint32_t index, Object object)
{
    // Index 0 stands for the metafile itself.
    if (index == 0 || index >= maxHandles)
        return;
    // Slots grow to index + 1 only as needed, which maxHandles bounds to 16384 entries. A create
    // on an occupied slot replaces the object held there.
    if (index >= m_objects.size())
        m_objects.resize(index + 1);
    m_objects[index] = std::move(object);
}

const Object *EmfPlayer::object(std::uint32_t index) const
{
    // Null for an index past the table or for an empty slot; callers then ignore the record.
    if (index >= m_objects.size() || !m_objects[index])
        return nullptr;
    return &*m_objects[index];
}

void EmfPlayer::select(std::uint32_t index)
{
    // Stock objects live outside the table. The pen indexes are tried first, then the brush
    // indexes, then the font indexes, and an index none of them knows selects nothing.
    if (index & stockFlag) {
        const std::uint32_t stock = index & ~stockFlag;
        bool found = false;
        if (const Pen pen = stockPen(stock, found); found)
            m_device.selectPen(pen);
        else if (const Brush brush = stockBrush(stock, found); found)
            m_device.selectBrush(brush);
        else if ((stock >= 10 && stock <= 14) || stock == 16 || stock == 17) {
            Font font;
            // Indexes 10, 11 and 16 get the Courier New face and a set pitch-and-family byte. The
            // other stock fonts use the default Font, whose face is empty.
            if (stock == 10 || stock == 11 || stock == 16) {
                font.face = QStringLiteral("Courier New");
                font.pitchAndFamily = 0x31;
            }
            m_device.selectFont(font);
        }
        return;
    }
    // An OtherObject, such as a palette, matches none of the kinds below and so leaves the device
    // unchanged.
    const Object *chosen = object(index);
    if (!chosen)
        return;
    if (const auto *pen = std::get_if<Pen>(chosen))
        m_device.selectPen(*pen);
    else if (const auto *brush = std::get_if<Brush>(chosen))
        m_device.selectBrush(*brush);
    else if (const auto *font = std::get_if<Font>(chosen))
        m_device.selectFont(*font);
}

// Plays EMR_EXTTEXTOUTA or EMR_EXTTEXTOUTW. It reads the fixed text fields, pulls the string and
// the optional advances from their offsets in the record, and hands both to the device in logical
// units.
void EmfPlayer::text(std::span<const std::uint8_t> record, bool wide)
{
    ByteReader in(record);
    in.skip(8 + 16 + 4 + 8); // type, size, bounds, graphics mode, scales
    const QPointF reference = pointL(in);
    const std::uint32_t count = in.u32le();
    const std::uint32_t offString = in.u32le();
    const std::uint32_t options = in.u32le();
    const QRectF rect = rectL(in);
    const std::uint32_t offDx = in.u32le();
    // Glyph indexes name glyphs of a font we do not have.
    if (in.failed() || (options & 0x0010))
        return;
    // One byte per character in the ANSI form, two in the UTF-16 form.
    const std::uint32_t unit = wide ? 2 : 1;
    // Guards the product count * unit against 32-bit overflow. A count above the record size
    // cannot fit anyway, and below it the product stays under twice the record size.
    if (count > record.size() / unit)
        return;
    const auto bytes = part(record, offString, count * unit);
    // part() returns an empty span when the bytes are missing, so a nonzero count with a bad
    // offset stops here. A count of 0 passes, with an empty string.
    if (bytes.size() != count * unit)
        return;
    QString string;
    if (wide) {
        string.reserve(static_cast<qsizetype>(count));
        // Each UTF-16 unit is assembled by hand, low byte first. A surrogate pair stays two units,
        // which fits the one-advance-per-unit rule of TextOptions.
        for (std::size_t i = 0; i < count; ++i)
            string.append(QChar(static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8)));
    } else {
        string = ansiText(bytes);
    }
    TextOptions text;
    text.opaque = options & 0x0002;
    text.clipped = options & 0x0004;
    if (!(options & 0x0100)) // ETO_NO_RECT
        text.rect = rect;
    // With ETO_PDY each advance is an x, y pair; only the x part is used.
    const std::uint32_t step = options & 0x2000 ? 2 : 1;
    // Computed in size_t so count * 4 * 2 cannot overflow. The test against the record size keeps
    // it within 32 bits before part() takes it. Example: 10 characters with ETO_PDY need 80 bytes.
    const std::size_t dxBytes = std::size_t {count} * 4 * step;
    const auto dx = dxBytes <= record.size()
        ? part(record, offDx, static_cast<std::uint32_t>(dxBytes))
        : std::span<const std::uint8_t>();
    // Advances are used only when every one is present. Otherwise the list stays empty and the
    // device spaces the glyphs by the font's own widths.
    if (offDx != 0 && count != 0 && dx.size() == dxBytes) {
        ByteReader advances(dx);
        for (std::uint32_t i = 0; i < count; ++i) {
            text.advances.push_back(advances.s32le());
            // With ETO_PDY this skips the y half of each pair; with step 1 it skips nothing.
            advances.skip(4 * (step - 1));
        }
    }
    m_device.text(reference, string, text);
}

// Plays the four bitmap records from their start. StretchDIBits and SetDIBitsToDevice share one
// layout up to usage. BitBlt and StretchBlt put the destination first and carry a source
// transform, which is skipped.
void EmfPlayer::blit(std::uint32_t type, std::span<const std::uint8_t> record)
{
    ByteReader in(record);
    in.skip(8 + 16); // type, size, bounds
    if (type == EMR_STRETCHDIBITS || type == EMR_SETDIBITSTODEVICE) {
        const double x = in.s32le();
        const double y = in.s32le();
        const double sourceX = in.s32le();
        const double sourceY = in.s32le();
        const double sourceWidth = in.s32le();
        const double sourceHeight = in.s32le();
        const std::uint32_t offBmi = in.u32le();
        const std::uint32_t bmiSize = in.u32le();
        const std::uint32_t offBits = in.u32le();
        const std::uint32_t bitsSize = in.u32le();
        const std::uint32_t usage = in.u32le();
        // SetDIBitsToDevice stores no raster operation and no destination size, so imageUnscaled
        // draws the source at its own size in reference device pixels.
        if (type == EMR_SETDIBITSTODEVICE) {
            if (in.failed())
                return;
            if (const auto picture = recordDib(record, usage, offBmi, bmiSize, offBits, bitsSize))
                m_device.imageUnscaled(QPointF(x, y), imageOf(*picture),
                    sourceRect(*picture, sourceX, sourceY, sourceWidth, sourceHeight));
            return;
        }
        const std::uint32_t rop = in.u32le();
        const double width = in.s32le();
        const double height = in.s32le();
        if (in.failed())
            return;
        const QRectF destination(x, y, width, height);
        // With no bitmap info there is no source, so the raster operation acts on the destination
        // alone through patBlt.
        if (bmiSize == 0) {
            m_device.patBlt(destination, rop);
            return;
        }
        if (const auto picture = recordDib(record, usage, offBmi, bmiSize, offBits, bitsSize))
            m_device.image(destination, imageOf(*picture),
                sourceRect(*picture, sourceX, sourceY, sourceWidth, sourceHeight), rop);
        return;
    }
    // BitBlt and StretchBlt.
    const double x = in.s32le();
    const double y = in.s32le();
    const double width = in.s32le();
    const double height = in.s32le();
    const std::uint32_t rop = in.u32le();
    const double sourceX = in.s32le();
    const double sourceY = in.s32le();
    in.skip(24 + 4); // the source's transform and background colour
    const std::uint32_t usage = in.u32le();
    const std::uint32_t offBmi = in.u32le();
    const std::uint32_t bmiSize = in.u32le();
    const std::uint32_t offBits = in.u32le();
    const std::uint32_t bitsSize = in.u32le();
    // BitBlt copies one to one, so the source size defaults to the destination size; only
    // StretchBlt stores a separate source size after the bitmap fields.
    double sourceWidth = width;
    double sourceHeight = height;
    if (type == EMR_STRETCHBLT) {
        sourceWidth = in.s32le();
        sourceHeight = in.s32le();
    }
    const QRectF destination(x, y, width, height);
    // A truncated record is dropped only when it names a bitmap. One without a bitmap still goes
    // to patBlt with the fields that were read.
    if (in.failed() && bmiSize != 0)
        return;
    if (bmiSize == 0) {
        m_device.patBlt(destination, rop);
        return;
    }
    if (const auto picture = recordDib(record, usage, offBmi, bmiSize, offBits, bitsSize))
        m_device.image(destination, imageOf(*picture),
            sourceRect(*picture, sourceX, sourceY, sourceWidth, sourceHeight), rop);
}

void EmfPlayer::poly(std::uint32_t type, ByteReader &in)
{
    // Only the 16-bit forms reach this function with a type at or above EMR_POLYBEZIER16, so this
    // test picks the point size.
    const bool small = type >= EMR_POLYBEZIER16;
    in.skip(16); // bounds
    if (type == EMR_POLYPOLYLINE || type == EMR_POLYPOLYGON || type == EMR_POLYPOLYLINE16
        || type == EMR_POLYPOLYGON16) {
        const std::uint32_t polygons = in.u32le();
        const std::uint32_t total = in.u32le();
        // Each polygon count takes 4 bytes, so more polygons than the bytes left can hold is
        // rejected before the counts vector is filled.
        if (in.failed() || polygons > in.remaining() / 4)
            return;
        std::vector<std::size_t> counts;
        // The counts are summed in 64 bits so many large counts cannot wrap. The sum must equal
        // the stated total and fit the bytes left, so every points() call below finds all of its
        // data. A count of 0 adds an empty polygon.
        std::uint64_t sum = 0;
        for (std::uint32_t i = 0; i < polygons; ++i) {
            counts.push_back(in.u32le());
            sum += counts.back();
        }
        if (sum != total || sum > in.remaining() / (small ? 4 : 8))
            return;
        std::vector<std::vector<QPointF>> list;
        for (std::size_t count : counts)
            list.push_back(points(in, count, small));
        if (type == EMR_POLYPOLYGON || type == EMR_POLYPOLYGON16)
            m_device.polyPolygon(list);
        else
            m_device.polyPolyline(list);
        return;
    }
    const std::uint32_t count = in.u32le();
    const auto list = points(in, count, small);
    // A short read gives fewer points than count, and the record is dropped.
    if (list.size() != count)
        return;
    switch (type) {
    case EMR_POLYBEZIER:
    case EMR_POLYBEZIER16:
        m_device.polyBezier(list);
        break;
    case EMR_POLYGON:
    case EMR_POLYGON16:
        m_device.polygon(list);
        break;
    case EMR_POLYLINE:
    case EMR_POLYLINE16:
        m_device.polyline(list);
        break;
    case EMR_POLYBEZIERTO:
    case EMR_POLYBEZIERTO16:
        m_device.polyBezierTo(list);
        break;
    case EMR_POLYLINETO:
    case EMR_POLYLINETO16:
        m_device.polylineTo(list);
        break;
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16:
        // PolyDraw stores one type byte per point after the points. The record is played only when
        // all count bytes are there.
        if (in.remaining() >= count)
            m_device.polyDraw(list, in.bytes(count));
        break;
    default:
        break;
    }
}

void EmfPlayer::record(std::uint32_t type, std::span<const std::uint8_t> record)
{
    ByteReader in(record);
    // in now stands after type and size and is shared. A family that declines reads nothing, so
    // the next family sees the same position.
    in.skip(8); // type and size
    // Each family plays the records it knows and declines the rest without reading.
    using Family = bool (EmfPlayer::*)(std::uint32_t, ByteReader &, std::span<const std::uint8_t>);
    // Each type is claimed by exactly one family, so this order decides nothing beyond how soon
    // the search stops.
    static constexpr Family families[]
        = {&EmfPlayer::mapping, &EmfPlayer::attributes, &EmfPlayer::objects, &EmfPlayer::drawing,
            &EmfPlayer::paths, &EmfPlayer::clipping, &EmfPlayer::bitmaps, &EmfPlayer::texts};
    for (const Family family : families) {
        if ((this->*family)(type, in, record))
            return;
    }
    // Records that do not draw, or that this player does not know, are passed over.
}

bool EmfPlayer::mapping(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t>)
{
    switch (type) {
    case EMR_SETMAPMODE:
        // Only the low 16 bits are passed as the mode.
        m_device.setMapMode(static_cast<int>(in.u32le() & 0xFFFF));
        return true;
    case EMR_SETWINDOWEXTEX:
        m_device.setWindowExt(pointL(in));
        return true;
    case EMR_SETWINDOWORGEX:
        m_device.setWindowOrg(pointL(in));
        return true;
    case EMR_SETVIEWPORTEXTEX:
        m_device.setViewportExt(pointL(in));
        return true;
    case EMR_SETVIEWPORTORGEX:
        m_device.setViewportOrg(pointL(in));
        return true;
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
        const double xNum = in.s32le();
        const double xDenom = in.s32le();
        const double yNum = in.s32le();
        const double yDenom = in.s32le();
        // Both scale records share one layout of four integers, numerator then denominator, x
        // before y. They differ only in which extent they scale.
        if (type == EMR_SCALEWINDOWEXTEX)
            m_device.scaleWindowExt(xNum, xDenom, yNum, yDenom);
        else
            m_device.scaleViewportExt(xNum, xDenom, yNum, yDenom);
        return true;
    }
    case EMR_SETWORLDTRANSFORM: {
        const QTransform transform = xform(in);
        // A truncated transform is not applied, but the record still counts as handled, so no
        // other family sees it.
        if (!in.failed())
            m_device.setWorldTransform(transform);
        return true;
    }
    case EMR_MODIFYWORLDTRANSFORM: {
        const QTransform transform = xform(in);
        // The mode follows the six floats, and only its low byte is kept.
        const auto mode = static_cast<int>(in.u32le() & 0xFF);
        if (!in.failed())
            m_device.modifyWorldTransform(transform, mode);
        return true;
    }
    case EMR_SAVEDC:
        m_device.saveDC();
        return true;
    case EMR_RESTOREDC:
        // Read as signed, so a negative level reaches restoreDC unchanged.
        m_device.restoreDC(in.s32le());
        return true;
    default:
        return false;
    }
}

bool EmfPlayer::attributes(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t>)
{
    switch (type) {
    case EMR_SETBKMODE:
        m_device.setBkMode(static_cast<int>(in.u32le() & 0xFFFF));
        return true;
    case EMR_SETPOLYFILLMODE:
        m_device.setPolyFillMode(static_cast<int>(in.u32le() & 0xFFFF));
        return true;
    case EMR_SETTEXTALIGN:
        m_device.setTextAlign(in.u32le());
        return true;
    case EMR_SETTEXTCOLOR:
        m_device.setTextColor(colorRef(in.u32le()));
        return true;
    case EMR_SETBKCOLOR:
        m_device.setBkColor(colorRef(in.u32le()));
        return true;
    case EMR_SETARCDIRECTION:
        m_device.setArcDirection(static_cast<int>(in.u32le() & 0xFFFF));
        return true;
    case EMR_SETMITERLIMIT:
        m_device.setMiterLimit(in.u32le());
        return true;
    default:
        return false;
    }
}

bool EmfPlayer::objects(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t> record)
{
    switch (type) {
    case EMR_CREATEPEN:
    case EMR_EXTCREATEPEN: {
        // Both pen records put the handle first; pen() and extendedPen() read from just after it.
        const std::uint32_t index = in.u32le();
        create(index, type == EMR_CREATEPEN ? pen(in) : extendedPen(in));
        return true;
    }
    case EMR_CREATEBRUSHINDIRECT: {
        const std::uint32_t index = in.u32le();
        create(index, brush(in));
        return true;
    }
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: {
        const std::uint32_t index = in.u32le();
        create(index, patternBrush(in, record));
        return true;
    }
    case EMR_EXTCREATEFONTINDIRECTW: {
        const std::uint32_t index = in.u32le();
        create(index, font(in));
        return true;
    }
    case EMR_CREATEPALETTE:
        // A palette takes a slot so that later selects and deletes of its handle find an object,
        // yet it draws nothing.
        create(in.u32le(), OtherObject {});
        return true;
    case EMR_SELECTOBJECT:
        select(in.u32le());
        return true;
    case EMR_DELETEOBJECT: {
        const std::uint32_t index = in.u32le();
        // Deleting only empties the slot. selectPen, selectBrush and selectFont store copies in
        // the device, so deleting a selected object leaves the drawing attributes as they were.
        if (index < m_objects.size())
            m_objects[index].reset();
        return true;
    }
    default:
        return false;
    }
}

Pen EmfPlayer::pen(ByteReader &in)
{
    Pen pen;
    pen.style = in.u32le();
    // The width is the x of a stored point, made positive. The 4 bytes skipped next are that
    // point's y.
    pen.width = std::abs(double(in.s32le()));
    in.skip(4);
    pen.color = colorRef(in.u32le());
    return pen;
}

Pen EmfPlayer::extendedPen(ByteReader &in)
{
    in.skip(16); // a pattern bitmap, drawn as a solid pen
    Pen pen;
    pen.style = in.u32le();
    // An unsigned width, kept only for a geometric pen; the cosmetic test below resets it to 0.
    pen.width = in.u32le();
    const std::uint32_t brushStyle = in.u32le();
    pen.color = colorRef(in.u32le());
    in.skip(4); // hatch
    const std::uint32_t entries = in.u32le();
    if ((pen.style & 0xF0000) == 0) // cosmetic: one pixel
        pen.width = 0;
    if (brushStyle == 1)
        pen.style = (pen.style & ~0xFu) | 5;
    // Dash entries are read only for style 7, at most 16 of them and only when every entry is
    // present; otherwise dashes stays empty.
    if ((pen.style & 0xF) == 7 && entries <= 16 && entries * 4 <= in.remaining()) {
        for (std::uint32_t i = 0; i < entries; ++i)
            pen.dashes.push_back(in.u32le());
    }
    return pen;
}

Brush EmfPlayer::brush(ByteReader &in)
{
    const std::uint32_t style = in.u32le();
    Brush brush;
    brush.color = colorRef(in.u32le());
    brush.hatch = static_cast<int>(in.u32le() & 0xFF);
    // Style 1 gives the Null kind and 2 the Hatched kind. Every other style, patterns included,
    // falls back to Solid with the given colour.
    brush.kind = style == 1 ? Brush::Kind::Null
        : style == 2        ? Brush::Kind::Hatched
                            : Brush::Kind::Solid;
    return brush;
}

// Mono and DIB pattern brushes share one layout after the handle. A bitmap that fails to decode
// still yields a Pattern brush, with a null image.
Brush EmfPlayer::patternBrush(ByteReader &in, std::span<const std::uint8_t> record)
{
    const std::uint32_t usage = in.u32le();
    const std::uint32_t offBmi = in.u32le();
    const std::uint32_t bmiSize = in.u32le();
    const std::uint32_t offBits = in.u32le();
    const std::uint32_t bitsSize = in.u32le();
    Brush brush;
    brush.kind = Brush::Kind::Pattern;
    brush.color = Qt::black;
    if (const auto picture = recordDib(record, usage, offBmi, bmiSize, offBits, bitsSize))
        brush.pattern = imageOf(*picture).copy();
    return brush;
}

Font EmfPlayer::font(ByteReader &in)
{
    Font font;
    font.height = in.s32le();
    font.width = in.s32le();
    font.escapement = in.s32le();
    in.skip(4); // orientation
    font.weight = in.s32le();
    font.italic = in.u8() != 0;
    font.underline = in.u8() != 0;
    font.strikeOut = in.u8() != 0;
    font.charSet = in.u8();
    in.skip(3);
    font.pitchAndFamily = in.u8();
    // The face name is up to 32 UTF-16 units and ends at the first zero unit or at the end of the
    // record.
    for (int i = 0; i < 32 && in.remaining() >= 2; ++i) {
        const std::uint16_t unit = in.u16le();
        if (unit == 0)
            break;
        font.face.append(QChar(static_cast<char16_t>(unit)));
    }
    return font;
}

bool EmfPlayer::drawing(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t>)
{
    switch (type) {
    case EMR_POLYBEZIER:
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO:
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYGON:
    case EMR_POLYDRAW:
    case EMR_POLYBEZIER16:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16:
    case EMR_POLYPOLYLINE16:
    case EMR_POLYPOLYGON16:
    case EMR_POLYDRAW16:
        poly(type, in);
        return true;
    case EMR_MOVETOEX:
        m_device.moveTo(pointL(in));
        return true;
    case EMR_LINETO:
        m_device.lineTo(pointL(in));
        return true;
    case EMR_SETPIXELV: {
        const QPointF at = pointL(in);
        m_device.setPixel(at, colorRef(in.u32le()));
        return true;
    }
    case EMR_RECTANGLE:
        m_device.rectangle(rectL(in));
        return true;
    case EMR_ELLIPSE:
        m_device.ellipse(rectL(in));
        return true;
    case EMR_ROUNDRECT: {
        const QRectF bounds = rectL(in);
        const QPointF corner = pointL(in);
        // The corner's width and height are stored as a point and passed on as a size.
        m_device.roundRect(bounds, QSizeF(corner.x(), corner.y()));
        return true;
    }
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
    case EMR_ARCTO: {
        const QRectF bounds = rectL(in);
        const QPointF start = pointL(in);
        const QPointF end = pointL(in);
        // The four arc records share one layout and differ only in the kind passed to arc().
        const ArcKind kind = type == EMR_ARC ? ArcKind::Arc
            : type == EMR_CHORD              ? ArcKind::Chord
            : type == EMR_PIE                ? ArcKind::Pie
                                             : ArcKind::ArcTo;
        m_device.arc(bounds, start, end, kind);
        return true;
    }
    case EMR_ANGLEARC: {
        const QPointF centre = pointL(in);
        // The unsigned radius is capped at 2^24, so a huge stored value cannot reach the device as
        // an enormous arc.
        const double radius = std::min<double>(in.u32le(), 1 << 24);
        const double start = f32(in);
        const double sweep = f32(in);
        m_device.angleArc(centre, radius, start, sweep);
        return true;
    }
    default:
        return false;
    }
}

bool EmfPlayer::paths(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t>)
{
    switch (type) {
    case EMR_BEGINPATH:
        m_device.beginPath();
        return true;
    case EMR_ENDPATH:
        m_device.endPath();
        return true;
    case EMR_CLOSEFIGURE:
        m_device.closeFigure();
        return true;
    case EMR_FILLPATH:
        m_device.fillPath();
        return true;
    case EMR_STROKEPATH:
        m_device.strokePath();
        return true;
    case EMR_STROKEANDFILLPATH:
        m_device.strokeAndFillPath();
        return true;
    case EMR_WIDENPATH:
        m_device.widenPath();
        return true;
    case EMR_ABORTPATH:
        m_device.abortPath();
        return true;
    case EMR_SELECTCLIPPATH:
        // Only the low byte of the stored mode is kept as the RGN_* value.
        m_device.selectClipPath(static_cast<int>(in.u32le() & 0xFF));
        return true;
    default:
        return false;
    }
}

bool EmfPlayer::clipping(std::uint32_t type, ByteReader &in, std::span<const std::uint8_t>)
{
    switch (type) {
    case EMR_INTERSECTCLIPRECT:
        m_device.intersectClipRect(rectL(in));
        return true;
    case EMR_EXCLUDECLIPRECT:
        m_device.excludeClipRect(rectL(in));
        return true;
    case EMR_OFFSETCLIPRGN:
        m_device.offsetClip(pointL(in));
        return true;
    case EMR_EXTSELECTCLIPRGN: {
        // size is the byte count of the RGNDATA block that follows, and mode is an RGN_* value.
        const std::uint32_t size = in.u32le();
        const auto mode = static_cast<int>(in.u32le() & 0xFF);
        if (in.failed())
            return true;
        // regionRects returns nothing both for an empty block and for a damaged one. Only size 0
        // is taken as the null region below, so a damaged block changes nothing.
        const auto rects = regionRects(in, size);
        // A region with no rectangles is the null region: with RGN_COPY it removes the clip.
        if (size == 0 || !rects.empty())
            m_device.selectClipRects(rects, mode);
        return true;
    }
    case EMR_FILLRGN:
    case EMR_PAINTRGN:
        fillRegion(type, in);
        return true;
    default:
        return false;
    }
}

// EMR_FILLRGN carries a brush handle after the region size. EMR_PAINTRGN carries none and passes
// nullptr, so the selected brush is used. A FILLRGN whose handle is empty, or is not a brush,
// draws nothing.
void EmfPlayer::fillRegion(std::uint32_t type, ByteReader &in)
{
    // The record's bounds are skipped.
    in.skip(16);
    const std::uint32_t size = in.u32le();
    const std::uint32_t brushIndex = type == EMR_FILLRGN ? in.u32le() : 0;
    const auto rects = regionRects(in, size);
    QRegion region;
    for (const QRect &rect : rects)
        region += rect;
    if (type == EMR_PAINTRGN) {
        m_device.fillRegion(region, nullptr);
    } else if (const Object *chosen = object(brushIndex)) {
        if (const auto *brush = std::get_if<Brush>(chosen))
            m_device.fillRegion(region, brush);
    }
}

// blit() rereads the record from its start, so the shared reader goes unused here.
bool EmfPlayer::bitmaps(std::uint32_t type, ByteReader &, std::span<const std::uint8_t> record)
{
    switch (type) {
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_SETDIBITSTODEVICE:
    case EMR_STRETCHDIBITS:
        blit(type, record);
        return true;
    default:
        return false;
    }
}

// text() rereads the record from its start, so the shared reader goes unused here.
bool EmfPlayer::texts(std::uint32_t type, ByteReader &, std::span<const std::uint8_t> record)
{
    if (type != EMR_EXTTEXTOUTA && type != EMR_EXTTEXTOUTW)
        return false;
    text(record, type == EMR_EXTTEXTOUTW);
    return true;
}

} // namespace

// Reads the header record. The frame sets the output size at 96 dpi, or the bounds do when there
// is no frame, and deviceToOutput maps that rectangle, in reference device pixels, onto the whole
// output.
std::optional<Layout> emfLayout(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    const std::uint32_t type = in.u32le();
    const std::uint32_t size = in.u32le();
    const std::int64_t boundsLeft = in.s32le();
    const std::int64_t boundsTop = in.s32le();
    const std::int64_t boundsRight = in.s32le();
    const std::int64_t boundsBottom = in.s32le();
    const std::int64_t frameLeft = in.s32le();
    const std::int64_t frameTop = in.s32le();
    const std::int64_t frameRight = in.s32le();
    const std::int64_t frameBottom = in.s32le();
    const std::uint32_t signature = in.u32le();
    in.skip(4); // version
    const std::uint32_t wholeSize = in.u32le();
    in.skip(4 + 2 + 2 + 4 + 4 + 4); // records to palette entries
    const double deviceWidth = in.s32le();
    const double deviceHeight = in.s32le();
    const double millimetresWide = in.s32le();
    const double millimetresHigh = in.s32le();
    // The header's own size must cover the fixed fields and fit within the file, since playback
    // starts reading records at that offset.
    if (in.failed() || type != EMR_HEADER || signature != emfSignature || size < minimumHeader
        || size > file.size())
        return std::nullopt;

    Layout layout;
    layout.recordsStart = size;
    layout.wholeSize = wholeSize;
    DeviceSetup &setup = layout.setup;
    // The reference device's resolution; a header without one is taken as a 96 dpi screen.
    if (deviceWidth > 0 && deviceHeight > 0 && millimetresWide > 0 && millimetresHigh > 0) {
        // Clamped so a forged resolution cannot make the scale zero or enormous. Example: 1920
        // pixels over 508 mm gives about 3.78 pixels per millimetre, the 96 dpi default.
        setup.pixelsPerMmX = std::clamp(deviceWidth / millimetresWide, 0.01, 1000.0);
        setup.pixelsPerMmY = std::clamp(deviceHeight / millimetresHigh, 0.01, 1000.0);
    }
    QRectF frame; // in reference device pixels
    if (frameRight > frameLeft && frameBottom > frameTop) {
        // The frame is in hundredths of a millimetre; the picture is drawn at 96 dpi.
        const auto pixels = [](std::int64_t hundredths) {
            // Rounds to the nearest pixel, at least 1, in 64 bits. A frame 21000 hundredths wide
            // (210 mm) gives (21000 * 96 + 1270) / 2540 = 794 pixels.
            return std::max<std::int64_t>(1, (hundredths * 96 + 1270) / 2540);
        };
        layout.width = pixels(frameRight - frameLeft);
        layout.height = pixels(frameBottom - frameTop);
        // The frame's corners are converted to reference device pixels at the header's resolution,
        // so the frame lines up with the coordinates the records draw in.
        const auto across = [&](std::int64_t hundredths) {
            return static_cast<double>(hundredths) * setup.pixelsPerMmX / 100;
        };
        const auto down = [&](std::int64_t hundredths) {
            return static_cast<double>(hundredths) * setup.pixelsPerMmY / 100;
        };
        frame = QRectF(QPointF(across(frameLeft), down(frameTop)),
            QPointF(across(frameRight), down(frameBottom)));
    } else {
        // No frame: the bounds, inclusive, in reference device pixels.
        layout.width = boundsRight - boundsLeft + 1;
        layout.height = boundsBottom - boundsTop + 1;
        if (layout.width <= 0 || layout.height <= 0)
            return std::nullopt;
        frame = QRectF(static_cast<double>(boundsLeft), static_cast<double>(boundsTop),
            static_cast<double>(layout.width), static_cast<double>(layout.height));
    }
    // Moves the frame's top-left corner to the origin, then scales the frame to the output size.
    // Example: a frame 1000 reference pixels wide drawn 500 pixels wide scales by 0.5.
    setup.deviceToOutput = QTransform::fromTranslate(-frame.left(), -frame.top())
        * QTransform::fromScale(static_cast<double>(layout.width) / frame.width(),
            static_cast<double>(layout.height) / frame.height());
    return layout;
}

// Walks the records from the end of the header. It stops at EMR_EOF, at a bad size, when fewer
// than 8 bytes are left, or when the device's budget is spent.
void playEmf(std::span<const std::uint8_t> file, const Layout &layout, Device &device)
{
    EmfPlayer player(device);
    std::size_t position = layout.recordsStart;
    // position never passes file.size(). It starts at the header size, which was checked against
    // the file, and grows only by sizes checked to fit, so this subtraction cannot wrap.
    while (file.size() - position >= 8 && !device.exhausted()) {
        ByteReader in(file.subspan(position));
        const std::uint32_t type = in.u32le();
        const std::uint32_t size = in.u32le();
        // A record of no length or one running past the file ends playback.
        if (size < 8 || size > file.size() - position || type == EMR_EOF)
            break;
        player.record(type, file.subspan(position, size));
        // Every accepted size is at least 8, so each pass advances and the loop always ends.
        position += size;
    }
}

} // namespace codecs::metafile
