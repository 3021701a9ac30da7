// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/bmp.h"
#include "codecs/metafile/metafile.h"
#include "codectest/CodecTest.h"
#include "graphics/Errors.h"
#include "metafile_builder.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace codectest;
using namespace metafile_test;

namespace {

// Fonts need a GUI application; it is made offscreen, and only when tests run (listing them for
// the build's test discovery must not need a display).
class GuiApplication : public testing::Environment
{
public:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        m_application = std::make_unique<QGuiApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_application.reset(); }

private:
    int m_argc = 1;
    char m_name[16] = "test_metafile";
    char *m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_application;
};

const testing::Environment *const guiApplication
    = testing::AddGlobalTestEnvironment(new GuiApplication);

constexpr TColor white = 0xFFFFFF;
constexpr TColor red = 0xFF0000;
constexpr TColor green = 0x00FF00;
constexpr TColor blue = 0x0000FF;
constexpr TColor black = 0x000000;

// The fuzzing finds below predate the check of an EMF's whole size and claim more bytes than they
// hold; their size field is set to their length so that they still reach the player.
Bytes sizedToFit(Bytes emf)
{
    putLe(emf, 48, emf.size(), 4);
    return emf;
}

TBitmap render(const Bytes &file)
{
    codecs::Decoded decoded = codecs::renderMetafile(file);
    EXPECT_FALSE(decoded.image.Empty()) << decoded.failure;
    return std::move(decoded.image);
}

// True when each channel is within tolerance of the colour.
bool near(TColor actual, TColor expected, int tolerance = 40)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>(actual >> shift & 0xFF);
        const int e = static_cast<int>(expected >> shift & 0xFF);
        if (std::abs(a - e) > tolerance)
            return false;
    }
    return true;
}

// Pixels in [left, right) x [top, bottom) that match the colour.
int count(const TBitmap &image, int left, int top, int right, int bottom, TColor color,
    int tolerance = 40)
{
    int found = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            found += near(image.Pixel(x, y), color, tolerance);
    return found;
}

struct Sample {
    int x, y;
    TColor color;
};

void expectSamples(const TBitmap &image, const std::vector<Sample> &samples)
{
    for (const Sample &s : samples) {
        SCOPED_TRACE(testing::Message() << "at " << s.x << ", " << s.y);
        EXPECT_EQ(image.Pixel(s.x, s.y), s.color);
    }
}

// A 2 x 2, 24-bit bottom-up DIB: red, white on top; blue, green below.
Bytes twoByTwoDib()
{
    Bytes dib;
    put32(dib, 40);
    put32(dib, 2);
    put32(dib, 2); // positive: bottom-up
    put16(dib, 1);
    put16(dib, 24);
    put32(dib, 0);
    put32(dib, 16);
    for (int i = 0; i < 4; ++i)
        put32(dib, 0);
    // Bottom row first, blue green red order, rows padded to four bytes.
    for (int byte : {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0})
        dib.push_back(static_cast<std::uint8_t>(byte));
    return dib;
}

// A 96 x 96 picture: a placeable WMF whose 1000 units are one inch, or an EMF of one inch square
// on a 96 dpi reference device, so one EMF logical unit is one pixel.
Bytes wmfInch(const Wmf &records)
{
    return records.placeable(0, 0, 1000, 1000, 1000);
}
Bytes emfInch(const Emf &records)
{
    return records.build(2540, 2540);
}

// EMR_EXTCREATEFONTINDIRECTW with a DejaVu Sans face of the given height.
Emf &emfFont(Emf &emf, std::uint32_t index, int height)
{
    Bytes bytes;
    put32(bytes, index);
    for (int v : {height, 0, 0, 0, 400})
        put32(bytes, v);
    for (int i = 0; i < 8; ++i)
        bytes.push_back(0); // italic to pitch and family
    const std::u16string face = u"DejaVu Sans";
    for (int i = 0; i < 32; ++i)
        put16(bytes, i < static_cast<int>(face.size()) ? face[static_cast<std::size_t>(i)] : 0);
    return emf.raw(82, bytes);
}

// META_CREATEFONTINDIRECT with a DejaVu Sans face.
Wmf &wmfFont(Wmf &wmf, int height)
{
    Bytes bytes;
    for (int v : {height, 0, 0, 0, 400})
        put16(bytes, v);
    for (int i = 0; i < 8; ++i)
        bytes.push_back(0);
    for (char c : std::string("DejaVu Sans"))
        bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
    return wmf.raw(0x02FB, bytes);
}

} // namespace

