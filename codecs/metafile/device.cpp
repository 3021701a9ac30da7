// SPDX-License-Identifier: GPL-3.0-or-later
#include "device.h"

#include "codecs/ByteReader.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace codecs::metafile {

namespace {

// QPainter's rasteriser works in fixed point; far beyond the image nothing is visible anyway, so
// coordinates are held well inside its range.
constexpr double coordinateLimit = 1 << 20;
// saveDC stops pushing at this depth, so a file that keeps saving without restoring cannot grow
// the stack without bound; further saves are ignored.
constexpr std::size_t maxSavedStates = 256;
// drawShape strokes a patterned line solid when it would need more dashes than this.
constexpr double maxDashes = 10000;

// Non-finite values become 0 instead of being clamped, because std::clamp hands a NaN back
// unchanged.
double clampCoordinate(double value)
{
    if (!std::isfinite(value))
        return 0;
    return std::clamp(value, -coordinateLimit, coordinateLimit);
}

QPointF clampPoint(QPointF point)
{
    return {clampCoordinate(point.x()), clampCoordinate(point.y())};
}

// A world transform a file may set: finite and not so large that mapping overflows into nonsense.
bool transformUsable(const QTransform &transform)
{
    // Every one of the six entries, translation included, must pass, so a single NaN or a scale of
    // 1e8 makes the whole transform unusable.
    const std::array<double, 6> values = {transform.m11(), transform.m12(), transform.m21(),
        transform.m22(), transform.dx(), transform.dy()};
    return std::all_of(values.begin(), values.end(),
        [](double v) { return std::isfinite(v) && std::abs(v) < 1e7; });
}

// The part of a polygon inside the rectangle (Sutherland-Hodgman). A region is built scan line by
// scan line over the polygon's whole height, so far-reaching polygons are cut to the image first.
QPolygonF clipPolygon(const QPolygonF &polygon, const QRectF &bounds)
{
    // The polygon is clipped against each edge of the rectangle in turn, each pass feeding the
    // next; once a pass leaves nothing, the later passes return at once.
    QPolygonF result = polygon;
    const auto clipEdge = [&](auto inside, auto cross) {
        if (result.isEmpty())
            return;
        QPolygonF out;
        // Starting with the last point as the previous one makes the closing edge, from the last
        // point back to the first, part of the walk.
        QPointF previous = result.last();
        for (const QPointF &point : result) {
            // For each edge from previous to point: entering adds the crossing and then the point,
            // staying inside adds the point, leaving adds only the crossing, and staying outside
            // adds nothing.
            if (inside(point)) {
                if (!inside(previous))
                    out << cross(previous, point);
                out << point;
            } else if (inside(previous)) {
                out << cross(previous, point);
            }
            previous = point;
        }
        result = out;
    };
    // The crossing functions are called only for edges with one end on each side of the line, so
    // the divisor is never zero; for example, the edge (-10,0) to (10,20) meets x = 0 at (0,10).
    const auto atX = [](double x) {
        return [x](QPointF a, QPointF b) {
            return QPointF(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
        };
    };
    const auto atY = [](double y) {
        return [y](QPointF a, QPointF b) {
            return QPointF(a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()), y);
        };
    };
    clipEdge([&](QPointF p) { return p.x() >= bounds.left(); }, atX(bounds.left()));
    clipEdge([&](QPointF p) { return p.x() <= bounds.right(); }, atX(bounds.right()));
    clipEdge([&](QPointF p) { return p.y() >= bounds.top(); }, atY(bounds.top()));
    clipEdge([&](QPointF p) { return p.y() <= bounds.bottom(); }, atY(bounds.bottom()));
    return result;
}

// The fill polygons of a path as a pixel region within the bounds.
QRegion regionOfPath(const QPainterPath &path, const QRectF &bounds)
{
    const Qt::FillRule rule = path.fillRule();
    // Separating the figures takes time that grows with the square of their number; a long path
    // is taken as one polygon instead, which differs only where its figures overlap.
    if (path.elementCount() > 2000)
        return QRegion(clipPolygon(path.toFillPolygon(), bounds).toPolygon(), rule);
    // toPolygon rounds the clipped points to whole pixels before each region is built.
    QRegion region;
    for (const QPolygonF &polygon : path.toFillPolygons()) {
        const QRegion part(clipPolygon(polygon, bounds).toPolygon(), rule);
        // Odd-even paths combine their figures by xor so that overlaps cancel, while winding paths
        // take their union.
        region = rule == Qt::OddEvenFill ? region.xored(part) : region.united(part);
    }
    return region;
}

double pathLength(const QPainterPath &path)
{
    // The distances between consecutive elements are summed, skipping the jump into each MoveTo.
    // For a curve the control points count as corners, and that length is never shorter than the
    // curve. The result is used only for cost estimates.
    double length = 0;
    for (int i = 1; i < path.elementCount(); ++i) {
        const QPainterPath::Element &from = path.elementAt(i - 1);
        const QPainterPath::Element &to = path.elementAt(i);
        if (to.type != QPainterPath::MoveToElement)
            length += std::hypot(to.x - from.x, to.y - from.y);
    }
    return length;
}

} // namespace

QString ansiText(std::span<const std::uint8_t> bytes)
{
    // Windows-1252 in 0x80-0x9F; 0 marks the codes it leaves undefined.
    static constexpr std::array<char16_t, 32> high
        = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
            0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    // Each byte becomes one UTF-16 unit. Bytes outside 0x80-0x9F, and the undefined ones inside
    // that range, keep their own value as the code point, which gives Latin-1 for 0xA0-0xFF.
    for (std::uint8_t byte : bytes) {
        char16_t unit = byte;
        if (byte >= 0x80 && byte < 0xA0 && high[byte - 0x80u] != 0)
            unit = high[byte - 0x80u];
        text.append(QChar(unit));
    }
    return text;
}

// For example, a 1000 × 1000 image gets 64,000,000 + 16,777,216 = 80,777,216 units of budget.
Device::Device(QPainter &painter, const DeviceSetup &setup)
    : m_painter(painter)
    , m_setup(setup)
{
    // Allows a few dozen times the image's area of painting, plus a floor for small images.
    m_budget = 64.0 * setup.width * setup.height + double(1 << 24);
    // With antialiasing off, shapes cover whole pixels and do not blend partly covered edge
    // pixels.
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    // This builds m_toDevice from the default state, so the device can map coordinates before the
    // file sets any mapping.
    updateTransform();
}

