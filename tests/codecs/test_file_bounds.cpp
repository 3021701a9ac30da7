// SPDX-License-Identifier: GPL-3.0-or-later
// A huge file behind a small image header: the header is looked at first and only what the
// format can use is read, so neither the time nor the memory follows the file's size. What the
// readers are handed of a file they can use must still be all they need.
#include "codecs/Capture.h"
#include "codecs/Formats.h"
#include "codecs/bmpwriter.h"
#include "codecs/jpeg.h"
#include "codecs/pngwriter.h"
#include "codectest/BytesRead.h"
#include "codectest/CodecTest.h"
#include "graphics/Errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

using namespace codectest;

namespace fs = std::filesystem;

namespace {

std::string encoded(void (*encode)(const TBitmap &, const graphics::ByteSink &))
{
    std::string bytes;
    encode(TBitmap(7, 5, PixelFormat::pf24bit), [&](const void *data, std::size_t size) {
        bytes.append(static_cast<const char *>(data), size);
    });
    return bytes;
}

std::string targa()
{
    std::string bytes(18, '\0');
    bytes[2] = 2; // uncompressed true colour
    bytes[12] = 7, bytes[14] = 5, bytes[16] = 24;
    return bytes + std::string(7 * 5 * 3, '\x80');
}

std::string netpbm()
{
    return "P6\n# seven by five\n7 5\n255\n" + std::string(7 * 5 * 3, '\x40');
}

constexpr std::uint64_t HugeSize = std::uint64_t {4} << 30;
// The head, the allowance for metadata and a little: far below the file's size.
constexpr std::uint64_t MostRead = std::uint64_t {20} << 20;

struct HugeFile {
    TemporaryFolder folder;
    fs::path path;
    HugeFile(const std::string &name, const Bytes &start)
        : path(folder.put(name, start))
    {
        fs::resize_file(path, HugeSize); // a hole: no disk space, but gigabytes to read
    }
};

// A reader's answer: the graphic, or why there is none.
struct Reading {
    std::unique_ptr<TGraphic> graphic;
    std::string refusal;
};

Reading reading(const std::function<std::unique_ptr<TGraphic>()> &read)
{
    try {
        return {read(), {}};
    } catch (const std::exception &error) {
        return {nullptr, error.what()};
    }
}

Reading readBytes(const fs::path &name, const Bytes &bytes)
{
    const graphics::FileFormat *format = codecs::StandardFormats().FindForFile(name);
    EXPECT_NE(format, nullptr) << name;
    if (!format)
        return {};
    return reading([&] { return format->load(bytes, name, PixelFormat::pf24bit); });
}

Reading readGraphicFile(const fs::path &path)
{
    return reading([&] { return codecs::StandardFormats().LoadFromFile(path); });
}

// The same refusal, or graphics of one class and size that draw the same pixels. Metafiles draw
// only inside a GUI application; their class and size stand for them.
::testing::AssertionResult sameReading(const Reading &got, const Reading &expected)
{
    if (!got.graphic || !expected.graphic) {
        if (!got.graphic && !expected.graphic && got.refusal == expected.refusal)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << "read as \"" << got.refusal << "\", expected \"" << expected.refusal << "\"";
    }
    const TGraphic &a = *got.graphic;
    const TGraphic &b = *expected.graphic;
    if (a.ClassName() != b.ClassName() || a.Width() != b.Width() || a.Height() != b.Height())
        return ::testing::AssertionFailure()
            << a.ClassName() << " " << a.Width() << " x " << a.Height() << ", expected "
            << b.ClassName() << " " << b.Width() << " x " << b.Height();
    if (a.ClassName() == "TMetafile")
        return ::testing::AssertionSuccess();
    if (a.AsBitmap() && a.AsBitmap()->GetPixelFormat() != b.AsBitmap()->GetPixelFormat())
        return ::testing::AssertionFailure() << "another pixel format";
    TBitmap drawnA(a.Width(), a.Height(), PixelFormat::pf32bit);
    TBitmap drawnB(b.Width(), b.Height(), PixelFormat::pf32bit);
    a.Draw(drawnA, 0, 0);
    b.Draw(drawnB, 0, 0);
    for (int y = 0; y < drawnA.Height(); ++y) {
        if (!std::ranges::equal(drawnA.Row(y), drawnB.Row(y)))
            return ::testing::AssertionFailure() << "row " << y << " differs";
    }
    return ::testing::AssertionSuccess();
}

Bytes toBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

void putBe(Bytes &bytes, std::size_t at, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<std::size_t>(i)]
            = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

void insertAt(Bytes &bytes, std::size_t at, const Bytes &inserted)
{
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
}

// More than a head of padding, so that what follows it is found through the pieces.
const Bytes Padding(4 * graphics::FileHeadBytes, 0);

// Data past the head, found by offsets, lengths and tables in the file.
std::vector<std::pair<std::string, Bytes>> filesWithDataPastTheHead()
{
    std::vector<std::pair<std::string, Bytes>> files;
    const auto padded = [&](const std::string &name, const std::string &source, auto change) {
        Bytes bytes = fixture(source);
        change(bytes);
        EXPECT_GT(bytes.size(), graphics::FileHeadBytes) << name;
        files.emplace_back(name, std::move(bytes));
    };
    const auto pad = static_cast<std::uint32_t>(Padding.size());

    // The pixels lie where the file header says.
    padded("far-pixels.bmp", "bmp/rgb24.bmp", [&](Bytes &bytes) {
        const std::uint32_t offset = readLe(bytes, 10, 4);
        insertAt(bytes, offset, Padding);
        putLe(bytes, 10, offset + pad, 4);
        putLe(bytes, 2, bytes.size(), 4);
    });
    // A long comment before the image.
    padded("comment.gif", "gif/plain.gif", [&](Bytes &bytes) {
        const std::uint8_t flags = bytes[10];
        const std::size_t table = (flags & 0x80) ? std::size_t {3} << ((flags & 7) + 1) : 0;
        Bytes comment = {0x21, 0xFE};
        for (std::size_t i = 0; i < Padding.size() / 255; ++i) {
            comment.push_back(255);
            comment.insert(comment.end(), 255, 'c');
        }
        comment.push_back(0);
        insertAt(bytes, 13 + table, comment);
    });
    // Application segments of the longest kind before the frame header.
    padded("segments.jpg", "jpeg/colour.jpg", [&](Bytes &bytes) {
        Bytes segments;
        for (int i = 0; i < 5; ++i) {
            segments.insert(segments.end(), {0xFF, 0xEF, 0xFF, 0xFF});
            segments.insert(segments.end(), 0xFFFF - 2, 0);
        }
        insertAt(bytes, 2, segments);
    });
    // Image data after a gap the directory points over.
    padded("far-images.ico", "ico/mask-8bit.ico", [&](Bytes &bytes) {
        const std::uint32_t count = readLe(bytes, 4, 2);
        insertAt(bytes, 6 + 16 * count, Padding);
        for (std::uint32_t i = 0; i < count; ++i)
            putLe(bytes, 6 + 16 * i + 12, readLe(bytes, 6 + 16 * i + 12, 4) + pad, 4);
    });
    // A large comment record; the header counts it.
    padded("comment.emf", "metafile/shapes.emf", [&](Bytes &bytes) {
        const std::uint32_t headerSize = readLe(bytes, 4, 4);
        Bytes record;
        appendLe(record, 70, 4); // EMR_GDICOMMENT
        appendLe(record, pad, 4);
        appendLe(record, pad - 12, 4);
        record.resize(pad);
        insertAt(bytes, headerSize, record);
        putLe(bytes, 48, readLe(bytes, 48, 4) + pad, 4);
        putLe(bytes, 52, readLe(bytes, 52, 4) + 1, 4);
    });
    // Large image resources between the header and the packed rows with their lengths.
    padded("resources.psd", "psd/rgb-rle.psd", [&](Bytes &bytes) {
        const std::size_t resources = 26 + 4 + readBe(bytes, 26, 4);
        const std::uint32_t length = readBe(bytes, resources, 4);
        insertAt(bytes, resources + 4 + length, Padding);
        putBe(bytes, resources, length + pad, 4);
    });
    // A block no reader knows before the ones it needs.
    padded("unknown-block.psp", "psp/v6-composite.psp", [&](Bytes &bytes) {
        Bytes block = {'~', 'B', 'K', 0, 0x7F, 0};
        appendLe(block, pad, 4);
        block.insert(block.end(), Padding.begin(), Padding.end());
        insertAt(bytes, 36, block);
    });
    // Packed rows after a gap their table points over.
    padded("far-rows.sgi", "sgi/rgb-rle.sgi", [&](Bytes &bytes) {
        const std::uint32_t rows = readBe(bytes, 8, 2) * readBe(bytes, 10, 2);
        insertAt(bytes, 512 + rows * 8, Padding);
        for (std::uint32_t row = 0; row < rows; ++row)
            putBe(bytes, 512 + row * 4, readBe(bytes, 512 + row * 4, 4) + pad, 4);
    });
    padded("far-lines.rla", "rla/rgb.rla", [&](Bytes &bytes) {
        const std::uint32_t lines = readBe(bytes, 14, 2) - readBe(bytes, 12, 2) + 1;
        insertAt(bytes, 740 + lines * 4, Padding);
        for (std::uint32_t line = 0; line < lines; ++line)
            putBe(bytes, 740 + line * 4, readBe(bytes, 740 + line * 4, 4) + pad, 4);
    });
    // The base image of a Photo CD file lies at a fixed place far into it.
    padded("base.pcd", "pcd/blocks.pcd.gz", [](Bytes &) {});

    // A 4 x 3 grey TIFF in three strips, its directory and the tables of the strips' offsets and
    // lengths after a gap, the strips after another.
    Bytes tiff = {'I', 'I', 42, 0, 0, 0, 0, 0};
    tiff.insert(tiff.end(), Padding.begin(), Padding.end());
    putLe(tiff, 4, tiff.size(), 4);
    constexpr std::uint32_t entryCount = 9;
    const auto offsetsAt = static_cast<std::uint32_t>(tiff.size() + 2 + entryCount * 12 + 4);
    const std::uint32_t lengthsAt = offsetsAt + 3 * 4;
    const std::uint32_t stripsAt = lengthsAt + 3 * 4 + pad;
    const std::uint32_t entries[entryCount][4] = {
        // tag, type (3 SHORT, 4 LONG), count, value or offset
        {256, 3, 1, 4}, // width
        {257, 3, 1, 3}, // height
        {258, 3, 1, 8}, // bits per sample
        {259, 3, 1, 1}, // no compression
        {262, 3, 1, 1}, // black is zero
        {273, 4, 3, offsetsAt},
        {277, 3, 1, 1}, // samples per pixel
        {278, 3, 1, 1}, // rows per strip
        {279, 4, 3, lengthsAt},
    };
    appendLe(tiff, entryCount, 2);
    for (const auto &entry : entries) {
        appendLe(tiff, entry[0], 2);
        appendLe(tiff, entry[1], 2);
        appendLe(tiff, entry[2], 4);
        appendLe(tiff, entry[3], 4);
    }
    appendLe(tiff, 0, 4); // no next directory
    for (std::uint32_t strip = 0; strip < 3; ++strip)
        appendLe(tiff, stripsAt + strip * 4, 4);
    for (int strip = 0; strip < 3; ++strip)
        appendLe(tiff, 4, 4);
    tiff.insert(tiff.end(), Padding.begin(), Padding.end());
    for (std::uint8_t i = 0; i < 12; ++i)
        tiff.push_back(static_cast<std::uint8_t>(i * 20));
    files.emplace_back("strips.tif", std::move(tiff));
    return files;
}

std::set<std::string> registeredExtensions()
{
    std::set<std::string> extensions;
    for (const graphics::FileFormat &format : codecs::StandardFormats().Entries())
        extensions.insert(format.extension);
    return extensions;
}

} // namespace

