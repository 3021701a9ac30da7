#include "codecs/bmpwriter.h"
#include "codecs/jpeg.h"
#include "codecs/pngwriter.h"
#include "codectest/CodecTest.h"
#include "graphics/Errors.h"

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

using Save = std::function<void(const TBitmap &, const fs::path &)>;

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

// Files may grow to limit bytes while it lives; a write past it fails with EFBIG.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lower = m_old;
        lower.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

TEST(WriterFiles, AMissingFolderNamesTheFileAndTheReason)
{
    const TemporaryFolder dir;
    const TBitmap bitmap = noiseBitmap(8, 8, PixelFormat::pf24bit);
    for (const auto &[extension, save] : writers()) {
        SCOPED_TRACE(extension);
        const fs::path target = dir / "missing" / (std::string("shot.") + extension);
        try {
            save(bitmap, target);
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
        std::ofstream(target) << oldPicture;
        {
            FileSizeLimit limit(4096);
            try {
                save(bitmap, target);
                ADD_FAILURE() << "no error";
            } catch (const EFCreateError &error) {
                EXPECT_EQ(std::string(error.what()),
                    "Cannot create file \"" + target.string() + "\". File too large");
            }
        }
        EXPECT_EQ(readFile(target), Bytes(oldPicture.begin(), oldPicture.end()));
        // And a write that works replaces it.
        save(bitmap, target);
        EXPECT_GT(fs::file_size(target), 4096u);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}
