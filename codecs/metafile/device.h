// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The drawing state shared by the WMF and EMF players: mapping modes, the object kinds, the
// clip, paths and the saved states, painting through QPainter onto the output image. Every
// coordinate handed in is a logical one; the device maps it, clamps it and charges the work
// against a budget, so no file can make playback run away.

#include "codecs/bmp.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

class QPainter;

namespace codecs::metafile {

enum MapMode : int {
    MM_TEXT = 1,
    MM_LOMETRIC = 2,
    MM_HIMETRIC = 3,
    MM_LOENGLISH = 4,
    MM_HIENGLISH = 5,
    MM_TWIPS = 6,
    MM_ISOTROPIC = 7,
    MM_ANISOTROPIC = 8,
};

// Raster operations the blits and fills understand; any other is drawn as a copy.
enum : std::uint32_t {
    ropSrcCopy = 0x00CC0020,
    ropSrcPaint = 0x00EE0086,
    ropSrcAnd = 0x008800C6,
    ropSrcInvert = 0x00660046,
    ropPatCopy = 0x00F00021,
    ropPatInvert = 0x005A0049,
    ropDstInvert = 0x00550009,
    ropBlackness = 0x00000042,
    ropWhiteness = 0x00FF0062,
};

// Region combination modes of the clip records.
enum RegionMode : int { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };

struct Pen {
    std::uint32_t style = 0; // PS_* style, end cap, join and type bits
    double width = 0;        // logical units; 0 is one device pixel
    QColor color = Qt::black;
    std::vector<double> dashes; // user style, in logical units
};

struct Brush {
    enum class Kind { Solid, Null, Hatched, Pattern };
    Kind kind = Kind::Solid;
    QColor color = Qt::white;
    int hatch = 0;
    QImage pattern;
};

struct Font {
    int height = 0; // logical units; negative is the character height, positive the cell height
    int width = 0;
    int escapement = 0; // tenths of a degree, counter-clockwise
    int weight = 0;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::uint8_t charSet = 0;
    std::uint8_t pitchAndFamily = 0;
    QString face;

    friend bool operator==(const Font &, const Font &) = default;
};

// A palette, a region or anything else that takes a slot in the object table but does not draw.
struct OtherObject {
    std::optional<QRegion> region; // WMF regions, in logical units
};

using Object = std::variant<Pen, Brush, Font, OtherObject>;

// Text in the ANSI code page, read as Windows-1252 whatever the font's character set.
QString ansiText(std::span<const std::uint8_t> bytes);

// The colour of a COLORREF (0x00BBGGRR); palette-relative forms take their low three bytes.
inline QColor colorRef(std::uint32_t value)
{
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>(value >> 8 & 0xFF),
        static_cast<int>(value >> 16 & 0xFF));
}

enum class ArcKind { Arc, ArcTo, Chord, Pie };

// Where the metafile's reference device sits in the output and how large its millimetre is.
struct DeviceSetup {
    int width = 0; // output pixels
    int height = 0;
    QTransform deviceToOutput;       // reference device pixels to output pixels
    double pixelsPerMmX = 96 / 25.4; // reference device resolution, for the fixed map modes
    double pixelsPerMmY = 96 / 25.4;
};

struct TextOptions {
    bool opaque = false;  // fill the rectangle with the background colour first
    bool clipped = false; // clip the text to the rectangle
    std::optional<QRectF> rect;
    std::vector<double> advances; // logical units, one per UTF-16 unit; empty for the font's own
};

class Device
{
public:
    Device(QPainter &painter, const DeviceSetup &setup);

    // False once the work budget is spent; playback stops there, keeping what is drawn.
    bool exhausted() const { return m_exhausted; }

    // Mapping.
    void setMapMode(int mode);
    void setWindowOrg(QPointF origin);
    void setWindowExt(QPointF extent);
    void setViewportOrg(QPointF origin);
    void setViewportExt(QPointF extent);
    void offsetWindowOrg(QPointF offset);
    void offsetViewportOrg(QPointF offset);
    void scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
    void scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
    void setWorldTransform(const QTransform &transform);
    // mode: 1 identity, 2 left multiply, 3 right multiply, 4 set.
    void modifyWorldTransform(const QTransform &transform, int mode);
    QPointF windowExt() const { return m_state.windowExt; }

    void saveDC();
    void restoreDC(int which);

    // Attributes.
    void selectPen(const Pen &pen) { m_state.pen = pen; }
    void selectBrush(const Brush &brush) { m_state.brush = brush; }
    void selectFont(const Font &font) { m_state.font = font; }
    void setTextColor(QColor color) { m_state.textColor = color; }
    void setBkColor(QColor color) { m_state.bkColor = color; }
    void setBkMode(int mode);
    void setTextAlign(std::uint32_t align) { m_state.textAlign = align; }
    void setPolyFillMode(int mode);
    void setArcDirection(int direction) { m_state.clockwise = direction == 2; }
    void setMiterLimit(double limit);