bool Device::charge(double cost)
{
    // Once the budget goes negative the device stays exhausted: every later charge fails, even one
    // of zero, so the rest of the file draws nothing.
    m_budget -= cost;
    if (m_budget < 0)
        m_exhausted = true;
    return !m_exhausted;
}

void Device::updateTransform()
{
    const State &s = m_state;
    double scaleX = 1;
    double scaleY = 1;
    const double mmX = m_setup.pixelsPerMmX;
    const double mmY = m_setup.pixelsPerMmY;
    // Fixed modes turn logical units into millimetres and then into pixels, with y negated so that
    // y grows upwards. For example, one MM_LOENGLISH unit is 0.01 inch, which is 0.254 mm. Other
    // modes, MM_TEXT among them, keep a scale of 1.
    switch (s.mapMode) {
    case MM_LOMETRIC:
        scaleX = mmX / 10, scaleY = -mmY / 10;
        break;
    case MM_HIMETRIC:
        scaleX = mmX / 100, scaleY = -mmY / 100;
        break;
    case MM_LOENGLISH:
        scaleX = mmX * 0.254, scaleY = -mmY * 0.254;
        break;
    case MM_HIENGLISH:
        scaleX = mmX * 0.0254, scaleY = -mmY * 0.0254;
        break;
    case MM_TWIPS:
        scaleX = mmX * 25.4 / 1440, scaleY = -mmY * 25.4 / 1440;
        break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
        // setWindowExt and setViewportExt refuse zero components, so no extent set through them
        // makes these divisions zero. For example, viewport (200,-100) over window (100,100) gives
        // 2 and -1, and isotropic mode makes that 1 and -1.
        scaleX = s.viewportExt.x() / s.windowExt.x();
        scaleY = s.viewportExt.y() / s.windowExt.y();
        if (s.mapMode == MM_ISOTROPIC) {
            // One unit is as long across as down: the smaller scale wins, each keeping its sign.
            const double common = std::min(std::abs(scaleX), std::abs(scaleY));
            scaleX = std::copysign(common, scaleX);
            scaleY = std::copysign(common, scaleY);
        }
        break;
    default:
        break;
    }
    // The window origin lands on the viewport origin. For example, window origin 100, viewport
    // origin 0 and scale 2 give dx = -200, so logical x 100 maps to 0. The world transform is
    // applied first, then the page, then the output frame.
    const QTransform page(scaleX, 0, 0, scaleY, s.viewportOrg.x() - s.windowOrg.x() * scaleX,
        s.viewportOrg.y() - s.windowOrg.y() * scaleY);
    m_toDevice = s.world * page * m_setup.deviceToOutput;
}

QPointF Device::map(QPointF logical) const
{
    // Every mapped point goes through clampCoordinate, so later drawing never sees a NaN or a
    // coordinate beyond the rasteriser's range.
    return clampPoint(m_toDevice.map(logical));
}

QPainterPath Device::mapPath(const QPainterPath &logical) const
{
    QPainterPath device = m_toDevice.map(logical);
    for (int i = 0; i < device.elementCount(); ++i) {
        const QPainterPath::Element &element = device.elementAt(i);
        device.setElementPositionAt(i, clampCoordinate(element.x), clampCoordinate(element.y));
    }
    return device;
}

// The pixels whose centres lie in the logical box, kept within the image.
QRegion Device::mapRegion(QRectF box) const
{
    // The image rectangle carries one pixel of margin on each side.
    const QRect image(-1, -1, m_setup.width + 2, m_setup.height + 2);
    // Under a scale-and-translate mapping the box stays axis-aligned, so rounding its mapped edges
    // is enough. For example, edges 2.4 and 7.6 round to 2 and 8, covering pixels 2 to 7, whose
    // centres 2.5 to 7.5 lie inside.
    if (m_toDevice.type() <= QTransform::TxScale) {
        const QRectF device = QRectF(map(box.topLeft()), map(box.bottomRight())).normalized();
        const auto edge = [](double value, int low, int high) {
            return static_cast<int>(std::clamp(std::lround(value), long {low}, long {high}));
        };
        const int left = edge(device.left(), -1, m_setup.width + 1);
        const int top = edge(device.top(), -1, m_setup.height + 1);
        const int right = edge(device.right(), -1, m_setup.width + 1);
        const int bottom = edge(device.bottom(), -1, m_setup.height + 1);
        return QRegion(left, top, right - left, bottom - top);
    }
    // A rotated or sheared box becomes a quadrilateral, which is clipped to the image and
    // rasterised as a polygon.
    QPolygonF corners;
    corners << map(box.topLeft()) << map(box.topRight()) << map(box.bottomRight())
            << map(box.bottomLeft());
    return QRegion(clipPolygon(corners, QRectF(image)).toPolygon());
}

double Device::lengthScale() const
{
    // The square root of the absolute determinant is the geometric mean of the two axis scales, so
    // a 2 × 8 mapping gives 4. It turns logical pen widths and dash lengths into pixels.
    const double det = m_toDevice.m11() * m_toDevice.m22() - m_toDevice.m12() * m_toDevice.m21();
    return std::sqrt(std::abs(det));
}

void Device::setMapMode(int mode)
{
    // A mode outside the range leaves the mapping unchanged.
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC)
        return;
    m_state.mapMode = mode;
    updateTransform();
}

void Device::setWindowOrg(QPointF origin)
{
    m_state.windowOrg = origin;
    updateTransform();
}

void Device::setWindowExt(QPointF extent)
{
    // A zero extent would divide by zero; the system refuses it too.
    if (extent.x() == 0 || extent.y() == 0)
        return;
    m_state.windowExt = extent;
    updateTransform();
}

void Device::setViewportOrg(QPointF origin)
{
    m_state.viewportOrg = origin;
    updateTransform();
}

void Device::setViewportExt(QPointF extent)
{
    if (extent.x() == 0 || extent.y() == 0)
        return;
    m_state.viewportExt = extent;
    updateTransform();
}

void Device::offsetWindowOrg(QPointF offset)
{
    // The offset goes through the setter so that the transform is rebuilt.
    setWindowOrg(m_state.windowOrg + offset);
}

