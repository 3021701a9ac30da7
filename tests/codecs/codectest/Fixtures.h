// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The files of tests/codecs/fixtures, and a temporary folder for tests that need real files.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace codectest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes readFile(const std::filesystem::path &path)
{
    std::ifstream stream(path, std::ios::binary);
    EXPECT_TRUE(stream.good()) << "cannot read " << path;
    return Bytes(std::istreambuf_iterator<char>(stream), {});
}

// A fixture named relative to the fixtures folder ("png/rgb8.png"). A name ending in ".gz" is
// decompressed: large fixtures (Photo CD files are 768 KiB) are kept compressed.
inline Bytes fixture(const std::string &name)
{
    const std::filesystem::path path = std::filesystem::path(FIXTURE_DIR) / name;
    if (!name.ends_with(".gz"))
        return readFile(path);
    Bytes bytes;
    gzFile file = gzopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << "cannot read " << path;
    if (!file)
        return bytes;
    std::vector<std::uint8_t> buffer(65536);
    for (int read = 0;
         (read = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0;)
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + read);
    gzclose(file);
    return bytes;
}

inline std::filesystem::path fixturePath(const std::string &name)
{
    return std::filesystem::path(FIXTURE_DIR) / name;
}

// A folder of its own under the system's temporary folder, removed with everything in it at the
// end, so that runs side by side never share a file.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::string pattern
            = (std::filesystem::temp_directory_path() / "clipstow-codecs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "cannot make a folder from " << pattern;
        m_path = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    std::filesystem::path put(const std::string &name, const Bytes &bytes) const
    {
        const auto path = m_path / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    const std::filesystem::path &path() const { return m_path; }
    std::filesystem::path operator/(const std::string &name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace codectest