    // Drawing, in logical units.
    void moveTo(QPointF point);
    void lineTo(QPointF point);
    void polyline(std::span<const QPointF> points);
    void polylineTo(std::span<const QPointF> points);
    void polygon(std::span<const QPointF> points);
    void polyPolygon(const std::vector<std::vector<QPointF>> &polygons);
    void polyPolyline(const std::vector<std::vector<QPointF>> &lines);
    void polyBezier(std::span<const QPointF> points);
    void polyBezierTo(std::span<const QPointF> points);
    // types: PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, with PT_CLOSEFIGURE 1.
    void polyDraw(std::span<const QPointF> points, std::span<const std::uint8_t> types);
    void rectangle(QRectF box);
    void roundRect(QRectF box, QSizeF corner);
    void ellipse(QRectF box);
    void arc(QRectF box, QPointF start, QPointF end, ArcKind kind);
    void angleArc(QPointF centre, double radius, double startDegrees, double sweepDegrees);
    void setPixel(QPointF point, QColor color);
    void patBlt(QRectF box, std::uint32_t rop);
    // Fills with the brush, or the selected one when it is null.
    void fillRegion(const QRegion &logical, const Brush *brush);
    void text(QPointF reference, const QString &text, const TextOptions &options);
    // Draws source's part at sourceRect (pixels, top-down) onto the logical destination box.
    void image(QRectF destination, const QImage &source, QRectF sourceRect, std::uint32_t rop);
    // As image(), but the destination size is in reference device pixels (SetDIBitsToDevice).
    void imageUnscaled(QPointF destination, const QImage &source, QRectF sourceRect);

    // Paths.
    void beginPath();
    void endPath() { m_recording = false; }
    void abortPath();
    void closeFigure();
    void fillPath();
    void strokePath();
    void strokeAndFillPath();
    void widenPath();
    void selectClipPath(int mode);

    // Clipping.
    void intersectClipRect(QRectF box);
    void excludeClipRect(QRectF box);
    void offsetClip(QPointF logicalOffset);
    // rects are in reference device pixels; an empty list with RGN_COPY removes the clip.
    void selectClipRects(std::span<const QRect> rects, int mode);
    // A region object of a WMF (logical units); nullopt removes the clip.
    void selectClipRegion(const std::optional<QRegion> &logical);

private:
    struct State {
        int mapMode = MM_TEXT;
        QPointF windowOrg {0, 0};
        QPointF windowExt {1, 1};
        QPointF viewportOrg {0, 0};
        QPointF viewportExt {1, 1};
        QTransform world;
        Pen pen;
        Brush brush;
        Font font;
        QColor textColor = Qt::black;
        QColor bkColor = Qt::white;
        bool bkOpaque = true;
        std::uint32_t textAlign = 0;
        bool winding = false;
        bool clockwise = false;
        double miterLimit = 10;
        QPointF current {0, 0};
        std::optional<QRegion> clip; // output pixels
    };

    QPainter &m_painter;
    DeviceSetup m_setup;
    State m_state;
    std::vector<State> m_saved;
    QTransform m_toDevice;
    bool m_recording = false;
    QPainterPath m_path; // output pixels, recorded between BeginPath and EndPath
    bool m_clipDirty = true;
    double m_budget = 0;
    bool m_exhausted = false;

    void updateTransform();
    QPointF map(QPointF logical) const;
    QPainterPath mapPath(const QPainterPath &logical) const;
    QRegion mapRegion(QRectF logical) const;
    double lengthScale() const;
    bool charge(double cost);
    void applyClip();
    QPen devicePen() const;
    QBrush deviceBrush(const Brush &brush) const;
    void drawShape(const QPainterPath &device, bool fill, bool stroke);
    void addOrDraw(const QPainterPath &logical, bool closed);
    void combineClip(const QRegion &region, int mode);
    QFont deviceFont(double &pixelSize);

    // Finding a font is slow next to drawing a few glyphs: the last one found is kept.
    struct FontCache {
        bool valid = false;
        Font font;
        double scaleX = 0;
        double scaleY = 0;
        QFont result;
        double pixelSize = 0;
    };
    FontCache m_fontCache;
    QPainterPath arcPath(QRectF box, QPointF start, QPointF end, ArcKind kind, bool connect) const;
};

// A picture's pixels as an image for QPainter; the image reads the bitmap's rows, so it must not
// outlive the picture.
QImage imageOf(const DibPicture &picture);
// A source rectangle of the picture, given in its stored rows, in the image's rows.
inline QRectF sourceRect(const DibPicture &picture, double x, double y, double width, double height)
{
    return QRectF(x, picture.sourceTop(y, height), width, height);
}

// What a metafile's header tells about drawing it.
struct Layout {
    std::int64_t width = 0; // output pixels, not yet checked against the size cap
    std::int64_t height = 0;
    std::size_t recordsStart = 0;
    std::uint64_t wholeSize = 0; // bytes the header says the metafile has, header included
    QPointF windowOrg {0, 0};    // WMF: the logical rectangle that fills the output
    QPointF windowExt {1, 1};
    DeviceSetup setup;
};

std::optional<Layout> wmfLayout(std::span<const std::uint8_t> file);
void playWmf(std::span<const std::uint8_t> file, const Layout &layout, Device &device);

std::optional<Layout> emfLayout(std::span<const std::uint8_t> file);
void playEmf(std::span<const std::uint8_t> file, const Layout &layout, Device &device);

} // namespace codecs::metafile