void Device::offsetViewportOrg(QPointF offset)
{
    setViewportOrg(m_state.viewportOrg + offset);
}

void Device::scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom)
{
    // Zero denominators are ignored. A zero numerator gives a zero extent, which setWindowExt then
    // refuses.
    if (xDenom == 0 || yDenom == 0)
        return;
    setWindowExt({m_state.windowExt.x() * xNum / xDenom, m_state.windowExt.y() * yNum / yDenom});
}

void Device::scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom == 0 || yDenom == 0)
        return;
    setViewportExt(
        {m_state.viewportExt.x() * xNum / xDenom, m_state.viewportExt.y() * yNum / yDenom});
}

void Device::setWorldTransform(const QTransform &transform)
{
    // An unusable transform is dropped and the previous world transform stays in force.
    if (!transformUsable(transform))
        return;
    m_state.world = transform;
    updateTransform();
}

void Device::modifyWorldTransform(const QTransform &transform, int mode)
{
    QTransform result;
    // Mode 1 resets to identity, since result is built as identity. Mode 2 applies the given
    // transform before the current world, because the left factor acts first, and mode 3 applies
    // it after. Mode 4 replaces the world, and any other mode is ignored.
    switch (mode) {
    case 1:
        break;
    case 2:
        result = transform * m_state.world;
        break;
    case 3:
        result = m_state.world * transform;
        break;
    case 4:
        result = transform;
        break;
    default:
        return;
    }
    setWorldTransform(result);
}

void Device::saveDC()
{
    if (m_saved.size() >= maxSavedStates)
        return;
    // The whole state is copied, including clip, pen, brush, font and mapping.
    m_saved.push_back(m_state);
}

void Device::restoreDC(int which)
{
    // Negative counts back from the newest save; positive names a save by its depth.
    const auto depth = static_cast<long>(m_saved.size());
    // For example, with three saves, -1 gives keep 2, which restores the newest and drops it, and
    // 1 gives keep 0, which restores the oldest and empties the stack. 4 gives keep 3, which is
    // out of range and ignored.
    const long keep = which < 0 ? depth + which : long {which} - 1;
    if (which == 0 || keep < 0 || keep >= depth)
        return;
    m_state = m_saved[static_cast<std::size_t>(keep)];
    m_saved.resize(static_cast<std::size_t>(keep));
    // The restored state may carry another clip and mapping, so the clip is marked for pushing and
    // the transform is rebuilt.
    m_clipDirty = true;
    updateTransform();
}

void Device::setBkMode(int mode)
{
    // Mode 2 is opaque and mode 1 transparent; any other value is ignored.
    if (mode == 1 || mode == 2)
        m_state.bkOpaque = mode == 2;
}

void Device::setPolyFillMode(int mode)
{
    // Mode 2 selects the winding fill and mode 1 the odd-even fill; other values are ignored.
    if (mode == 1 || mode == 2)
        m_state.winding = mode == 2;
}

void Device::setMiterLimit(double limit)
{
    if (std::isfinite(limit) && limit >= 1 && limit <= 1000)
        m_state.miterLimit = limit;
}

void Device::applyClip()
{
    // The state's clip is pushed to the painter only after a change. The methods that change
    // m_state.clip, and text after using its own clip, set m_clipDirty. With no clip the whole
    // image is open.
    if (!m_clipDirty)
        return;
    if (m_state.clip)
        m_painter.setClipRegion(*m_state.clip);
    else
        m_painter.setClipping(false);
    m_clipDirty = false;
}

QPen Device::devicePen() const
{
    const Pen &pen = m_state.pen;
    // The low four bits choose the dash style, the 0xF00 bits the caps and the 0xF000 bits the
    // joins; style 5 draws no line at all.
    const std::uint32_t style = pen.style & 0xF;
    if (style == 5)
        return Qt::NoPen;
    // Widths are capped at roughly twice the image's perimeter; for an 800 × 600 image that is 2 ×
    // 1400 + 16 = 2816 pixels.
    const double limit = 2.0 * (m_setup.width + m_setup.height) + 16;
    const double width = std::min(pen.width * lengthScale(), limit);
    QPen result(pen.color);
    // Thin pens are one pixel wide whatever the mapping, as on the system.
    result.setWidthF(width <= 1.5 ? 0 : width);
    switch (style) {
    case 1:
        result.setStyle(Qt::DashLine);
        break;
    case 2:
    case 8:
        result.setStyle(Qt::DotLine);
        break;
    case 3:
        result.setStyle(Qt::DashDotLine);
        break;
    case 4:
        result.setStyle(Qt::DashDotDotLine);
        break;
    // Qt measures dashes in pen widths, so each logical length is scaled to pixels and divided by
    // the width. For example, 10 units at scale 2 with a 4-pixel pen gives 5. The list stops at
    // the first bad entry, and an odd or too short list leaves the pen solid.
    case 7: {
        QList<qreal> dashes;
        const double unit = std::max(width, 1.0);
        for (double dash : pen.dashes) {
            const double length = dash * lengthScale() / unit;
            if (!std::isfinite(length) || length <= 0 || length > 1e4)
                break;
            dashes.push_back(length);
        }
        if (dashes.size() >= 2 && dashes.size() % 2 == 0)
            result.setDashPattern(dashes);
        break;
    }
    default:
        break;
    }
    switch (pen.style & 0xF00) {
    case 0x100:
        result.setCapStyle(Qt::SquareCap);
        break;
    case 0x200:
        result.setCapStyle(Qt::FlatCap);
        break;
    default:
        result.setCapStyle(Qt::RoundCap);
    }
    switch (pen.style & 0xF000) {
    case 0x1000:
        result.setJoinStyle(Qt::BevelJoin);
        break;
    case 0x2000:
        result.setJoinStyle(Qt::MiterJoin);
        result.setMiterLimit(m_state.miterLimit);
        break;
    default:
        result.setJoinStyle(Qt::RoundJoin);
    }
    return result;
}