// Inkscape wrote both files from shapes.svg and rendered them back (fixtures README); ours must
// agree loosely (anti-aliasing and font hinting differ) and put each shape where it belongs.
TEST(MetafileFixtures, InkscapeFilesMatchInkscapesRendering)
{
    struct Case {
        const char *file;
        const char *reference;
        int width, height; // from the headers by hand: 1999 x 1499 units at 1200 per inch;
                           // a frame of 42.99 x 31.99 mm
    };
    const Case cases[] = {
        {"shapes.wmf", "shapes-wmf-inkscape.png", 160, 120},
        {"shapes.emf", "shapes-emf-inkscape.png", 162, 121},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const TBitmap image = render(fixture(std::string("metafile/") + c.file));
        ASSERT_EQ(image.Width(), c.width);
        ASSERT_EQ(image.Height(), c.height);
        EXPECT_EQ(image.GetPixelFormat(), PixelFormat::pf24bit);
        expectSamples(image,
            {{2, 2, white}, {155, 60, white}, {80, 10, black}, {45, 38, red}, {115, 45, 0x00A000},
                {35, 85, blue}});
        EXPECT_GT(count(image, 70, 85, 115, 108, 0x800080), 30) << "purple text";

        const QImage reference(
            QString::fromStdString(fixturePath(std::string("metafile/") + c.reference).string()));
        ASSERT_FALSE(reference.isNull());
        double total = 0;
        int far = 0;
        int pixels = 0;
        for (int y = 0; y < std::min(image.Height(), reference.height()); ++y) {
            for (int x = 0; x < std::min(image.Width(), reference.width()); ++x) {
                const QRgb expected = reference.pixel(x, y);
                const TColor actual = image.Pixel(x, y);
                const int difference
                    = std::max({std::abs(qRed(expected) - static_cast<int>(actual >> 16)),
                        std::abs(qGreen(expected) - static_cast<int>(actual >> 8 & 0xFF)),
                        std::abs(qBlue(expected) - static_cast<int>(actual & 0xFF))});
                total += difference;
                far += difference > 128;
                ++pixels;
            }
        }
        EXPECT_LT(total / pixels, 10.0);
        EXPECT_LT(double(far) / pixels, 0.02);
    }
}

TEST(MetafileFixtures, InkscapeFilesEmbeddedBitmap)
{
    // An 8 x 8 image, blue on the left, orange on the right, stretched to 32 x 32 at (120, 78).
    for (const char *file : {"shapes.wmf", "shapes.emf"}) {
        SCOPED_TRACE(file);
        expectSamples(render(fixture(std::string("metafile/") + file)),
            {{128, 94, blue}, {145, 94, 0xFFC800}});
    }
}

TEST(Metafile, SizeComesFromTheHeader)
{
    Bytes noFrame = Emf().build(0, 0);
    // Bounds 0..49 x 0..29, inclusive, stand in for a missing frame.
    for (std::size_t at : {16u, 20u}) {
        noFrame[at] = at == 16 ? 49 : 29;
        noFrame[at + 1] = noFrame[at + 2] = noFrame[at + 3] = 0;
    }
    struct Case {
        const char *name;
        Bytes file;
        int width, height;
    };
    const Case cases[] = {
        {"placeable, twips", Wmf().placeable(0, 0, 1440, 720, 1440), 96, 48},
        {"placeable, origin off zero", Wmf().placeable(-720, -720, 720, 720, 1440), 96, 96},
        {"placeable, rounded", Wmf().placeable(0, 0, 1000, 333, 1000), 96, 32},
        {"plain, window extent", Wmf().windowExt(200, 100).plain(), 200, 100},
        {"plain, large extent shrunk", Wmf().windowOrg(5, 5).windowExt(4000, -2000).plain(), 1024,
            512},
        {"emf frame", Emf().build(2540, 1270), 96, 48},
        {"emf without frame", noFrame, 50, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int width = 0;
        int height = 0;
        ASSERT_TRUE(codecs::metafileSize(c.file, width, height));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        const TBitmap image = render(c.file);
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
        EXPECT_EQ(count(image, 0, 0, c.width, c.height, white, 0), c.width * c.height);
    }
}

TEST(Metafile, BytesThatAreNoDrawableMetafileAreRefused)
{
    Bytes badSignature = Emf().build(2540, 2540);
    badSignature[40] = 'X';
    Bytes shortHeader = Emf().build(2540, 2540);
    shortHeader[4] = 40;
    const Bytes placeable = Wmf().placeable(0, 0, 100, 100, 96);
    const std::pair<const char *, Bytes> notMetafiles[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"placeable, no units per inch", Wmf().placeable(0, 0, 100, 100, 0)},
        {"placeable, empty box", Wmf().placeable(0, 0, 0, 100, 1440)},
        {"placeable header alone", cut(placeable, 22)},
        {"plain without a window extent", Wmf().rectangle(0, 0, 10, 10).plain()},
        {"plain with a zero extent", Wmf().windowExt(0, 100).plain()},
        {"emf signature", badSignature},
        {"emf header too short", shortHeader},
    };
    for (const auto &[name, file] : notMetafiles) {
        SCOPED_TRACE(name);
        int width = 0;
        int height = 0;
        EXPECT_FALSE(codecs::metafileSize(file, width, height));
        EXPECT_EQ(codecs::renderMetafile(file).failure, "not a metafile");
    }
    const std::pair<const char *, Bytes> tooLarge[] = {
        {"placeable, 32767 units at 1 an inch", Wmf().placeable(0, 0, 32767, 32767, 1)},
        {"emf frame of 21 km", Emf().build(2147483647, 2147483647)},
        // Found by fuzzing: bounds whose area overflowed the size check.
        {"emf bounds of 1.8 x 1.7 billion pixels", fixture("metafile/fuzz-size-overflow.emf")},
    };
    for (const auto &[name, file] : tooLarge) {
        SCOPED_TRACE(name);
        int width = 0;
        int height = 0;
        EXPECT_FALSE(codecs::metafileSize(file, width, height));
        EXPECT_EQ(codecs::renderMetafile(file).failure, "bad size");
    }
}

