// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/Errors.h"
#include "graphics/FileIO.h"
#include "support/FileSizeLimit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace fs = std::filesystem;

namespace {

using test_support::FileSizeLimit;

// The directory name holds the process id, and on destruction the directory is removed with
// everything under it.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("clipstow-io-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

std::string content(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file as binary; if the file cannot be opened, the stream fails and this
    // gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const graphics::ByteSink &sink, const std::string &text)
{
    sink(text.data(), text.size());
}

void writeFile(const fs::path &file, const std::string &text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// Counts the direct entries of a folder, so a test can see that no temporary file was left beside
// the target.
std::size_t entries(const fs::path &folder)
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A FAT file system image mounted through FUSE, as a USB stick is: no hard links, no
// RENAME_NOREPLACE, no symbolic links.
class FatMount
{
public:
    // Makes an 8 MiB image, formats it with mkfs.vfat and mounts it with fusefat; it counts as
    // mounted only if both commands exit with 0, and && skips the mount once the format has
    // failed.
    explicit FatMount(const fs::path &base)
        : m_image(base / "stick.img")
        , m_dir(base / "stick")
    {
        fs::create_directories(m_dir);
        std::ofstream(m_image).close();
        fs::resize_file(m_image, 8 << 20);
        const std::string make = "mkfs.vfat '" + m_image.string() + "' >/dev/null 2>&1";
        const std::string mount
            = "fusefat -o rw+ '" + m_image.string() + "' '" + m_dir.string() + "' >/dev/null 2>&1";
        m_mounted = std::system(make.c_str()) == 0 && std::system(mount.c_str()) == 0;
    }
    // Unmounts only what this object mounted.
    ~FatMount()
    {
        if (m_mounted)
            (void)std::system(("fusermount -u '" + m_dir.string() + "'").c_str());
    }
    // Copying is deleted so the unmount runs only once.
    FatMount(const FatMount &) = delete;
    FatMount &operator=(const FatMount &) = delete;

    bool mounted() const { return m_mounted; }
    const fs::path &dir() const { return m_dir; }

private:
    fs::path m_image, m_dir;
    bool m_mounted = false;
};

} // namespace

TEST(FileIO, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    TempDir dir;
    const fs::path target = dir.path / "shot.png";
    // The first save puts "old" in place; the second throws from inside the writer after it has
    // already written "half".
    graphics::WriteFileAtomically(target, [](const auto &sink) { writeText(sink, "old"); });
    EXPECT_THROW(graphics::WriteFileAtomically(target,
                     [](const auto &sink) {
                         writeText(sink, "half");
                         throw EFCreateError("disk full");
                     }),
        EFCreateError);
    EXPECT_EQ(content(target), "old");
    // One entry means the failed save left no temporary behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// A save ended by SIGKILL half way (a logout, the OOM killer) leaves nothing in the user's folder,
// and the file it was to replace stays as it was: for root, and for a user without privileges,
// who links an unnamed file in another way.
TEST(FileIO, ASaveKilledHalfWayLeavesNothingBehind)
{
    TempDir dir;
    // A mode of 0777 lets the child running as uid 65534 create files here.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
    const fs::path kept = dir.path / "kept.png";
    writeFile(kept, "old");
    ASSERT_EQ(::chmod(kept.c_str(), 0666), 0);
    // Root and the unprivileged uid 65534 each save a new name (Replace::No) and a replacement
    // (Replace::Yes).
    const struct {
        uid_t user;
        const char *name;
        graphics::Replace replace;
    } cases[] = {
        {0, "kept.png", graphics::Replace::Yes},
        {0, "00001234.png", graphics::Replace::No},
        {65534, "00001235.png", graphics::Replace::No},
        {65534, "new.png", graphics::Replace::Yes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.user) + " " + c.name);
        // Each case runs in a child process, so the SIGKILL ends only that child.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group id is set first, because once setuid drops root the process can no longer
            // change its group; exit code 3 marks that step failing.
            if (c.user != 0 && (::setgid(c.user) != 0 || ::setuid(c.user) != 0))
                ::_exit(3);
            graphics::WriteFileAtomically(
                dir.path / c.name,
                [](const auto &sink) {
                    writeText(sink, std::string(3 << 20, 'x')); // past the gathering buffer
                    ::raise(SIGKILL);
                },
                c.replace);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Ending with exit code 0 would mean the writer returned without raise killing it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // kept.png is still the only entry, so neither the new name nor a temporary survives the
        // kill.
        EXPECT_EQ(entries(dir.path), 1u);
        EXPECT_EQ(content(kept), "old");
    }

    // The same user's saves that end normally are in place, with the user's ownership.
    for (const auto &[name, replace] : {std::pair {"00001236.png", graphics::Replace::No},
             std::pair {"kept.png", graphics::Replace::Yes}}) {
        // Ordinary saves by uid 65534 are checked here: one new name and one replacement of the
        // root-owned kept.png.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const bool written = graphics::WriteFileAtomically(
                dir.path / name, [](const auto &sink) { writeText(sink, "new"); }, replace);
            ::_exit(written ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " " << status;
        EXPECT_EQ(content(dir.path / name), "new");
        struct stat info {
        };
        ASSERT_EQ(::stat((dir.path / name).c_str(), &info), 0);
        // A uid of 65534, even on kept.png, shows the file was replaced by one the saving user
        // made.
        EXPECT_EQ(info.st_uid, 65534u);
    }
    // Two entries: kept.png and 00001236.png.
    EXPECT_EQ(entries(dir.path), 2u);
}

TEST(FileIO, NoReplaceKeepsAnExistingFile)
{
    TempDir dir;
    const fs::path target = dir.path / "00001234.bmp";
    // With Replace::No, the first save returns true and a save over an existing file returns
    // false.
    EXPECT_TRUE(graphics::WriteFileAtomically(
        target, [](const auto &sink) { writeText(sink, "mine"); }, graphics::Replace::No));
    EXPECT_FALSE(graphics::WriteFileAtomically(
        target, [](const auto &sink) { writeText(sink, "new"); }, graphics::Replace::No));
    EXPECT_EQ(content(target), "mine");
}

TEST(FileIO, ErrorsNameTheFileAndTheReason)
{
    TempDir dir;
    // A 300-character name is longer than Linux file systems allow for one name, so creating a
    // file beneath it fails.
    const fs::path target = dir.path / std::string(300, 'x');
    try {
        graphics::WriteFileAtomically(
            target / "a.bmp", [](const auto &sink) { writeText(sink, "x"); });
        FAIL();
    } catch (const EFCreateError &error) {
        // rfind(..., 0) == 0 checks the message only for this prefix; any reason after it is
        // allowed.
        EXPECT_EQ(std::string(error.what())
                      .rfind("Cannot create file \"" + (target / "a.bmp").string() + "\". ", 0),
            0u);
    }
    // Reading a directory and reading a missing file both throw EFOpenError.
    EXPECT_THROW(graphics::ReadWholeFile(dir.path), EFOpenError);
    EXPECT_THROW(graphics::ReadWholeFile(dir.path / "missing.png"), EFOpenError);
}

TEST(FileIO, SavingThroughALinkReplacesTheFileItNamesAndKeepsItsMode)
{
    TempDir dir;
    fs::create_directories(dir.path / "real");
    const fs::path file = dir.path / "real" / "shot.png";
    writeFile(file, "old");
    ::chmod(file.c_str(), 0640);
    // A relative link to a relative link, as a user's folder of shortcuts might hold.
    fs::create_symlink("real/shot.png", dir.path / "inner");
    // The chain runs outer → inner → real/shot.png, and each link is relative to its own folder.
    fs::create_symlink("inner", dir.path / "outer");

    graphics::WriteFileAtomically(
        dir.path / "outer", [](const auto &sink) { writeText(sink, "new"); });
    // The save passes through both links without replacing either of them.
    EXPECT_TRUE(fs::is_symlink(dir.path / "outer"));
    EXPECT_TRUE(fs::is_symlink(dir.path / "inner"));
    EXPECT_EQ(content(file), "new");
    struct stat info {
    };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // One entry in real means the save left no temporary beside the file.
    EXPECT_EQ(entries(dir.path / "real"), 1u);

    // A link to a file not yet there makes the file.
    fs::create_symlink("real/later.png", dir.path / "dangling");
    graphics::WriteFileAtomically(
        dir.path / "dangling", [](const auto &sink) { writeText(sink, "x"); });
    EXPECT_TRUE(fs::is_symlink(dir.path / "dangling"));
    EXPECT_EQ(content(dir.path / "real" / "later.png"), "x");

    // A loop of links is refused, and nothing is left behind.
    fs::create_symlink("loop2", dir.path / "loop1");
    fs::create_symlink("loop1", dir.path / "loop2");
    EXPECT_THROW(graphics::WriteFileAtomically(
                     dir.path / "loop1", [](const auto &sink) { writeText(sink, "x"); }),
        EFCreateError);
    // Six entries (real, inner, outer, dangling, loop1, loop2) mean the refused save left nothing
    // extra.
    EXPECT_EQ(entries(dir.path), 6u);
}

TEST(FileIO, AFifoIsRefusedWithoutWaitingForAWriter)
{
    TempDir dir;
    const fs::path fifo = dir.path / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The read runs on another thread, because opening a FIFO for reading can block until a writer
    // opens it.
    auto reading = std::async(std::launch::async, [&] {
        try {
            graphics::ReadWholeFile(fifo);
        } catch (const EFOpenError &) {
            return true;
        }
        return false;
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked open go, so the test can end and report.
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        ::close(writer);
        reading.wait();
        FAIL() << "opening a FIFO waited for a writer";
    }
    // This is true only if ReadWholeFile threw EFOpenError.
    EXPECT_TRUE(reading.get());
}

TEST(FileIO, AReaderGetsTheHeadFirstAndNoMoreThanItCanUse)
{
    TempDir dir;
    const fs::path file = dir.path / "big.raw";
    // Letters cycle through a..z, so any wrong offset or length shows in the text that comes back.
    std::string text(3 * graphics::FileHeadBytes, 'a');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    writeFile(file, text);

    std::size_t headSeen = 0;
    std::uint64_t sizeSeen = 0;
    // The callback sees the head and the file size and returns how many bytes it needs; here that
    // is 10 past the head.
    const auto usable
        = [&](std::span<const std::uint8_t> head, std::uint64_t size, graphics::FilePieces &) {
              headSeen = head.size();
              sizeSeen = size;
              return std::uint64_t {graphics::FileHeadBytes + 10};
          };
    const auto bytes = graphics::ReadWholeFile(file, std::uint64_t {1} << 32, usable);
    EXPECT_EQ(headSeen, graphics::FileHeadBytes);
    EXPECT_EQ(sizeSeen, text.size());
    EXPECT_EQ(
        std::string(bytes.begin(), bytes.end()), text.substr(0, graphics::FileHeadBytes + 10));

    // Less than the head, more than the file, and a cap below both.
    const std::tuple<std::uint64_t, std::uint64_t, std::size_t> cases[]
        = {{10, 1 << 20, 10}, {1 << 30, 1 << 30, text.size()}, {1 << 30, 100, 100}};
    for (const auto &[wanted, cap, got] : cases) {
        const auto part = graphics::ReadWholeFile(
            file, cap, [&](std::span<const std::uint8_t>, std::uint64_t, graphics::FilePieces &) {
                return wanted;
            });
        EXPECT_EQ(std::string(part.begin(), part.end()), text.substr(0, got))
            << wanted << " " << cap;
    }
}

// A format whose head points further in reads pieces there without disturbing the read that
// follows, and no file can make it read without end.
TEST(FileIO, PiecesFurtherInAreReadWithinABudget)
{
    TempDir dir;
    const fs::path file = dir.path / "big.raw";
    std::string text(3 * graphics::FileHeadBytes, 'a');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i * 7 % 26);
    writeFile(file, text);
    const auto piece = [](const std::optional<std::vector<std::uint8_t>> &bytes) {
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(nothing)");
    };

    const auto usable
        = [&](std::span<const std::uint8_t>, std::uint64_t size, graphics::FilePieces &pieces) {
              // Each piece is read at an offset of its own, outside the head.
              const std::uint64_t further = 2 * graphics::FileHeadBytes + 5;
              EXPECT_EQ(piece(pieces.read(further, 10)), text.substr(further, 10));
              EXPECT_EQ(piece(pieces.read(size - 3, 10)), text.substr(size - 3)); // cut at the end
              // Reading at exactly the file size gives an empty piece, not a failure.
              EXPECT_EQ(piece(pieces.read(size, 10)), "");
              // One piece is cut to FileHeadBytes, even when four times that is asked for.
              EXPECT_EQ(piece(pieces.read(0, 4 * graphics::FileHeadBytes)).size(),
                  graphics::FileHeadBytes);
              // Three reads above counted (further, size - 3 and 0; the one at the end did not),
              // so this loop brings the count up to MaxReads.
              for (int i = 3; i < graphics::FilePieces::MaxReads; ++i)
                  EXPECT_TRUE(pieces.read(1, 1));
              EXPECT_FALSE(pieces.read(1, 1)) << "the budget is spent";
              EXPECT_EQ(piece(pieces.read(size + 1, 1)), "") << "past the end costs nothing";
              return std::uint64_t {graphics::FileHeadBytes + 100};
          };
    // After the piece reads, the main read still returns the prefix from offset 0.
    const auto bytes = graphics::ReadWholeFile(file, std::uint64_t {1} << 32, usable);
    EXPECT_EQ(
        std::string(bytes.begin(), bytes.end()), text.substr(0, graphics::FileHeadBytes + 100));
}

// Every USB stick: the batch must work there, never replace a file and never leave a half one.
TEST(FileIO, NoReplaceWorksOnAFatStick)
{
    if (!fs::exists("/dev/fuse"))
        GTEST_SKIP() << "no /dev/fuse on this machine";
    TempDir dir;
    FatMount stick(dir.path);
    // With /dev/fuse present, missing tools fail the test instead of skipping it.
    ASSERT_TRUE(stick.mounted()) << "fusefat and dosfstools are needed (tools/install-deps.sh)";
    const fs::path target = stick.dir() / "00001234.png";

    EXPECT_TRUE(graphics::WriteFileAtomically(
        target, [](const auto &sink) { writeText(sink, "first"); }, graphics::Replace::No));
    EXPECT_FALSE(graphics::WriteFileAtomically(
        target, [](const auto &sink) { writeText(sink, "second"); }, graphics::Replace::No));
    EXPECT_EQ(content(target), "first");

    // A write that fails half-way leaves neither the new name nor a temporary.
    {
        // While this FileSizeLimit is in scope, writing 10000 bytes must end in EFCreateError; the
        // block ends it before the next save.
        FileSizeLimit limit(4096);
        EXPECT_THROW(graphics::WriteFileAtomically(
                         stick.dir() / "00001235.png",
                         [](const auto &sink) { writeText(sink, std::string(10000, 'x')); },
                         graphics::Replace::No),
            EFCreateError);
    }
    // Only 00001234.png remains.
    EXPECT_EQ(entries(stick.dir()), 1u);

    // Replacing (a single save) works there too.
    graphics::WriteFileAtomically(target, [](const auto &sink) { writeText(sink, "third"); });
    EXPECT_EQ(content(target), "third");
    EXPECT_EQ(entries(stick.dir()), 1u);
}
