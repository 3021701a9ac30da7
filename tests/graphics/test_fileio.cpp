#include "graphics/Errors.h"
#include "graphics/FileIO.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("clipstow-io-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

std::string content(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const graphics::ByteSink &sink, const std::string &text)
{
    sink(text.data(), text.size());
}

} // namespace

TEST(FileIO, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    TempDir dir;
    const fs::path target = dir.path / "shot.png";
    graphics::WriteFileAtomically(target, [](const auto &sink) { writeText(sink, "old"); });
    EXPECT_THROW(graphics::WriteFileAtomically(target,
                     [](const auto &sink) {
                         writeText(sink, "half");
                         throw EFCreateError("disk full");
                     }),
        EFCreateError);
    EXPECT_EQ(content(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(FileIO, NoReplaceKeepsAnExistingFile)
{
    TempDir dir;
    const fs::path target = dir.path / "00001234.bmp";
    EXPECT_TRUE(graphics::WriteFileAtomically(
        target, [](const auto &sink) { writeText(sink, "mine"); }, graphics::Replace::No));
    EXPECT_FALSE(graphics::WriteFileAtomically(
        target, [](const auto &sink) { writeText(sink, "new"); }, graphics::Replace::No));
    EXPECT_EQ(content(target), "mine");
}

TEST(FileIO, ErrorsNameTheFileAndTheReason)
{
    TempDir dir;
    const fs::path target = dir.path / std::string(300, 'x');
    try {
        graphics::WriteFileAtomically(
            target / "a.bmp", [](const auto &sink) { writeText(sink, "x"); });
        FAIL();
    } catch (const EFCreateError &error) {
        EXPECT_EQ(std::string(error.what())
                      .rfind("Cannot create file \"" + (target / "a.bmp").string() + "\". ", 0),
            0u);
    }
    EXPECT_THROW(graphics::ReadWholeFile(dir.path), EFOpenError);
    EXPECT_THROW(graphics::ReadWholeFile(dir.path / "missing.png"), EFOpenError);
}