TEST(FileBounds, ASmallImageBeforeAHugeTailIsReadWithoutTheTail)
{
    const std::pair<const char *, std::string> cases[] = {
        {"a.png", encoded(codecs::encodePng)},
        {"a.bmp", encoded(codecs::encodeBmp)},
        {"a.jpg", encoded(codecs::encodeJpeg)},
        {"a.tga", targa()},
        {"a.ppm", netpbm()},
    };
    for (const auto &[name, start] : cases) {
        SCOPED_TRACE(name);
        const HugeFile file(name, toBytes(start));
        const std::uint64_t before = bytesRead();
        const auto graphic = codecs::StandardFormats().LoadFromFile(file.path);
        EXPECT_LT(bytesRead() - before, MostRead);
        ASSERT_TRUE(graphic);
        EXPECT_EQ(graphic->Width(), 7);
        EXPECT_EQ(graphic->Height(), 5);
    }
}

// Whatever its extension, such a file is decided from its head; none is read to the cap.
TEST(FileBounds, AHugeFileOfZerosIsRefusedAfterItsHead)
{
    for (const std::string &extension : registeredExtensions()) {
        SCOPED_TRACE(extension);
        const HugeFile file("zeros." + extension, {});
        const std::uint64_t before = bytesRead();
        EXPECT_THROW(codecs::StandardFormats().LoadFromFile(file.path), EInvalidGraphic);
        EXPECT_LE(bytesRead() - before, graphics::FileHeadBytes + 4096); // and /proc/self/io
    }
}

