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

bool renameRefused(int error)
{
    // What file systems without RENAME_NOREPLACE answer (FUSE: EINVAL).
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Copies every byte of one descriptor, from its start, to the end of another; 0 or the reason.
int copyBytes(int from, int to)
{
    std::vector<std::uint8_t> buffer(std::size_t {1} << 20);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        if (const int error = writeAll(to, buffer.data(), static_cast<std::size_t>(got)))
            return error;
        offset += got;
    }
}

// Creates the final name exclusively and copies the finished bytes into it, for where a finished
// file cannot be given its name in one step; a failed copy removes the name again.
int copyToNewFile(int from, const std::filesystem::path &path)
{
    Descriptor to(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (to.get() < 0)
        return errno;
    int error = copyBytes(from, to.get());
    if (error == 0 && to.close() != 0)
        error = errno;
    if (error != 0)
        ::unlink(path.c_str());
    return error;
}

// Gives an unnamed file (O_TMPFILE) a name; fails with EEXIST when the name is taken. Linking a
// descriptor outright needs a privilege most users lack; its /proc name needs none.
int linkDescriptor(int fd, const std::filesystem::path &path)
{
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

// A fresh hidden name in the folder for a file on its way to its real name.
std::filesystem::path hiddenName(const std::filesystem::path &folder, std::random_device &random)
{
    char name[32];
    std::snprintf(name, sizeof name, ".clipstow-%08x.tmp", random());
    return folder / name;
}

// The bytes of a file being written, in the folder where it will live. Where the file system
// allows, the file has no name until it is finished (O_TMPFILE), so a process killed half way
// leaves nothing behind; elsewhere (FAT, most FUSE file systems) it is a hidden temporary that
// is removed unless it was published.
class PendingFile
{
public:
    explicit PendingFile(const std::filesystem::path &folder)
        : m_folder(folder)
    {
        m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (m_fd < 0)
            createNamed();
    }
    ~PendingFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_name.empty())
            ::unlink(m_name.c_str());
    }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Below 0 when no file could be made, with errno saying why.
    int fd() const { return m_fd; }

    // Gives the finished bytes the new name path; never replaces a file. 0, EEXIST when the name
    // is taken, else the system's reason.
    int publishNew(const std::filesystem::path &path)
    {
        if (m_name.empty()) {
            int error = linkDescriptor(m_fd, path);
            if (error != 0 && error != EEXIST)
                error = copyToNewFile(m_fd, path);
            if (error == 0 && closeFile() != 0) {
                error = errno;
                ::unlink(path.c_str());
            }
            return error;
        }
        if (closeFile() != 0)
            return errno;
        // Neither way replaces a file that appeared meanwhile.
        if (::renameat2(AT_FDCWD, m_name.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            m_name.clear();
            return 0;
        }
        if (!renameRefused(errno))
            return errno;
        const Descriptor from(::open(m_name.c_str(), O_RDONLY | O_CLOEXEC));
        return from.get() < 0 ? errno : copyToNewFile(from.get(), path);
    }

    // Puts the finished bytes in place of path in one step. 0, else the system's reason.
    int publishOver(const std::filesystem::path &path)
    {
        // Rename is the only step that replaces; an unnamed file gets a hidden name just before.
        if (m_name.empty()) {
            if (const int error = nameUnnamed())
                return error;
        }
        if (closeFile() != 0)
            return errno;
        if (::rename(m_name.c_str(), path.c_str()) != 0)
            return errno;
        m_name.clear();
        return 0;
    }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_name; // empty while unnamed, and once published
    int m_fd = -1;

    void createNamed()
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path name = hiddenName(m_folder, random);
            m_fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0)
                m_name = name;
            if (m_fd >= 0 || errno != EEXIST)
                return;
        }
    }

    int nameUnnamed()
    {
        std::random_device random;
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            const std::filesystem::path name = hiddenName(m_folder, random);
            error = linkDescriptor(m_fd, name);
            if (error == 0)
                m_name = name;
        }
        if (error == 0 || error == EEXIST)
            return error;
        // Cannot link by descriptor here: the bytes go into a named temporary instead.
        const int unnamed = m_fd;
        m_fd = -1;
        createNamed();
        if (m_fd < 0) {
            error = errno;
            ::close(unnamed);
            return error;
        }
        error = copyBytes(unnamed, m_fd);
        ::close(unnamed);
        return error;
    }

    int closeFile()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }
};

} // namespace

FilePieces::FilePieces(int fd, std::uint64_t fileSize)
    : m_fd(fd)
    , m_fileSize(fileSize)
{ }

std::optional<std::vector<std::uint8_t>> FilePieces::read(std::uint64_t offset, std::size_t size)
{
    if (offset >= m_fileSize)
        return std::vector<std::uint8_t>();
    if (m_readsLeft == 0)
        return std::nullopt;
    --m_readsLeft;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(
        std::min<std::uint64_t>({size, FileHeadBytes, m_fileSize - offset})));
    std::size_t done = 0;
    while (done < piece.size()) {
        const ssize_t got = ::pread(
            m_fd, piece.data() + done, piece.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break; // the file shrank while it was judged
        done += static_cast<std::size_t>(got);
    }
    piece.resize(done);
    return piece;
}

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
        FilePieces pieces(fd.get(), size);
        limit = std::min(limit, usable(bytes, size, pieces));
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

    PendingFile pending(target.has_parent_path() ? target.parent_path() : ".");
    if (pending.fd() < 0)
        throw fail(errno);
    // Best effort: some file systems (FAT) have no modes to keep.
    if (existing && S_ISREG(info.st_mode))
        (void)::fchmod(pending.fd(), info.st_mode & 07777);

    // Small writes are gathered so a row-at-a-time writer makes few system calls.
    std::vector<std::uint8_t> buffer;
    buffer.reserve(std::size_t {1} << 20);
    const auto flush = [&] {
        if (const int failed = writeAll(pending.fd(), buffer.data(), buffer.size()))
            throw fail(failed);
        buffer.clear();
    };
    const ByteSink sink = [&](const void *data, std::size_t size) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        if (buffer.size() + size > buffer.capacity())
            flush();
        if (size >= buffer.capacity()) {
            if (const int failed = writeAll(pending.fd(), bytes, size))
                throw fail(failed);
            return;
        }
        buffer.insert(buffer.end(), bytes, bytes + size);
    };
    produce(sink);
    flush();

    if (replace == Replace::No) {
        error = pending.publishNew(path);
        if (error == EEXIST)
            return false;
    } else {
        error = pending.publishOver(target);
    }
    if (error != 0)
        throw fail(error);
    return true;
}

} // namespace graphics