TEST(Metafile, MetafileEndingBeforeItsHeadersSizeIsRefused)
{
    const Bytes emf = fixture("metafile/shapes.emf");
    const Bytes wmf = fixture("metafile/shapes.wmf");
    const Bytes plain = Wmf().windowExt(100, 100).rectangle(0, 0, 10, 10).plain();
    const auto withoutLast = [](const Bytes &file, std::size_t missing) {
        return Bytes(file.begin(), file.end() - static_cast<std::ptrdiff_t>(missing));
    };
    const std::pair<const char *, Bytes> cutShort[] = {
        {"emf cut in half (fixture)", fixture("metafile/cut-short.emf")},
        {"placeable wmf cut in its records (fixture)", fixture("metafile/cut-short.wmf")},
        {"emf without its last byte", withoutLast(emf, 1)},
        {"emf without its end-of-file record", withoutLast(emf, 20)},
        {"placeable wmf without its end-of-file record", withoutLast(wmf, 6)},
        {"plain wmf without its end-of-file record", withoutLast(plain, 6)},
    };
    for (const auto &[name, file] : cutShort) {
        SCOPED_TRACE(name);
        int width = 0;
        int height = 0;
        EXPECT_FALSE(codecs::metafileSize(file, width, height));
        EXPECT_TRUE(refusedWith(codecs::renderMetafile(file), "truncated"));
        EXPECT_THROW(TMetafile().LoadFromBytes(file), EInvalidGraphic);
    }

    // Bytes after the size the header gives (padding a clipboard owner adds) do no harm.
    Bytes padded = emf;
    padded.resize(padded.size() + 100, 0xAB);
    EXPECT_EQ(render(padded).Width(), render(emf).Width());
}

TEST(Metafile, WmfWindowFillsThePicture)
{
    const auto quadrant = [](int extent) {
        Wmf wmf;
        wmf.windowOrg(0, 0).windowExt(extent, extent);
        wmf.pen(5, 0, 0).select(0).brush(0, rgb(255, 0, 0)).select(1);
        return wmf.rectangle(500, 0, 1000, 500);
    };
    // The window 0..1000 spans the 96 pixels: the top-right quadrant.
    expectSamples(render(wmfInch(quadrant(1000))),
        {{72, 24, red}, {24, 24, white}, {24, 72, white}, {72, 72, white}});
    // A window twice as large halves everything.
    expectSamples(render(wmfInch(quadrant(2000))), {{36, 12, red}, {72, 24, white}});
    // A flipped y extent puts the rectangle at the bottom.
    Wmf flipped;
    flipped.windowOrg(0, 1000).windowExt(1000, -1000);
    flipped.pen(5, 0, 0).select(0).brush(0, rgb(255, 0, 0)).select(1).rectangle(500, 0, 1000, 500);
    expectSamples(render(wmfInch(flipped)), {{72, 72, red}, {72, 24, white}});
}

TEST(Metafile, WmfNewObjectsTakeTheLowestFreeSlot)
{
    Wmf wmf;
    wmf.brush(0, rgb(255, 0, 0)); // slot 0
    wmf.brush(0, rgb(0, 255, 0)); // slot 1
    wmf.remove(0);
    wmf.brush(0, rgb(0, 0, 255)); // slot 0 again
    wmf.pen(5, 0, 0);             // slot 2
    wmf.select(2).select(0).rectangle(0, 0, 500, 500);
    wmf.select(1).rectangle(500, 500, 1000, 1000);
    expectSamples(render(wmfInch(wmf)), {{24, 24, blue}, {72, 72, green}, {72, 24, white}});
}

TEST(Metafile, WmfShapesAndClipping)
{
    Wmf wmf;
    wmf.pen(5, 0, 0).select(0).brush(0, rgb(255, 0, 0)).select(1);
    wmf.record(0x0324, {3, 0, 0, 1000, 0, 0, 1000}); // polygon: the top-left triangle
    wmf.brush(0, rgb(0, 0, 255)).select(2);
    wmf.record(0x0418, {1000, 1000, 500, 500}); // ellipse in the bottom-right quadrant
    // Clip to the left half, then draw a green band across the middle.
    wmf.record(0x0416, {1000, 500, 0, 0}); // IntersectClipRect
    wmf.brush(0, rgb(0, 255, 0)).select(3).rectangle(0, 450, 1000, 550);
    // An index that names no region removes the clip.
    wmf.record(0x012C, {40});
    wmf.rectangle(900, 0, 1000, 100);
    expectSamples(render(wmfInch(wmf)),
        {{10, 10, red}, {80, 30, white}, {72, 72, blue}, {52, 52, white}, {20, 48, green},
            {85, 46, white}, {92, 4, green}});
}

