// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/jpeg.h"
#include "codectest/CodecTest.h"

#include <gtest/gtest.h>

#include <string>

using namespace codectest;

namespace {

// Offset of the first marker FF code outside entropy-coded data, or npos.
std::size_t findMarker(const std::vector<std::uint8_t> &file, std::uint8_t code)
{
    // The walk starts just past the two-byte SOI marker. Each step reads the big-endian segment
    // length, which counts its own two bytes but not the marker, so it moves on 2 + length bytes;
    // FF DB 00 43 moves 2 + 67 = 69 bytes. It stops at the first byte that is not FF, so markers
    // after the first scan's entropy-coded data are never reached.
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        if (file[at + 1] == code)
            return at;
        at += 2 + (std::size_t {file[at + 2]} << 8 | file[at + 3]);
    }
    return std::string::npos;
}

// The file with its frame header's height and width replaced.
std::vector<std::uint8_t> withSize(
    std::vector<std::uint8_t> file, std::uint16_t width, std::uint16_t height)
{
    // The baseline frame header is tried first, then the progressive one, so both the colour and
    // the progressive fixtures can be resized.
    std::size_t frame = findMarker(file, 0xC0);
    if (frame == std::string::npos)
        frame = findMarker(file, 0xC2);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_NE(frame, std::string::npos);
    // Counted from the FF: the code, two length bytes and the precision byte come first, then the
    // height at +5..+6 and the width at +7..+8, both big-endian; a width of 60000 (0xEA60) stores
    // EA at +7 and 60 at +8.
    file[frame + 5] = static_cast<std::uint8_t>(height >> 8);
    file[frame + 6] = static_cast<std::uint8_t>(height);
    file[frame + 7] = static_cast<std::uint8_t>(width >> 8);
    file[frame + 8] = static_cast<std::uint8_t>(width);
    return file;
}

// A progressive file whose first scan is repeated: libjpeg only warns about the progression, so
// the scans go on until something stops them.
std::vector<std::uint8_t> withRepeatedFirstScan(const std::vector<std::uint8_t> &file, int copies)
{
    // start is the SOS marker; end runs past the scan header and its entropy-coded data to the
    // next real marker, an FF followed by neither a stuffed 00 nor a restart code (the F8 mask
    // groups D0 to D7).
    const std::size_t start = findMarker(file, 0xDA);
    std::size_t end = start + 2;
    while (end + 1 < file.size()
        && !(file[end] == 0xFF && file[end + 1] != 0 && (file[end + 1] & 0xF8) != 0xD0))
        ++end;
    // Everything up to the end of the first scan is kept, then the scan (header and data) is
    // appended copies more times, then the rest of the file; 5 copies give six identical first
    // scans in a row.
    std::vector<std::uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end));
    for (int i = 0; i < copies; ++i)
        out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(start),
            file.begin() + static_cast<std::ptrdiff_t>(end));
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(end), file.end());
    return out;
}

} // namespace

// Each fixture is compared with its .expected.ppm reference in the listed format: only the grey
// file is expected at 8 bits, and the CMYK and YCCK files come out as 24-bit.
TEST(JpegReader, DecodesAsDjpegDoes)
{
    const std::pair<const char *, PixelFormat> cases[] = {
        {"colour", PixelFormat::pf24bit},
        {"colour-444", PixelFormat::pf24bit},
        {"grey", PixelFormat::pf8bit},
        {"progressive", PixelFormat::pf24bit},
        {"restart", PixelFormat::pf24bit},
        {"cmyk-adobe", PixelFormat::pf24bit},
        {"cmyk-adobe-ycck", PixelFormat::pf24bit},
        {"cmyk-plain", PixelFormat::pf24bit},
    };
    for (const auto &[name, format] : cases) {
        SCOPED_TRACE(name);
        const codecs::Decoded decoded
            = codecs::decodeJpeg(fixture(std::string("jpeg/") + name + ".jpg"));
        EXPECT_TRUE(
            decodedAs(decoded, format, reference(std::string("jpeg/") + name + ".expected.ppm")));
    }
}

TEST(JpegReader, RefusesBadFilesWithTheirReason)
{
    const std::vector<std::uint8_t> colour = fixture("jpeg/colour.jpg");
    const std::vector<std::uint8_t> progressive = fixture("jpeg/progressive.jpg");
    const auto cut = [](const std::vector<std::uint8_t> &file, std::size_t length) {
        return std::vector<std::uint8_t>(
            file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    };
    // Each case pairs the bytes with the failure text the decoder must give; zero height and zero
    // width are bad data, not bad size.
    const std::pair<std::vector<std::uint8_t>, std::string_view> cases[] = {
        {{}, "not a JPEG"},
        {{'B', 'M', 0, 0}, "not a JPEG"},
        {{0xFF, 0xD8, 0xFF}, "truncated"},
        {cut(colour, colour.size() / 2), "truncated"},
        {cut(progressive, progressive.size() / 2), "truncated"},
        {cut(colour, colour.size() - 2), "truncated"}, // only the end marker is missing
        {withSize(colour, 40, 0), "bad data"},
        {withSize(colour, 0, 24), "bad data"},
        // Beyond a bitmap's limit, refused before libjpeg allocates for the image.
        {withSize(colour, 60000, 60000), "bad size"},
        {withSize(progressive, 60000, 60000), "bad size"},
        {withRepeatedFirstScan(progressive, 600), "too many scans"},
    };
    for (const auto &[file, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_TRUE(refusedWith(codecs::decodeJpeg(file), failure));
    }
    // A few repeated scans are within bounds: libjpeg only warns.
    EXPECT_EQ(codecs::decodeJpeg(withRepeatedFirstScan(progressive, 5)).failure, "");
}

// A file of SOI followed at once by EOI has no frame, and the graphic class turns the refusal into
// EInvalidGraphic; the same object must still load a good file afterwards.
TEST(JpegReader, TheGraphicClassRaisesForABadFile)
{
    TJPEGImage graphic;
    EXPECT_THROW(
        graphic.LoadFromBytes(std::vector<std::uint8_t> {0xFF, 0xD8, 0xFF, 0xD9}), EInvalidGraphic);
    graphic.LoadFromBytes(fixture("jpeg/grey.jpg"));
    ASSERT_NE(graphic.AsBitmap(), nullptr);
    EXPECT_EQ(graphic.AsBitmap()->Width(), 40);
}

TEST(JpegReader, SurvivesMutations)
{
    for (const char *name : {"jpeg/grey.jpg", "jpeg/progressive.jpg", "jpeg/cmyk-adobe-ycck.jpg"}) {
        SCOPED_TRACE(name);
        // The three fixtures cover the grey, progressive and YCCK paths of the decoder.
        mutationSweep(fixture(name), codecs::decodeJpeg, {.headerSize = jpegHeaderSize});
    }
}