QBrush Device::deviceBrush(const Brush &brush) const
{
    switch (brush.kind) {
    case Brush::Kind::Null:
        return Qt::NoBrush;
    case Brush::Kind::Hatched: {
        static constexpr std::array<Qt::BrushStyle, 6> hatches = {Qt::HorPattern, Qt::VerPattern,
            Qt::FDiagPattern, Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        // A hatch index outside 0-5 takes the pattern at the nearer end of the table.
        const auto index = static_cast<std::size_t>(std::clamp(brush.hatch, 0, 5));
        return QBrush(brush.color, hatches[index]);
    }
    case Brush::Kind::Pattern:
        // A pattern brush without an image falls back to its solid colour.
        if (!brush.pattern.isNull())
            return QBrush(brush.pattern);
        return QBrush(brush.color);
    case Brush::Kind::Solid:
        break;
    }
    return QBrush(brush.color);
}

void Device::drawShape(const QPainterPath &device, bool fill, bool stroke)
{
    // The cost is estimated before drawing: one unit per element and per clip rectangle, the
    // visible bounding area when filling, and length × (width + 1) when stroking. For example, a
    // fully visible 100 × 50 rectangle, filled and stroked with a thin pen, costs 5000 + 300 plus
    // its elements.
    QPen pen = stroke ? devicePen() : QPen(Qt::NoPen);
    const QBrush brush = fill ? deviceBrush(m_state.brush) : QBrush(Qt::NoBrush);
    // A shape with neither pen nor brush draws nothing and is not charged.
    if (pen.style() == Qt::NoPen && brush.style() == Qt::NoBrush)
        return;
    const double length = pen.style() == Qt::NoPen ? 0 : pathLength(device);
    double cost = device.elementCount() + (m_state.clip ? m_state.clip->rectCount() : 0);
    if (brush.style() != Qt::NoBrush) {
        const QRectF visible
            = device.boundingRect().intersected(QRectF(0, 0, m_setup.width, m_setup.height));
        cost += visible.width() * visible.height();
    }
    if (pen.style() != Qt::NoPen)
        cost += length * (pen.widthF() + 1);
    if (pen.style() != Qt::NoPen && pen.style() != Qt::SolidLine) {
        // Every dash is stroked on its own: far more work than its pixels. A line of more dashes
        // than any picture shows is drawn solid, as the pattern could not be seen anyway.
        double period = 0;
        for (qreal dash : pen.dashPattern())
            period += dash;
        // A zero-length dash period makes this infinite, and such a line is then drawn solid. For
        // example, a 1200-pixel line whose pattern period is 6 widths, with a thin pen, needs 200
        // dashes and adds 12,800 to the cost.
        const double dashes = length / (period * std::max(pen.widthF(), 1.0));
        if (!std::isfinite(dashes) || dashes > maxDashes)
            pen.setStyle(Qt::SolidLine);
        else
            cost += dashes * 64;
    }
    // Once the budget is spent the shape is skipped, and so is every later one.
    if (!charge(cost))
        return;
    applyClip();
    // Pen, brush and background are set anew on each call, because text and patBlt leave other
    // settings on the painter.
    m_painter.setPen(pen);
    m_painter.setBrush(brush);
    m_painter.setBackground(m_state.bkColor);
    m_painter.setBackgroundMode(m_state.bkOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
    QPainterPath path = device;
    // The fill rule follows the current polygon fill mode, so it is set on a copy of the const
    // path.
    path.setFillRule(m_state.winding ? Qt::WindingFill : Qt::OddEvenFill);
    m_painter.drawPath(path);
}

// Draws a figure, or adds it to the path while one is being recorded.
void Device::addOrDraw(const QPainterPath &logical, bool closed)
{
    // Recorded figures are kept already mapped, so a mapping change made later does not move them.
    // Closed figures are filled and stroked; open ones are only stroked.
    const QPainterPath device = mapPath(logical);
    if (m_recording) {
        m_path.addPath(device);
        return;
    }
    drawShape(device, closed, true);
}

void Device::moveTo(QPointF point)
{
    // The current point is kept in logical units. While recording, it also starts a new subpath at
    // its mapped position.
    m_state.current = point;
    if (m_recording)
        m_path.moveTo(map(point));
}

void Device::lineTo(QPointF point)
{
    if (m_recording) {
        // A recording that is still empty starts from the current point, so the first segment has
        // its start.
        if (m_path.elementCount() == 0)
            m_path.moveTo(map(m_state.current));
        m_path.lineTo(map(point));
    } else {
        QPainterPath line;
        line.moveTo(map(m_state.current));
        line.lineTo(map(point));
        drawShape(line, false, true);
    }
    m_state.current = point;
}

void Device::polyline(std::span<const QPointF> points)
{
    // A single point draws nothing, and polyline never moves the current point.
    if (points.size() < 2)
        return;
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points.begin(), points.end())));
    addOrDraw(path, false);
}

void Device::polylineTo(std::span<const QPointF> points)
{
    if (points.empty())
        return;
    if (m_recording) {
        if (m_path.elementCount() == 0)
            m_path.moveTo(map(m_state.current));
        for (QPointF point : points)
            m_path.lineTo(map(point));
    } else {
        QPainterPath path;
        path.moveTo(map(m_state.current));
        for (QPointF point : points)
            path.lineTo(map(point));
        drawShape(path, false, true);
    }
    // The current point ends at the last point, in logical units.
    m_state.current = points.back();
}

void Device::polygon(std::span<const QPointF> points)
{
    if (points.size() < 2)
        return;
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points.begin(), points.end())));
    path.closeSubpath();
    addOrDraw(path, true);
}

void Device::polyPolygon(const std::vector<std::vector<QPointF>> &polygons)
{
    QPainterPath path;
    // Every ring goes into one path, so the fill rule acts across them and can cut holes; rings of
    // fewer than two points are skipped.
    for (const auto &points : polygons) {
        if (points.size() < 2)
            continue;
        path.addPolygon(QPolygonF(QList<QPointF>(points.begin(), points.end())));
        path.closeSubpath();
    }
    if (!path.isEmpty())
        addOrDraw(path, true);
}

void Device::polyPolyline(const std::vector<std::vector<QPointF>> &lines)
{
    QPainterPath path;
    for (const auto &points : lines) {
        if (points.size() >= 2)
            path.addPolygon(QPolygonF(QList<QPointF>(points.begin(), points.end())));
    }
    if (!path.isEmpty())
        addOrDraw(path, false);
}

