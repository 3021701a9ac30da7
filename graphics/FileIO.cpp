// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileIO.h"

#include "Errors.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace graphics {

namespace {

std::string reason(int error)
{
    return std::strerror(error);
}

class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// Reads until the buffer is full or the file ends; returns how many bytes came.
std::size_t readInto(int fd, std::uint8_t *data, std::size_t size, int &error)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            return done;
        }
        if (got == 0)
            break; // the file shrank while it was read
        done += static_cast<std::size_t>(got);
    }
    error = 0;
    return done;
}

// 0 when every byte went out, else the system's reason.
int writeAll(int fd, const std::uint8_t *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

// The file a chain of symbolic links ends at, so that a save through a link replaces the file
// and not the link. A name that is no link is returned as it is.
std::filesystem::path followLinks(std::filesystem::path path, int &error)
{
    error = 0;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {
        };
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            error = errno;
            return path;
        }
        target.resize(static_cast<std::size_t>(length));
        const std::filesystem::path next(target);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    error = ELOOP;
    return path;
}

// Closes the descriptor and removes the temporary file unless it was handed over.
class TemporaryFile
{
public:
    explicit TemporaryFile(const std::filesystem::path &target)
    {
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, ".clipstow-%08x.tmp", random());
            m_path = folder / name;
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            m_created = m_fd >= 0;
            if (m_fd >= 0 || errno != EEXIST)
                return;
        }
    }
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_kept && m_created)
            ::unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const { return m_fd; }
    const std::filesystem::path &path() const { return m_path; }
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }
    void keep() { m_kept = true; }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_created = false;
    bool m_kept = false;
};

bool renameRefused(int error)
{
    // What file systems without RENAME_NOREPLACE answer (FUSE: EINVAL).
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Where the file system cannot rename without replacing: the final name is created exclusively
// and the finished temporary copied into it; a failed copy removes it again.
bool copyToNewFile(
    const std::filesystem::path &temporary, const std::filesystem::path &path, int &error)
{
    const Descriptor from(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0) {
        error = errno;
        return false;
    }
    Descriptor to(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (to.get() < 0) {
        error = errno;
        return false;
    }
    std::vector<std::uint8_t> buffer(std::size_t {1} << 20);
    off_t offset = 0;
    error = 0;
    for (;;) {
        const ssize_t got = ::pread(from.get(), buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0)
            break;
        if ((error = writeAll(to.get(), buffer.data(), static_cast<std::size_t>(got))) != 0)
            break;
        offset += got;
    }
    if (error == 0 && to.close() != 0)
        error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> ReadWholeFile(
    const std::filesystem::path &path, std::uint64_t maxBytes, const UsableBytes &usable)
{
    const auto fail = [&](int error) {
        return EFOpenError("Cannot open file \"" + path.string() + "\". " + reason(error));
    };
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused below.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        throw fail(errno);
    struct stat info {
    };
    if (::fstat(fd.get(), &info) != 0)
        throw fail(errno);
    if (S_ISDIR(info.st_mode))
        throw fail(EISDIR);
    if (!S_ISREG(info.st_mode))
        throw fail(EINVAL);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (!usable && size > maxBytes)
        throw fail(EFBIG);

    std::vector<std::uint8_t> bytes;
    int error = 0;
    std::uint64_t limit = std::min(size, maxBytes);
    if (usable) {
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, FileHeadBytes)));
        bytes.resize(readInto(fd.get(), bytes.data(), bytes.size(), error));
        if (error != 0)
            throw fail(error);
        limit = std::min(limit, usable(bytes, size));
        if (limit <= bytes.size()) {
            bytes.resize(static_cast<std::size_t>(limit));
            return bytes;
        }
    }
    const std::size_t done = bytes.size();
    bytes.resize(static_cast<std::size_t>(limit));
    bytes.resize(done + readInto(fd.get(), bytes.data() + done, bytes.size() - done, error));
    if (error != 0)
        throw fail(error);
    return bytes;
}

bool WriteFileAtomically(const std::filesystem::path &path,
    const std::function<void(const ByteSink &)> &produce, Replace replace)
{
    const auto fail = [&](int error) {
        return EFCreateError("Cannot create file \"" + path.string() + "\". " + reason(error));
    };
    struct stat info {
    };
    if (replace == Replace::No && ::lstat(path.c_str(), &info) == 0)
        return false;

    int error = 0;
    const std::filesystem::path target = replace == Replace::Yes ? followLinks(path, error) : path;
    if (error != 0)
        throw fail(error);
    const bool existing = replace == Replace::Yes && ::stat(target.c_str(), &info) == 0;
    // Replacing goes by rename, which a folder's rights allow; a file the user may not write
    // is refused as writing into it would be.
    if (existing && S_ISREG(info.st_mode) && ::access(target.c_str(), W_OK) != 0)
        throw fail(errno);

    TemporaryFile temporary(target);
    if (temporary.fd() < 0)
        throw fail(errno);
    // Best effort: some file systems (FAT) have no modes to keep.
    if (existing && S_ISREG(info.st_mode))
        (void)::fchmod(temporary.fd(), info.st_mode & 07777);

    // Small writes are gathered so a row-at-a-time writer makes few system calls.
    std::vector<std::uint8_t> buffer;
    buffer.reserve(std::size_t {1} << 20);
    const auto flush = [&] {
        if (const int failed = writeAll(temporary.fd(), buffer.data(), buffer.size()))
            throw fail(failed);
        buffer.clear();
    };
    const ByteSink sink = [&](const void *data, std::size_t size) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        if (buffer.size() + size > buffer.capacity())
            flush();
        if (size >= buffer.capacity()) {
            if (const int failed = writeAll(temporary.fd(), bytes, size))
                throw fail(failed);
            return;
        }
        buffer.insert(buffer.end(), bytes, bytes + size);
    };
    produce(sink);
    flush();
    if (temporary.close() != 0)
        throw fail(errno);

    if (replace == Replace::No) {
        // Neither way replaces a file that appeared meanwhile.
        if (::renameat2(
                AT_FDCWD, temporary.path().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
            == 0) {
            temporary.keep();
            return true;
        }
        if (errno == EEXIST)
            return false;
        if (!renameRefused(errno))
            throw fail(errno);
        if (copyToNewFile(temporary.path(), path, error))
            return true;
        if (error == EEXIST)
            return false;
        throw fail(error);
    }
    if (::rename(temporary.path().c_str(), target.c_str()) != 0)
        throw fail(errno);
    temporary.keep();
    return true;
}

} // namespace graphics
