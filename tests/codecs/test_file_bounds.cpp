// SPDX-License-Identifier: GPL-3.0-or-later
// A huge file behind a small image header: the header is looked at first and only what the
// format can use is read, so neither the time nor the memory follows the file's size.
#include "codecs/Formats.h"
#include "codecs/bmpwriter.h"
#include "codecs/jpeg.h"
#include "codecs/pngwriter.h"
#include "codectest/CodecTest.h"
#include "graphics/Errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace codectest;

namespace fs = std::filesystem;

namespace {

// What this process has read from files so far.
std::uint64_t bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return 0;
}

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

constexpr std::uint64_t HugeSize = std::uint64_t {1} << 30;
// The head, the allowance for metadata and a little: far below the file's size.
constexpr std::uint64_t MostRead = std::uint64_t {20} << 20;

struct HugeFile {
    TemporaryFolder folder;
    fs::path path;
    HugeFile(const std::string &name, const std::string &start)
        : path(folder.put(name, Bytes(start.begin(), start.end())))
    {
        fs::resize_file(path, HugeSize); // a hole: no disk space, but a gigabyte to read
    }
};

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
        const HugeFile file(name, start);
        const std::uint64_t before = bytesRead();
        const auto graphic = codecs::StandardFormats().LoadFromFile(file.path);
        EXPECT_LT(bytesRead() - before, MostRead);
        ASSERT_TRUE(graphic);
        EXPECT_EQ(graphic->Width(), 7);
        EXPECT_EQ(graphic->Height(), 5);
    }
}

TEST(FileBounds, AHugeFileWithoutTheFormatsSignatureIsRefusedAfterItsHead)
{
    for (const char *name : {"zeros.png", "zeros.jpg", "zeros.eps"}) {
        SCOPED_TRACE(name);
        const HugeFile file(name, "");
        const std::uint64_t before = bytesRead();
        EXPECT_THROW(codecs::StandardFormats().LoadFromFile(file.path), EInvalidGraphic);
        EXPECT_LE(bytesRead() - before, graphics::FileHeadBytes + 4096); // and /proc/self/io
    }
}
