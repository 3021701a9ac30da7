// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/bmpwriter.h"
#include "codecs/jpeg.h"
#include "codecs/pngwriter.h"
#include "codectest/CodecTest.h"
#include "graphics/Errors.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using namespace codectest;

namespace fs = std::filesystem;

namespace {

using test_support::FileSizeLimit;

using Save = std::function<void(const TBitmap &, const fs::path &)>;

// Each entry pairs an extension with a routine that saves the bitmap to a path through one writer.
// Both tests run every entry against the same target names.
std::vector<std::pair<const char *, Save>> writers()
{
    return {
        {"bmp",
            [](const TBitmap &bitmap, const fs::path &path) {
                codecs::SaveBitmapToFile(bitmap, path);
            }},
        {"jpg",
            [](const TBitmap &bitmap, const fs::path &path) {
                TJPEGImage jpeg;
                jpeg.Assign(bitmap);
                jpeg.SaveToFile(path);
            }},
        {"png",
            [](const TBitmap &bitmap, const fs::path &path) {
                TPNGObject png;
                png.Assign(bitmap);
                png.SaveToFile(path);
            }},
    };
}

} // namespace

TEST(WriterFiles, AMissingFolderNamesTheFileAndTheReason)
{
    const TemporaryFolder dir;
    const TBitmap bitmap = noiseBitmap(8, 8, PixelFormat::pf24bit);
    for (const auto &[extension, save] : writers()) {
        SCOPED_TRACE(extension);
        // The "missing" subfolder is never created, so opening the target fails. The writer must
        // then throw EFCreateError carrying the full path and the system's reason.
        const fs::path target = dir / "missing" / (std::string("shot.") + extension);
        try {
            save(bitmap, target);
            // FAIL is fatal and ends the test, so a writer that wrongly succeeds skips the formats
            // after it.
            FAIL() << "no error";
        } catch (const EFCreateError &error) {
            EXPECT_EQ(std::string(error.what()),
                "Cannot create file \"" + target.string() + "\". No such file or directory");
        }
    }
}

TEST(WriterFiles, AFailedWriteLeavesTheOldFileAsItWas)
{
    const TemporaryFolder dir;
    // Noise is big in every format: far beyond the limit below.
    const TBitmap bitmap = noiseBitmap(200, 200, PixelFormat::pf32bit);
    for (const auto &[extension, save] : writers()) {
        SCOPED_TRACE(extension);
        const fs::path target = dir / (std::string("shot.") + extension);
        const std::string oldPicture = "old picture";
        // The target is filled with known bytes first, so the check after the failed save can tell
        // whether the writer touched it.
        std::ofstream(target) << oldPicture;
        {
            // The 4096-byte limit is scoped to this block, so the later save that must succeed
            // runs outside it.
            FileSizeLimit limit(4096);
            try {
                save(bitmap, target);
                // ADD_FAILURE lets the test go on, so the old-file check below still runs for this
                // format.
                ADD_FAILURE() << "no error";
            } catch (const EFCreateError &error) {
                EXPECT_EQ(std::string(error.what()),
                    "Cannot create file \"" + target.string() + "\". File too large");
            }
        }
        // The failed save must neither truncate nor replace the existing file.
        EXPECT_EQ(readFile(target), Bytes(oldPicture.begin(), oldPicture.end()));
        // And a write that works replaces it.
        save(bitmap, target);
        EXPECT_GT(fs::file_size(target), 4096u);
    }
    // Exactly three entries, one per format, means no temporary or partial file was left beside
    // the targets.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}