TEST(Metafile, EmfMappingModesAndWorldTransforms)
{
    struct Case {
        const char *name;
        std::function<void(Emf &)> setup;
        int left, top, right, bottom; // the red rectangle, logical
        std::vector<Sample> samples;
    };
    const auto mapMode = [](Emf &emf, int mode) { emf.record(17, {mode}); };
    const Case cases[] = {
        {"anisotropic",
            [&](Emf &emf) {
                mapMode(emf, 8);
                emf.record(9, {1000, 1000}).record(11, {96, 96});
            },
            500, 500, 1000, 1000, {{72, 72, red}, {20, 20, white}}},
        {"isotropic keeps units square",
            [&](Emf &emf) {
                mapMode(emf, 7);
                emf.record(9, {1000, 500}).record(11, {96, 96});
            },
            0, 0, 1000, 500, {{50, 40, red}, {50, 60, white}}},
        {"lometric: tenths of a millimetre, y up",
            [&](Emf &emf) {
                mapMode(emf, 2);
                emf.record(12, {0, 96});
            },
            0, 0, 127, 127, {{24, 72, red}, {24, 24, white}, {72, 72, white}}},
        {"world transform", [](Emf &emf) { emf.xform(35, 2, 0, 0, 2, 10, 0); }, 0, 0, 10, 10,
            {{25, 15, red}, {35, 5, white}, {5, 5, white}}},
        {"left multiply applies the new transform first",
            [](Emf &emf) {
                emf.xform(35, 1, 0, 0, 1, 20, 0);
                emf.xform(36, 2, 0, 0, 2, 0, 0, 2);
            },
            0, 0, 10, 10, {{30, 5, red}, {50, 5, white}}},
        {"right multiply applies it last",
            [](Emf &emf) {
                emf.xform(35, 1, 0, 0, 1, 20, 0);
                emf.xform(36, 2, 0, 0, 2, 0, 0, 3);
            },
            0, 0, 10, 10, {{50, 5, red}, {30, 5, white}}},
        {"identity resets",
            [](Emf &emf) {
                emf.xform(35, 3, 0, 0, 3, 40, 40);
                emf.xform(36, 1, 0, 0, 1, 0, 0, 1);
            },
            0, 0, 10, 10, {{5, 5, red}, {50, 50, white}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Emf emf;
        emf.nullPen().brush(1, 0, rgb(255, 0, 0)).select(1);
        c.setup(emf);
        emf.rectangle(c.left, c.top, c.right, c.bottom);
        const TBitmap image = render(emfInch(emf));
        expectSamples(image, c.samples);
    }
}

TEST(Metafile, EmfRestoreDCBringsBackObjectsAndMapping)
{
    Emf emf;
    emf.nullPen().brush(1, 0, rgb(255, 0, 0)).brush(2, 0, rgb(0, 0, 255)).select(1);
    emf.record(33, {}); // SaveDC
    emf.select(2).xform(35, 1, 0, 0, 1, 48, 0);
    emf.record(34, {-5});         // no such state: ignored
    emf.rectangle(0, 50, 20, 70); // blue, shifted right
    emf.record(34, {-1});
    emf.rectangle(0, 0, 40, 40);
    expectSamples(
        render(emfInch(emf)), {{20, 20, red}, {68, 20, white}, {58, 60, blue}, {10, 60, white}});
}

TEST(Metafile, EmfClipRectanglesAndTheNullRegion)
{
    Emf emf;
    emf.nullPen().brush(1, 0, rgb(255, 0, 0)).select(1);
    emf.record(30, {0, 0, 48, 96}); // IntersectClipRect
    emf.rectangle(0, 0, 96, 96);
    emf.record(29, {10, 10, 20, 20}); // ExcludeClipRect
    emf.brush(2, 0, rgb(0, 255, 0)).select(2).rectangle(0, 0, 96, 96);
    emf.record(75, {0, 5}); // ExtSelectClipRgn: no region, RGN_COPY
    emf.brush(3, 0, rgb(0, 0, 255)).select(3).rectangle(60, 0, 96, 96);
    expectSamples(
        render(emfInch(emf)), {{15, 15, red}, {30, 30, green}, {55, 50, white}, {72, 50, blue}});
}

TEST(Metafile, EmfPaths)
{
    Emf emf;
    emf.nullPen().brush(1, 0, rgb(255, 0, 0)).select(1);
    emf.record(59, {}); // BeginPath
    emf.record(27, {10, 10}).record(54, {86, 10}).record(54, {48, 86});
    emf.record(61, {}).record(60, {}); // CloseFigure, EndPath
    emf.record(62, {0, 0, 96, 96});    // FillPath
    // Figures drawn inside a bracket paint nothing until the path is used; an aborted path never.
    emf.record(59, {}).rectangle(0, 88, 96, 96).record(68, {}); // AbortPath
    emf.pen(2, 0, 5, rgb(0, 0, 255)).select(2);
    emf.record(59, {}).record(27, {5, 80}).record(54, {30, 80}).record(60, {});
    emf.record(64, {0, 0, 96, 96}); // StrokePath
    expectSamples(
        render(emfInch(emf)), {{48, 30, red}, {10, 60, white}, {20, 80, blue}, {48, 92, white}});
}

TEST(Metafile, EmfArcsPiesChordsAndRoundShapes)
{
    struct Case {
        const char *name;
        std::function<void(Emf &)> draw;
        std::vector<Sample> samples;
    };
    // Start on the right (96, 48), end at the top (48, 0) of a circle filling the picture.
    const auto arc = [](Emf &emf, std::uint32_t type) {
        emf.record(type, {0, 0, 96, 96, 96, 48, 48, 0});
    };
    const Case cases[] = {
        {"pie, counter-clockwise", [&](Emf &emf) { arc(emf, 47); },
            {{70, 25, red}, {25, 70, white}, {25, 25, white}}},
        {"pie, clockwise",
            [&](Emf &emf) {
                emf.record(57, {2});
                arc(emf, 47);
            },
            {{70, 25, white}, {25, 70, red}, {25, 25, red}}},
        {"chord", [&](Emf &emf) { arc(emf, 46); }, {{75, 20, red}, {60, 35, white}}},
        {"ellipse",
            [](Emf &emf) {
                emf.record(42, {0, 0, 96, 48});
            },
            {{48, 24, red}, {48, 72, white}, {2, 2, white}}},
        {"rounded rectangle",
            [](Emf &emf) {
                emf.record(44, {0, 0, 96, 96, 40, 40});
            },
            {{48, 48, red}, {2, 2, white}, {3, 48, red}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Emf emf;
        emf.nullPen().brush(1, 0, rgb(255, 0, 0)).select(1);
        c.draw(emf);
        const TBitmap image = render(emfInch(emf));
        expectSamples(image, c.samples);
    }
}

TEST(Metafile, EmfPolygonsInBothPointSizesAndFillModes)
{
    // Two squares, as a 32-bit and as a 16-bit poly-polygon.
    Emf wide;
    wide.nullPen().brush(1, 0, rgb(255, 0, 0)).select(1);
    wide.record(8,
        {0, 0, 96, 96, 2, 8, 4, 4, 10, 10, 30, 10, 30, 30, 10, 30, 60, 60, 80, 60, 80, 80, 60, 80});
    Emf narrow;
    narrow.nullPen().brush(1, 0, rgb(255, 0, 0)).select(1);
    Bytes points;
    for (int v : {0, 0, 96, 96, 2, 8, 4, 4})
        put32(points, v);
    for (int v : {10, 10, 30, 10, 30, 30, 10, 30, 60, 60, 80, 60, 80, 80, 60, 80})
        put16(points, v);
    narrow.raw(91, points);
    for (const Emf *emf : {&wide, &narrow})
        expectSamples(render(emfInch(*emf)), {{20, 20, red}, {70, 70, red}, {45, 45, white}});

    // Nested squares wound the same way: alternate leaves the hole, winding fills it.
    for (const auto &[mode, inner] : {std::pair {1, white}, std::pair {2, red}}) {
        SCOPED_TRACE(mode);
        Emf emf;
        emf.nullPen().brush(1, 0, rgb(255, 0, 0)).select(1).record(19, {mode});
        emf.record(8,
            {0, 0, 96, 96, 2, 8, 4, 4, 0, 0, 90, 0, 90, 90, 0, 90, 30, 30, 60, 30, 60, 60, 30, 60});
        expectSamples(render(emfInch(emf)), {{10, 10, red}, {45, 45, inner}});
    }

    // A thick 16-bit Bézier: the curve's middle lies at (48, 27.5).
    Emf curve;
    curve.pen(1, 0, 6, rgb(0, 0, 255)).select(1);
    Bytes bezier;
    for (int v : {0, 0, 96, 96, 4})
        put32(bezier, v);
    for (int v : {10, 80, 10, 10, 86, 10, 86, 80})
        put16(bezier, v);
    curve.raw(85, bezier);
    expectSamples(render(emfInch(curve)), {{48, 27, blue}, {48, 50, white}, {12, 61, blue}});
}

TEST(Metafile, BrushesAndPens)
{
    // A cross hatch on an opaque background shows the background colour between its lines; on a
    // transparent one the red beneath shows through.
    for (const auto &[mode, gap] : {std::pair {2, white}, std::pair {1, red}}) {
        SCOPED_TRACE(mode);
        Emf emf;
        emf.nullPen().brush(1, 0, rgb(255, 0, 0)).select(1).rectangle(0, 0, 96, 96);
        emf.record(18, {mode}).brush(2, 2, rgb(0, 0, 0), 4).select(2).rectangle(0, 0, 96, 96);
        const TBitmap image = render(emfInch(emf));
        EXPECT_GT(count(image, 10, 10, 90, 90, black, 0), 400);
        EXPECT_GT(count(image, 10, 10, 90, 90, gap, 0), 3000);
        EXPECT_EQ(
            count(image, 10, 10, 90, 90, black, 0) + count(image, 10, 10, 90, 90, gap, 0), 80 * 80);
    }
    // A hollow brush leaves the inside; the pen draws the outline. Stock objects work too.
    Emf hollow;
    hollow.select(0x80000005).select(0x80000007).rectangle(10, 10, 86, 86);
    const TBitmap outline = render(emfInch(hollow));
    expectSamples(outline, {{48, 48, white}, {48, 10, black}, {10, 48, black}});
    // A dashed line is broken.
    Wmf dashed;
    dashed.pen(1, 0, rgb(0, 0, 0)).select(0).record(0x0214, {500, 0}).record(0x0213, {500, 1000});
    const TBitmap line = render(wmfInch(dashed));
    const int inked = count(line, 0, 47, 96, 50, black, 60);
    EXPECT_GT(inked, 30);
    EXPECT_LT(inked, 90);
}

TEST(Metafile, TextPlacementAndColours)
{
    // Left, right and centre alignment about x = 48 with the baseline at y = 60.
    struct Case {
        std::uint32_t align;
        int left, right; // where the text's ink must be
    };
    const Case cases[] = {{24, 48, 96}, {24 | 2, 0, 48}, {24 | 6, 20, 76}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.align);
        Emf emf;
        emfFont(emf, 1, -20).select(1);
        emf.record(24, {rgb(255, 0, 0)}).record(18, {1}).record(22, {c.align});
        emf.text(48, 60, u"HHH");
        const TBitmap image = render(emfInch(emf));
        const int inside = count(image, c.left, 40, c.right, 62, red, 60);
        EXPECT_GT(inside, 60);
        EXPECT_EQ(count(image, 0, 0, 96, 96, red, 60), inside);
        if (c.align == (24 | 6)) {
            EXPECT_GT(count(image, 20, 40, 48, 62, red, 60), 20);
            EXPECT_GT(count(image, 48, 40, 76, 62, red, 60), 20);
        }
    }

    // An opaque background fills the text's cell; top alignment hangs the text below y.
    Emf opaque;
    emfFont(opaque, 1, -20).select(1);
    opaque.record(24, {rgb(0, 0, 255)}).record(25, {rgb(0, 255, 0)}).record(18, {2});
    opaque.text(10, 10, u"\u00c9t\u00e9");
    const TBitmap cell = render(emfInch(opaque));
    EXPECT_GT(count(cell, 10, 10, 60, 34, green, 0), 100);
    EXPECT_GT(count(cell, 10, 10, 60, 34, blue, 60), 30);
    EXPECT_EQ(count(cell, 0, 0, 96, 9, green, 0), 0);

    // WMF: TextOut in the ANSI code page, and ExtTextOut filling its rectangle first.
    Wmf wmf;
    wmfFont(wmf, -200).select(0);
    wmf.record(0x0209, {Wmf::lowWord(rgb(0, 0, 255)), Wmf::highWord(rgb(0, 0, 255))});
    wmf.record(0x0102, {1});
    wmf.raw(0x0521, {2, 0, 'H', 'i', 0x58, 0x02, 100, 0}); // "Hi" at (100, 600)
    wmf.record(0x0201, {Wmf::lowWord(rgb(0, 255, 0)), Wmf::highWord(rgb(0, 255, 0))});
    // ExtTextOut at (500, 100), ETO_OPAQUE, rectangle 500,100 - 900,300, one character.
    wmf.record(0x0A32, {100, 500, 1, 2, 500, 100, 900, 300, 'W'});
    const TBitmap ansi = render(wmfInch(wmf));
    EXPECT_GT(count(ansi, 9, 57, 50, 82, blue, 60), 30);
    EXPECT_GT(count(ansi, 48, 9, 87, 29, green, 0), 100);
    EXPECT_GT(count(ansi, 48, 9, 87, 29, blue, 60), 10);
}

TEST(Metafile, BlitsWithoutASourceFill)
{
    Wmf wmf;
    wmf.brush(0, rgb(255, 0, 0)).select(0);
    wmf.record(0x061D, {0x0021, 0x00F0, 500, 500, 0, 0});              // PatBlt, PATCOPY
    wmf.record(0x0940, {0x0042, 0x0000, 0, 0, 0, 500, 500, 500, 500}); // DIBBitBlt, BLACKNESS
    expectSamples(render(wmfInch(wmf)), {{24, 24, red}, {72, 72, black}, {72, 24, white}});

    Emf emf;
    emf.brush(1, 0, rgb(0, 0, 255)).select(1);
    // EMR_BITBLT with no bitmap: PATCOPY over the left half.
    Bytes bitblt(16, 0);
    for (std::int64_t v : {0, 0, 48, 96, 0x00F00021, 0, 0})
        put32(bitblt, v);
    for (float v : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f})
        putFloat(bitblt, v);
    for (int i = 0; i < 6; ++i)
        put32(bitblt, 0);
    emf.raw(76, bitblt);
    expectSamples(render(emfInch(emf)), {{24, 48, blue}, {72, 48, white}});
}

TEST(Metafile, BitmapRecordsDrawTheirDibs)
{
    const Bytes dib = twoByTwoDib();
    const std::vector<Sample> quadrants
        = {{24, 24, red}, {72, 24, white}, {24, 72, blue}, {72, 72, green}};

    // META_STRETCHDIB over the whole picture.
    Wmf stretch;
    Bytes wmfRecord;
    put32(wmfRecord, 0x00CC0020);
    for (int v : {0, 2, 2, 0, 0, 1000, 1000, 0, 0})
        put16(wmfRecord, v);
    wmfRecord.insert(wmfRecord.end(), dib.begin(), dib.end());
    stretch.raw(0x0F43, wmfRecord);
    expectSamples(render(wmfInch(stretch)), quadrants);

    // EMR_STRETCHDIBITS, the header and the bits at their offsets.
    Emf emf;
    Bytes emfRecord(16, 0);
    for (std::int64_t v : {0, 0, 0, 0, 2, 2, 80, 40, 120, 16, 0, 0x00CC0020, 96, 96})
        put32(emfRecord, v);
    emfRecord.insert(emfRecord.end(), dib.begin(), dib.end());
    emf.raw(81, emfRecord);
    expectSamples(render(emfInch(emf)), quadrants);

    // META_DIBBITBLT copies pixel for pixel in logical units: 2 units are 0.192 pixels here, so
    // use a picture whose units are pixels.
    Wmf bitblt;
    Bytes blt;
    put32(blt, 0x00CC0020);
    for (int v : {0, 0, 2, 2, 10, 10})
        put16(blt, v);
    blt.insert(blt.end(), dib.begin(), dib.end());
    bitblt.raw(0x0940, blt);
    expectSamples(render(bitblt.placeable(0, 0, 96, 96, 96)),
        {{10, 10, red}, {11, 10, white}, {10, 11, blue}, {11, 11, green}, {12, 12, white}});
}

namespace {

// A picture made to trip the player up, and the pixels it must still draw.
struct HostileCase {
    const char *name;
    Bytes file;
    std::vector<Sample> samples;
};

// A red square at the top left, drawn before the hostile record.
Wmf &redThenGreen(Wmf &wmf)
{
    return wmf.pen(5, 0, 0).select(0).brush(0, rgb(255, 0, 0)).select(1).rectangle(0, 0, 500, 500);
}

// A green square at the bottom right, drawn only when playback goes on past the hostile record.
Wmf &greenRect(Wmf &wmf)
{
    return wmf.brush(0, rgb(0, 255, 0)).select(2).rectangle(500, 500, 1000, 1000);
}

std::vector<HostileCase> hostileWmfCases()
{
    std::vector<HostileCase> cases;
    {
        Wmf wmf;
        redThenGreen(wmf).bytes({0, 0, 0, 0, 0x1B, 0x04}); // a record of no length
        greenRect(wmf);
        cases.push_back(
            {"zero-length record stops playback", wmfInch(wmf), {{24, 24, red}, {72, 72, white}}});
    }
    {
        Wmf wmf;
        redThenGreen(wmf).bytes({0xFF, 0xFF, 0, 0, 0x1B, 0x04}); // runs past the end
        greenRect(wmf);
        cases.push_back(
            {"record past the end stops playback", wmfInch(wmf), {{24, 24, red}, {72, 72, white}}});
    }
    {
        // The header claims 60000 objects; the table stops at its cap, so the brush made last
        // never exists and the rectangle keeps the brush selected before.
        Wmf wmf;
        redThenGreen(wmf);
        for (int i = 2; i < 5000; ++i)
            wmf.brush(1, 0);
        wmf.brush(0, rgb(0, 0, 255)).select(4999).rectangle(500, 500, 1000, 1000);
        cases.push_back({"object table capped", wmf.placeable(0, 0, 1000, 1000, 1000, 60000),
            {{24, 24, red}, {72, 72, red}}});
    }
    {
        Wmf wmf;
        redThenGreen(wmf);
        for (int i = 0; i < 20000; ++i)
            wmf.record(0x001E, {}); // SaveDC, far past the depth kept
        wmf.record(0x0127, {-1});
        greenRect(wmf);
        cases.push_back({"deep SaveDC", wmfInch(wmf), {{24, 24, red}, {72, 72, green}}});
    }
    {
        Wmf wmf;
        redThenGreen(wmf).record(0x0324, {30000, 0, 0, 10, 10}); // 30000 points claimed, 2 held
        wmf.record(0x0538, {2, 60000, 60000, 0, 0});             // poly-polygon, same
        greenRect(wmf);
        cases.push_back(
            {"point counts beyond the record", wmfInch(wmf), {{24, 24, red}, {72, 72, green}}});
    }
    {
        Wmf wmf;
        redThenGreen(wmf).record(0x020C, {0, 0}).record(0x020C, {0, 100});
        greenRect(wmf);
        cases.push_back(
            {"zero window extents ignored", wmfInch(wmf), {{24, 24, red}, {72, 72, green}}});
    }
    return cases;
}

std::vector<HostileCase> hostileEmfCases()
{
    std::vector<HostileCase> cases;
    {
        Emf emf;
        emf.nullPen().brush(1, 0, rgb(255, 0, 0)).select(1);
        emf.rectangle(-2147483647, -2147483647, 2147483647, 2147483647);
        cases.push_back({"absurd coordinates", emfInch(emf), {{0, 0, red}, {95, 95, red}}});
    }
    {
        Emf emf;
        emf.nullPen().brush(1, 0, rgb(255, 0, 0)).select(1);
        emf.xform(35, 1e30f, 0, 0, 1e30f, 0, 0).xform(36, 0, 0, 0, 0, 1e38f, 1e38f, 2);
        emf.record(9, {0, 0}).record(17, {99}).rectangle(0, 0, 20, 20);
        cases.push_back(
            {"absurd transforms ignored", emfInch(emf), {{10, 10, red}, {30, 30, white}}});
    }
    {
        // Far more painting than any picture needs: playback stops once its budget is spent.
        Emf emf;
        emf.nullPen().brush(1, 0, rgb(255, 0, 0)).select(1).rectangle(0, 0, 96, 96);
        emf.brush(2, 0, rgb(0, 0, 255)).select(2);
        for (int i = 0; i < 30000; ++i)
            emf.rectangle(0, 0, 96, 96);
        emf.brush(3, 0, rgb(0, 255, 0)).select(3).rectangle(0, 0, 10, 10);
        cases.push_back({"endless painting", emfInch(emf), {{50, 50, blue}, {5, 5, blue}}});
    }
    {
        Emf emf;
        emfFont(emf, 1, -2147483647).select(1);
        emf.record(24, {rgb(255, 0, 0)});
        emf.text(0, 0, u"W");
        emfFont(emf, 0xFFFFFF, 10).select(0xFFFFFF); // handle far past the table
        // A text record claiming two billion characters.
        emf.record(84, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0x7FFFFFFF, 76, 0, 0, 0, 0, 0, 0});
        // A clip region claiming more rectangles than it holds.
        emf.record(75, {48, 5, 32, 1, 100000, 1600000, 0, 0, 10, 10, 0, 0, 10, 10});
        emf.nullPen().brush(1, 0, rgb(0, 255, 0)).select(1).rectangle(90, 90, 96, 96);
        cases.push_back({"huge font, counts and handles", emfInch(emf), {{93, 93, green}}});
    }
    {
        Emf emf;
        emf.nullPen().brush(1, 0, rgb(255, 0, 0)).select(1).rectangle(0, 0, 48, 48);
        emf.bytes({43, 0, 0, 0, 0, 0, 0, 0}); // EMR_RECTANGLE of size 0
        emf.brush(2, 0, rgb(0, 255, 0)).select(2).rectangle(48, 48, 96, 96);
        cases.push_back({"emf zero-length record", emfInch(emf), {{24, 24, red}, {72, 72, white}}});
    }
    return cases;
}

// Files fuzzing found; it is enough that they play through and give a picture.
std::vector<HostileCase> fuzzFoundCases()
{
    std::vector<HostileCase> cases;
    // A rotated clip rectangle reaching a million pixels beyond the picture.
    cases.push_back({"far clip under rotation",
        sizedToFit(fixture("metafile/fuzz-rotated-clip-far-away.emf")), {}});
    // A clip region rectangle from -2^31 whose width overflowed.
    cases.push_back({"clip region at the int limit",
        sizedToFit(fixture("metafile/fuzz-clip-region-overflow.emf")), {}});
    // A dashed pen widening and stroking a curve a million pixels long.
    cases.push_back(
        {"a million dashes", sizedToFit(fixture("metafile/fuzz-widened-dashes.emf")), {}});
    return cases;
}

} // namespace

TEST(Metafile, HostileRecordsAreClippedOrSkipped)
{
    for (const std::vector<HostileCase> &cases :
        {hostileWmfCases(), hostileEmfCases(), fuzzFoundCases()}) {
        for (const HostileCase &c : cases) {
            SCOPED_TRACE(c.name);
            const TBitmap image = render(c.file);
            ASSERT_FALSE(image.Empty());
            expectSamples(image, c.samples);
        }
    }
}

// Each byte set to 0x00, 0xFF and its complement, and every truncation: the player must just
// return. Sizes above 2048 pixels a side are only measured, not drawn, to keep the sweep quick.
TEST(Metafile, MutationSweep)
{
    Emf small;
    small.nullPen().brush(1, 2, rgb(255, 0, 0), 3).select(1).record(19, {2});
    small.record(91, {0, 0, 96, 96, 1, 3, 3, 0x00050005, 0x0050000A, 0x00500050});
    small.record(33, {}).record(30, {0, 0, 50, 50}).record(47, {0, 0, 96, 96, 96, 48, 48, 0});
    small.record(34, {-1}).text(5, 5, u"ab");
    const Bytes files[]
        = {fixture("metafile/shapes.wmf"), fixture("metafile/shapes.emf"), emfInch(small)};
    const auto play = [](const Bytes &file) {
        int width = 0;
        int height = 0;
        if (codecs::metafileSize(file, width, height) && width <= 2048 && height <= 2048)
            codecs::renderMetafile(file);
    };
    for (const Bytes &original : files) {
        for (std::size_t i = 0; i < original.size(); ++i) {
            Bytes mutated = original;
            for (std::uint8_t value :
                {std::uint8_t {0}, std::uint8_t {0xFF}, static_cast<std::uint8_t>(~original[i])}) {
                mutated[i] = value;
                play(mutated);
            }
            play(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(i)));
        }
    }
    SUCCEED();
}

TEST(TMetafileGraphic, DrawsAtItsPlaceAndNoBitmapTakesItOver)
{
    TMetafile metafile;
    metafile.LoadFromBytes(fixture("metafile/shapes.wmf"));
    EXPECT_EQ(metafile.Width(), 160);
    EXPECT_EQ(metafile.Height(), 120);

    TBitmap target(200, 200);
    metafile.Draw(target, 20, 30);
    expectSamples(target,
        {{20 + 45, 30 + 38, red}, {20 + 80, 30 + 10, black}, {10, 10, white}, {190, 190, white}});

    TBitmap bitmap;
    try {
        bitmap.Assign(metafile);
        ADD_FAILURE() << "a bitmap took a metafile";
    } catch (const EConvertError &error) {
        EXPECT_STREQ(error.what(), "Cannot assign a TMetafile to a TBitmap");
    }

    const Bytes junk = {1, 2, 3, 4};
    EXPECT_THROW(TMetafile().LoadFromBytes(junk), EInvalidGraphic);
}