void Device::polyBezier(std::span<const QPointF> points)
{
    // The first point starts the curve and each full group of three adds a curve. For example,
    // with six points, points 1-3 make one curve and points 4 and 5 are dropped.
    if (points.size() < 4)
        return;
    QPainterPath path;
    path.moveTo(points[0]);
    for (std::size_t i = 1; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
    addOrDraw(path, false);
}

void Device::polyBezierTo(std::span<const QPointF> points)
{
    if (points.size() < 3)
        return;
    QPainterPath path;
    path.moveTo(m_state.current);
    std::size_t i = 0;
    for (; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
    // After the loop i is three times the number of curves. For example, five points give i = 3
    // and a current point of points[2], and points 3 and 4 are dropped.
    m_state.current = points[i - 1];
    const QPainterPath device = mapPath(path);
    if (m_recording) {
        if (m_path.elementCount() == 0)
            m_path.moveTo(device.elementAt(0));
        // connectPath joins the curve to the recorded path's end by a line, instead of starting a
        // new subpath.
        m_path.connectPath(device);
        return;
    }
    drawShape(device, false, true);
}

void Device::polyDraw(std::span<const QPointF> points, std::span<const std::uint8_t> types)
{
    QPainterPath path;
    path.moveTo(m_state.current);
    const std::size_t count = std::min(points.size(), types.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Type 6 moves, 2 draws a line, and 4 starts a curve that uses the next two points. A 4
        // without two more points adds nothing but still sets the current point. Bit 1 closes the
        // figure and, for a curve, is read from its last entry.
        const std::uint8_t type = types[i] & 0x06;
        if (type == 0x06) {
            path.moveTo(points[i]);
        } else if (type == 0x02) {
            path.lineTo(points[i]);
        } else if (type == 0x04 && i + 2 < count) {
            path.cubicTo(points[i], points[i + 1], points[i + 2]);
            i += 2;
        }
        m_state.current = points[i];
        if (types[i] & 0x01)
            path.closeSubpath();
    }
    // The path goes through addOrDraw as open, so it is stroked and never filled, even where
    // figures were closed.
    addOrDraw(path, false);
}

void Device::rectangle(QRectF box)
{
    QPainterPath path;
    // Normalising makes reversed corners give the same rectangle.
    path.addRect(box.normalized());
    addOrDraw(path, true);
}

void Device::roundRect(QRectF box, QSizeF corner)
{
    QPainterPath path;
    // The corner size is the full ellipse across and down, so its halves are the radii.
    path.addRoundedRect(
        box.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
    addOrDraw(path, true);
}

void Device::ellipse(QRectF box)
{
    QPainterPath path;
    path.addEllipse(box.normalized());
    addOrDraw(path, true);
}

// An elliptic arc from the ray through start to the ray through end, counter-clockwise as the
// logical space is seen with its y axis down unless the arc direction is clockwise.
QPainterPath Device::arcPath(
    QRectF box, QPointF start, QPointF end, ArcKind kind, bool connect) const
{
    // Angles are taken in degrees, with y negated and each axis divided by its radius, so that any
    // point on a ray gives that ray's angle on the ellipse. An empty box yields an empty path,
    // which callers skip.
    box = box.normalized();
    QPainterPath path;
    const double rx = box.width() / 2;
    const double ry = box.height() / 2;
    if (rx <= 0 || ry <= 0)
        return path;
    const QPointF centre = box.center();
    const auto angle = [&](QPointF point) {
        return std::atan2(-(point.y() - centre.y()) / ry, (point.x() - centre.x()) / rx) * 180
            / std::numbers::pi;
    };
    const double from = angle(start);
    double sweep = angle(end) - from;
    // The sweep is kept in (0, 360] counter-clockwise and [-360, 0) clockwise, so equal start and
    // end give a full turn. For example, from 90 to 0 sweeps +270 counter-clockwise and -90
    // clockwise.
    if (m_state.clockwise) {
        while (sweep >= 0)
            sweep -= 360;
    } else {
        while (sweep <= 0)
            sweep += 360;
    }
    if (kind == ArcKind::Pie) {
        // A pie runs from the centre out to the arc and closes back to the centre.
        path.moveTo(centre);
        path.arcTo(box, from, sweep);
        path.closeSubpath();
        return path;
    }
    // With connect set, a line runs from the current point to the start of the arc.
    if (connect)
        path.moveTo(m_state.current);
    else
        path.arcMoveTo(box, from);
    path.arcTo(box, from, sweep);
    // A chord is closed by the straight line between the arc's ends.
    if (kind == ArcKind::Chord)
        path.closeSubpath();
    return path;
}

void Device::arc(QRectF box, QPointF start, QPointF end, ArcKind kind)
{
    const QPainterPath path = arcPath(box, start, end, kind, kind == ArcKind::ArcTo);
    if (path.isEmpty())
        return;
    if (kind == ArcKind::ArcTo) {
        const QPainterPath device = mapPath(path);
        // The current point becomes the arc's end, in logical units, because the path was built
        // before mapping.
        m_state.current = path.currentPosition();
        if (m_recording) {
            if (m_path.elementCount() == 0)
                m_path.moveTo(device.elementAt(0));
            m_path.connectPath(device);
        } else {
            drawShape(device, false, true);
        }
        return;
    }
    // Pies and chords are filled as well as stroked; a plain arc is only stroked.
    addOrDraw(path, kind != ArcKind::Arc);
}

void Device::angleArc(QPointF centre, double radius, double startDegrees, double sweepDegrees)
{
    if (!std::isfinite(startDegrees) || !std::isfinite(sweepDegrees))
        return;
    // fmod keeps the sign, and the sweep is limited to ten turns each way.
    startDegrees = std::fmod(startDegrees, 360);
    sweepDegrees = std::clamp(sweepDegrees, -3600.0, 3600.0);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // The path starts at the current point, so a line joins it to the start of the arc.
    path.moveTo(m_state.current);
    path.arcTo(box, startDegrees, sweepDegrees);
    m_state.current = path.currentPosition();
    const QPainterPath device = mapPath(path);
    if (m_recording) {
        if (m_path.elementCount() == 0)
            m_path.moveTo(device.elementAt(0));
        m_path.connectPath(device);
        return;
    }
    drawShape(device, false, true);
}

void Device::setPixel(QPointF point, QColor color)
{
    // setPixel is ignored while a path is recorded. It fills the whole pixel that holds the mapped
    // point, at a cost of 1.
    if (m_recording || !charge(1))
        return;
    const QPointF device = map(point);
    applyClip();
    m_painter.fillRect(QRectF(std::floor(device.x()), std::floor(device.y()), 1, 1), color);
}

void Device::patBlt(QRectF box, std::uint32_t rop)
{
    if (m_recording)
        return;
    QPainterPath logical;
    logical.addRect(box);
    const QPainterPath device = mapPath(logical);
    const QRectF visible
        = device.boundingRect().intersected(QRectF(0, 0, m_setup.width, m_setup.height));
    // The charge is the visible bounding area plus 1.
    if (!charge(visible.width() * visible.height() + 1))
        return;
    applyClip();
    QBrush brush = deviceBrush(m_state.brush);
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    // Blackness and whiteness fill with a fixed colour. DstInvert inverts whatever is below,
    // whatever the brush. PatInvert xors the brush with what is below, and any other code paints
    // the brush normally.
    switch (rop) {
    case ropBlackness:
        brush = QBrush(Qt::black);
        break;
    case ropWhiteness:
        brush = QBrush(Qt::white);
        break;
    case ropDstInvert:
        brush = QBrush(Qt::black);
        mode = QPainter::RasterOp_NotDestination;
        break;
    case ropPatInvert:
        mode = QPainter::RasterOp_SourceXorDestination;
        break;
    default:
        break;
    }
    m_painter.setCompositionMode(mode);
    m_painter.setBackground(m_state.bkColor);
    m_painter.setBackgroundMode(m_state.bkOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
    m_painter.fillPath(device, brush);
    // The normal composition mode is restored so that later drawing is not affected.
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Device::fillRegion(const QRegion &logical, const Brush *brush)
{
    if (m_recording)
        return;
    // The selected brush and pen are swapped for the call and put back afterwards. Style 5
    // disables the pen so that drawShape only fills, and a null brush pointer keeps the selected
    // brush.
    const Brush selected = m_state.brush;
    const Pen pen = m_state.pen;
    if (brush)
        m_state.brush = *brush;
    m_state.pen.style = 5;
    // Each rectangle of the region is mapped and drawn on its own, and each is charged.
    for (const QRect &rect : logical) {
        QPainterPath path;
        path.addRect(rect);
        drawShape(mapPath(path), true, false);
    }
    m_state.brush = selected;
    m_state.pen = pen;
}

QFont Device::deviceFont(double &pixelSize)
{
    const Font &f = m_state.font;
    // The scales are the lengths of the images of the x and y unit vectors. The cache keys on them
    // and on the font record; on a hit it returns the earlier font and size without measuring
    // again.
    const double scaleX = std::hypot(m_toDevice.m11(), m_toDevice.m12());
    const double scaleY = std::hypot(m_toDevice.m21(), m_toDevice.m22());
    FontCache &cache = m_fontCache;
    if (cache.valid && cache.font == f && cache.scaleX == scaleX && cache.scaleY == scaleY) {
        pixelSize = cache.pixelSize;
        return cache.result;
    }
    // For example, for 800 × 600 the limit is min(16384, 3216) = 3216 pixels.
    const double limit = std::min(16384.0, 4.0 * std::max(m_setup.width, m_setup.height) + 16);
    QFont font(f.face.isEmpty() ? QStringLiteral("Arial") : f.face);
    // The high four bits choose the style hint, and any other value means sans serif.
    switch (f.pitchAndFamily & 0xF0) {
    case 0x10:
        font.setStyleHint(QFont::Serif);
        break;
    case 0x30:
        font.setStyleHint(QFont::Monospace);
        break;
    case 0x40:
        font.setStyleHint(QFont::Cursive);
        break;
    case 0x50:
        font.setStyleHint(QFont::Decorative);
        break;
    default:
        font.setStyleHint(QFont::SansSerif);
    }
    // A weight of zero or less becomes 400.
    font.setWeight(static_cast<QFont::Weight>(f.weight <= 0 ? 400 : std::clamp(f.weight, 1, 1000)));
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikeOut);
    // A positive height is the cell (ascent and descent); a zero one the system's default size.
    double size = f.height == 0 ? 16 : std::abs(static_cast<double>(f.height)) * scaleY;
    // An infinite scale times a height gives a non-finite size, which falls back to 16.
    if (!std::isfinite(size))
        size = 16;
    size = std::clamp(size, 1.0, limit);
    // A zero or positive height is a cell height. The font is measured at 100 pixels and scaled to
    // fit; for example, if ascent plus descent is 115 and the cell is 23, the result is 20 pixels.
    // A negative height is used directly as the size.
    if (f.height >= 0) {
        font.setPixelSize(100);
        const QFontMetricsF metrics(font);
        if (metrics.ascent() + metrics.descent() > 0)
            size = std::clamp(size * 100 / (metrics.ascent() + metrics.descent()), 1.0, limit);
    }
    font.setPixelSize(static_cast<int>(std::lround(size)));
    // The stretch is the wanted width as a percentage of the average width; for example, 12 pixels
    // wanted over an average of 8 gives 150.
    if (f.width > 0) {
        const QFontMetricsF metrics(font);
        const double wanted = f.width * scaleX;
        if (metrics.averageCharWidth() > 0 && std::isfinite(wanted))
            font.setStretch(static_cast<int>(
                std::clamp(std::lround(100 * wanted / metrics.averageCharWidth()), 1L, 4000L)));
    }
    pixelSize = size;
    cache = {true, f, scaleX, scaleY, font, size};
    return font;
}

void Device::text(QPointF reference, const QString &text, const TextOptions &options)
{
    // Fonts need the GUI application; without one (a command-line tool) text is left out.
    if (m_recording || qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
        return;
    // With bit 1 set, text starts at the current point and the current point then moves past the
    // text.
    const bool updateCurrent = m_state.textAlign & 1;
    if (updateCurrent)
        reference = m_state.current;

    // The opaque box is filled with the background colour even when the text is empty.
    if (options.opaque && options.rect) {
        QPainterPath box;
        box.addRect(*options.rect);
        const QPainterPath device = mapPath(box);
        const QRectF visible
            = device.boundingRect().intersected(QRectF(0, 0, m_setup.width, m_setup.height));
        if (!charge(visible.width() * visible.height() + 1))
            return;
        applyClip();
        m_painter.fillPath(device, m_state.bkColor);
    }
    if (text.isEmpty())
        return;

    double pixelSize = 0;
    const QFont font = deviceFont(pixelSize);
    const double area = static_cast<double>(m_setup.width) * m_setup.height;
    // Laying out a string and each glyph costs something whatever their size.
    const double glyphCost = std::clamp(pixelSize * pixelSize, 64.0, std::max(area, 64.0));
    if (!charge(256 + static_cast<double>(text.size()) * glyphCost))
        return;
    const QFontMetricsF metrics(font);
    const double scaleX = std::hypot(m_toDevice.m11(), m_toDevice.m12());
    std::vector<double> advances;
    double width = 0;
    // Given advances are per UTF-16 unit, in logical units, and are scaled to pixels; missing
    // entries count as 0, and the width is their sum.
    if (!options.advances.empty()) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(text.size()); ++i) {
            const double advance = i < options.advances.size() ? options.advances[i] * scaleX : 0;
            advances.push_back(std::isfinite(advance) ? std::clamp(advance, -1e5, 1e5) : 0);
            width += advances.back();
        }
    } else {
        width = metrics.horizontalAdvance(text);
    }

    // The escapement turns the baseline; a world transform without mirroring turns it too.
    double angle = m_state.font.escapement / 10.0;
    const QTransform &world = m_state.world;
    if (world.m11() * world.m22() - world.m12() * world.m21() > 0)
        angle += std::atan2(-world.m12(), world.m11()) * 180 / std::numbers::pi;

    // Bits 2 and 4 together centre the text and bit 2 alone aligns it right. Bits 8 and 16
    // together put the baseline on the reference point, bit 8 alone puts the bottom there, and
    // otherwise the top is there. For example, a 120-pixel width centred gives x = -60.
    const std::uint32_t align = m_state.textAlign;
    double x = 0;
    if ((align & 6) == 6)
        x = -width / 2;
    else if (align & 2)
        x = -width;
    double y = metrics.ascent();
    if ((align & 24) == 24)
        y = 0;
    else if (align & 8)
        y = -metrics.descent();

    applyClip();
    const bool clipped = options.clipped && options.rect;
    // save and restore keep the temporary clip from persisting. It intersects the current clip
    // when there is one and replaces it otherwise.
    if (clipped) {
        m_painter.save();
        m_painter.setClipRegion(
            mapRegion(*options.rect), m_state.clip ? Qt::IntersectClip : Qt::ReplaceClip);
    }
    const QPointF origin = map(reference);
    m_painter.translate(origin);
    // QPainter::rotate turns clockwise on screen for positive angles while the escapement counts
    // counter-clockwise, hence the minus sign.
    m_painter.rotate(-angle);
    if (m_state.bkOpaque)
        m_painter.fillRect(
            QRectF(x, y - metrics.ascent(), width, metrics.ascent() + metrics.descent()),
            m_state.bkColor);
    m_painter.setFont(font);
    m_painter.setPen(m_state.textColor);
    // The box was already filled, so the text itself draws no background.
    m_painter.setBackgroundMode(Qt::TransparentMode);
    if (advances.empty()) {
        m_painter.drawText(QPointF(x, y), text);
    } else {
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A surrogate pair is drawn as one glyph and both of its advances are added.
            const qsizetype units = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            m_painter.drawText(QPointF(x, y), text.mid(i, units));
            x += advances[static_cast<std::size_t>(i)];
            if (units == 2)
                x += advances[static_cast<std::size_t>(++i)];
        }
    }
    // Other drawing passes device coordinates with an identity painter transform, so the translate
    // and rotate are undone here.
    m_painter.resetTransform();
    if (clipped) {
        m_painter.restore();
        m_clipDirty = true;
    }
    // The width is turned back into logical units. For example, 120 pixels at an x scale of 2
    // moves the current point 60 units.
    if (updateCurrent && scaleX > 0)
        m_state.current.rx() += width / scaleX;
}

void Device::image(QRectF destination, const QImage &source, QRectF sourceRect, std::uint32_t rop)
{
    if (m_recording || source.isNull())
        return;
    // The source rectangle is cut to the image, and nothing is drawn when nothing remains.
    sourceRect = sourceRect.intersected(QRectF(source.rect()));
    if (sourceRect.isEmpty())
        return;
    // The destination's corners; a negative width or height mirrors the image.
    const QPointF topLeft = map(destination.topLeft());
    const QPointF topRight = map(destination.topRight());
    const QPointF bottomLeft = map(destination.bottomLeft());
    // across and down are the device vectors of one source pixel. For example, a 200-pixel-wide
    // destination for 100 source columns gives across.x = 2. A zero-area mapping is skipped.
    const QPointF across = (topRight - topLeft) / sourceRect.width();
    const QPointF down = (bottomLeft - topLeft) / sourceRect.height();
    if (std::abs(across.x() * down.y() - across.y() * down.x()) < 1e-9)
        return;
    QPolygonF corners;
    corners << topLeft << topRight << bottomLeft << (topRight + bottomLeft - topLeft);
    const QRectF visible
        = corners.boundingRect().intersected(QRectF(0, 0, m_setup.width, m_setup.height));
    // The charge is the visible destination area plus the source area.
    if (!charge(visible.width() * visible.height() + sourceRect.width() * sourceRect.height()))
        return;
    applyClip();
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (rop) {
    case ropSrcAnd:
        mode = QPainter::RasterOp_SourceAndDestination;
        break;
    case ropSrcPaint:
        mode = QPainter::RasterOp_SourceOrDestination;
        break;
    case ropSrcInvert:
        mode = QPainter::RasterOp_SourceXorDestination;
        break;
    case 0x00330008: // NOTSRCCOPY
        mode = QPainter::RasterOp_NotSource;
        break;
    default:
        break;
    }
    m_painter.setCompositionMode(mode);
    // This transform maps a source position (sx, sy) to topLeft + across·(sx − sourceRect.x) +
    // down·(sy − sourceRect.y), so the source corner lands on topLeft.
    m_painter.setTransform(QTransform(across.x(), across.y(), down.x(), down.y(),
        topLeft.x() - across.x() * sourceRect.x() - down.x() * sourceRect.y(),
        topLeft.y() - across.y() * sourceRect.x() - down.y() * sourceRect.y()));
    m_painter.drawImage(sourceRect.topLeft(), source, sourceRect);
    m_painter.resetTransform();
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Device::imageUnscaled(QPointF destination, const QImage &source, QRectF sourceRect)
{
    // The size is in reference device pixels: only the frame's scale applies, not the mapping.
    const QTransform &frame = m_setup.deviceToOutput;
    const QTransform inverse = m_toDevice.inverted();
    // The far corner is found in device space, using only the frame's scale, and mapped back to
    // logical units so that image() maps it forward again. For example, a frame scale of 0.5 and a
    // 100 × 80 source span 50 × 40 output pixels.
    const QPointF corner = m_toDevice.map(destination);
    const QPointF farCorner = inverse.map(
        corner + QPointF(sourceRect.width() * frame.m11(), sourceRect.height() * frame.m22()));
    image(QRectF(destination, farCorner), source, sourceRect, ropSrcCopy);
}

QImage imageOf(const DibPicture &picture)
{
    const TBitmap &pixels = picture.bitmap;
    const QImage::Format format = pixels.GetPixelFormat() == PixelFormat::pf24bit
        ? QImage::Format_BGR888
        : QImage::Format_RGB32;
    // QImage wraps the bitmap's rows without copying, so the result stays valid only while the
    // picture's bitmap lives unchanged.
    return QImage(pixels.ScanLine(0), pixels.Width(), pixels.Height(), pixels.RowBytes(), format);
}

void Device::beginPath()
{
    // Starting a path discards any earlier recording.
    m_recording = true;
    m_path = QPainterPath();
}

void Device::abortPath()
{
    m_recording = false;
    m_path = QPainterPath();
}

void Device::closeFigure()
{
    if (m_recording)
        m_path.closeSubpath();
}

void Device::fillPath()
{
    // Recording stops and the path is cleared even when the budget refuses the drawing; the path
    // is already in device coordinates.
    m_recording = false;
    drawShape(m_path, true, false);
    m_path = QPainterPath();
}

void Device::strokePath()
{
    m_recording = false;
    drawShape(m_path, false, true);
    m_path = QPainterPath();
}

void Device::strokeAndFillPath()
{
    m_recording = false;
    drawShape(m_path, true, true);
    m_path = QPainterPath();
}

void Device::widenPath()
{
    const QPen pen = devicePen();
    // A null pen or a spent budget leaves the recorded path as it was. The width is at least 1
    // because thin pens carry width 0.
    if (pen.style() == Qt::NoPen || !charge(pathLength(m_path) * (pen.widthF() + 1) + 1))
        return;
    // The outline of the line as if it were solid: widening every dash would cost far more.
    QPainterPathStroker stroker(pen);
    stroker.setDashPattern(Qt::SolidLine);
    stroker.setWidth(std::max(pen.widthF(), 1.0));
    m_path = stroker.createStroke(m_path);
}

void Device::combineClip(const QRegion &region, int mode)
{
    // With no clip set, the whole image is the base. An unknown mode changes nothing after the
    // charge.
    const QRegion base
        = m_state.clip ? *m_state.clip : QRegion(0, 0, m_setup.width, m_setup.height);
    if (!charge(double(base.rectCount()) + region.rectCount() + 1))
        return;
    QRegion result;
    switch (mode) {
    case RGN_AND:
        result = base.intersected(region);
        break;
    case RGN_OR:
        result = base.united(region);
        break;
    case RGN_XOR:
        result = base.xored(region);
        break;
    case RGN_DIFF:
        result = base.subtracted(region);
        break;
    case RGN_COPY:
        result = region;
        break;
    default:
        return;
    }
    m_state.clip = result;
    m_clipDirty = true;
}

void Device::selectClipPath(int mode)
{
    // This consumes the recorded path, using the current fill mode and a one-pixel margin around
    // the image.
    m_recording = false;
    QPainterPath path = m_path;
    path.setFillRule(m_state.winding ? Qt::WindingFill : Qt::OddEvenFill);
    m_path = QPainterPath();
    if (!charge(path.elementCount() + 1.0))
        return;
    combineClip(
        regionOfPath(path, QRectF(-1, -1, m_setup.width + 2.0, m_setup.height + 2.0)), mode);
}

void Device::intersectClipRect(QRectF box)
{
    combineClip(mapRegion(box), RGN_AND);
}

void Device::excludeClipRect(QRectF box)
{
    combineClip(mapRegion(box), RGN_DIFF);
}

void Device::offsetClip(QPointF logicalOffset)
{
    if (!m_state.clip)
        return;
    // The offset is mapped as a vector, the difference of two mapped points, so translation
    // cancels and it is rounded to whole pixels. For example, (10,0) at scale 1.5 moves the clip
    // 15 pixels.
    const QPointF offset = map(logicalOffset) - map(QPointF(0, 0));
    m_state.clip->translate(
        static_cast<int>(std::lround(offset.x())), static_cast<int>(std::lround(offset.y())));
    m_clipDirty = true;
}

void Device::selectClipRects(std::span<const QRect> rects, int mode)
{
    // An empty list removes the clip in copy mode and is ignored in any other mode.
    if (rects.empty()) {
        if (mode == RGN_COPY) {
            m_state.clip.reset();
            m_clipDirty = true;
        }
        return;
    }
    if (!charge(static_cast<double>(rects.size())))
        return;
    QRegion region;
    const QRect image(-1, -1, m_setup.width + 2, m_setup.height + 2);
    for (const QRect &rect : rects) {
        // These rectangles are in reference device units, so only the output frame applies, and
        // toAlignedRect rounds outward.
        const QRectF device = m_setup.deviceToOutput.mapRect(QRectF(rect));
        region += device.intersected(QRectF(image)).toAlignedRect();
    }
    combineClip(region, mode);
}

void Device::selectClipRegion(const std::optional<QRegion> &logical)
{
    // With no region the clip is removed. Otherwise each rectangle is mapped through mapRegion,
    // and their union replaces the clip.
    if (!logical) {
        m_state.clip.reset();
        m_clipDirty = true;
        return;
    }
    QRegion region;
    for (const QRect &rect : *logical)
        region += mapRegion(QRectF(rect));
    combineClip(region, RGN_COPY);
}

} // namespace codecs::metafile