// Icons are never taken in, so an icon file is passed over before a byte of it is read.
TEST(FileBounds, AnIconIsPassedOverUnread)
{
    const HugeFile file("huge.ico", fixture("ico/mask-8bit.ico"));
    const std::uint64_t before = bytesRead();
    try {
        codecs::parkedFileBitmap(codecs::StandardFormats(), file.path);
        ADD_FAILURE() << "the icon was taken";
    } catch (const EInvalidGraphic &error) {
        EXPECT_STREQ(error.what(), "Icons are not converted");
    }
    EXPECT_LE(bytesRead() - before, 4096u); // /proc/self/io itself
}

// Heads that begin as their format does and then say nothing usable, or point into the hole.
TEST(FileBounds, AHugeFileWithAHollowHeadIsRefusedWithoutReadingIt)
{
    Bytes negativeWidth(54);
    negativeWidth[0] = 'B', negativeWidth[1] = 'M';
    putLe(negativeWidth, 14, 40, 4);         // information header size
    putLe(negativeWidth, 18, 0xFFFFFFF9, 4); // width -7
    putLe(negativeWidth, 22, 5, 4);
    putLe(negativeWidth, 26, 1, 2); // planes
    putLe(negativeWidth, 28, 24, 2);
    // RGB, 7 x 5, 8 bits, then a colour section of 4 GiB.
    const Bytes longSection = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0,
        0, 7, 0, 8, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::pair<const char *, Bytes> cases[] = {
        {"start-then-nothing.jpg", {0xFF, 0xD8}},
        {"endless-comment.ppm", toBytes("P6 7 5 # and so on")},
        {"negative-width.bmp", negativeWidth},
        {"section-past-the-end.psd", longSection},
        {"directory-in-the-hole.tif", {'I', 'I', 42, 0, 0, 0, 0, 0x40}}, // at 1 GiB
        {"directory-of-nothing.ico", {0, 0, 1, 0, 0xFF, 0xFF}},
        {"comment-into-the-hole.gif", toBytes(std::string("GIF89a\x07\0\x05\0\0\0\0\x21\xFE", 15))},
    };
    for (const auto &[name, head] : cases) {
        SCOPED_TRACE(name);
        const HugeFile file(name, head);
        const std::uint64_t before = bytesRead();
        EXPECT_THROW(codecs::StandardFormats().LoadFromFile(file.path), EInvalidGraphic);
        EXPECT_LT(bytesRead() - before, MostRead);
    }
}

TEST(FileBounds, EveryFormatReadsASmallImageBeforeAHugeHoleWithoutTheHole)
{
    ASSERT_EQ(std::size(extensionFixtures), registeredExtensions().size());
    for (const ExtensionFixture &row : extensionFixtures) {
        SCOPED_TRACE(row.extension);
        const std::string name = std::string("hole.") + row.extension;
        const Bytes bytes = fixture(row.fixture);
        const Reading alone = readBytes(name, bytes);
        ASSERT_TRUE(alone.graphic) << alone.refusal;

        const HugeFile file(name, bytes);
        const std::uint64_t before = bytesRead();
        const Reading got = readGraphicFile(file.path);
        EXPECT_LT(bytesRead() - before, MostRead);
        // The hole may change colours (a Paintbrush palette sits at the end of its file), not
        // what the picture is.
        ASSERT_TRUE(got.graphic) << got.refusal;
        EXPECT_EQ(got.graphic->ClassName(), alone.graphic->ClassName());
        EXPECT_EQ(got.graphic->Width(), alone.graphic->Width());
        EXPECT_EQ(got.graphic->Height(), alone.graphic->Height());
    }
}

// Formats that keep their data where the head does not reach are measured by reading the pieces
// their tables point to: all that the reader needs is read, and no more when a hole follows.
TEST(FileBounds, DataPastTheHeadIsReadAsFarAsTheFileSays)
{
    TemporaryFolder folder;
    for (const auto &[name, bytes] : filesWithDataPastTheHead()) {
        SCOPED_TRACE(name);
        const Reading expected = readBytes(name, bytes);
        ASSERT_TRUE(expected.graphic) << expected.refusal;
        EXPECT_TRUE(sameReading(readGraphicFile(folder.put(name, bytes)), expected));

        const HugeFile file(name, bytes);
        const std::uint64_t before = bytesRead();
        EXPECT_TRUE(sameReading(readGraphicFile(file.path), expected));
        EXPECT_LT(bytesRead() - before, MostRead);
    }
}

// Every fixture of a registered extension, good or damaged, reads from its file exactly as its
// reader reads all of its bytes: no bound cuts off anything a reader uses.
TEST(FileBounds, EveryFixtureReadsAsItsWholeBytesDo)
{
    TemporaryFolder folder;
    int checked = 0;
    for (const auto &entry : fs::recursive_directory_iterator(FIXTURE_DIR)) {
        const std::string relative = fs::relative(entry.path(), FIXTURE_DIR).string();
        std::string name = entry.path().filename().string();
        if (name.ends_with(".gz"))
            name.resize(name.size() - 3);
        if (!entry.is_regular_file() || !codecs::StandardFormats().FindForFile(name))
            continue;
        SCOPED_TRACE(relative);
        const Bytes bytes = fixture(relative);
        // Named apart, so that a companion file (a Dr. Halo palette) is missed by both readings.
        const fs::path path = folder.put(std::to_string(checked++) + "-" + name, bytes);
        EXPECT_TRUE(sameReading(readGraphicFile(path), readBytes(path, bytes)));
    }
    EXPECT_GT(checked, 200) << "the fixtures were not found";
}
