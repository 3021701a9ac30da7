#include "FileIO.h"

#include "Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
            if (m_fd >= 0 || errno != EEXIST)
                return;
        }
    }
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_kept && !m_path.empty())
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
    bool m_kept = false;
};

} // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path &path, std::uint64_t maxBytes)
{
    const auto fail = [&](int error) {
        return EFOpenError("Cannot open file \"" + path.string() + "\". " + reason(error));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw fail(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};
    struct stat info {
    };
    if (::fstat(fd, &info) != 0)
        throw fail(errno);
    if (S_ISDIR(info.st_mode))
        throw fail(EISDIR);
    if (!S_ISREG(info.st_mode))
        throw fail(EINVAL);
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes)
        throw fail(EFBIG);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw fail(errno);
        if (got == 0)
            break; // the file shrank while it was read
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

bool WriteFileAtomically(const std::filesystem::path &path,
    const std::function<void(const ByteSink &)> &produce, Replace replace)
{
    const auto fail = [&](int error) {
        return EFCreateError("Cannot create file \"" + path.string() + "\". " + reason(error));
    };
    if (replace == Replace::No && ::access(path.c_str(), F_OK) == 0)
        return false;
    TemporaryFile temporary(path);
    if (temporary.fd() < 0)
        throw fail(errno);

    // Small writes are gathered so a row-at-a-time writer makes few system calls.
    std::vector<std::uint8_t> buffer;
    buffer.reserve(std::size_t {1} << 20);
    const auto flush = [&] {
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t put = ::write(temporary.fd(), buffer.data() + done, buffer.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw fail(errno);
            done += static_cast<std::size_t>(put);
        }
        buffer.clear();
    };
    const ByteSink sink = [&](const void *data, std::size_t size) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        if (buffer.size() + size > buffer.capacity())
            flush();
        if (size >= buffer.capacity()) {
            buffer.assign(bytes, bytes + size);
            flush();
            return;
        }
        buffer.insert(buffer.end(), bytes, bytes + size);
    };
    produce(sink);
    flush();
    if (temporary.close() != 0)
        throw fail(errno);

    if (replace == Replace::No) {
        // link() refuses an existing name, so a file that appeared meanwhile is kept too.
        if (::link(temporary.path().c_str(), path.c_str()) != 0) {
            if (errno == EEXIST)
                return false;
            throw fail(errno);
        }
        return true;
    }
    if (::rename(temporary.path().c_str(), path.c_str()) != 0)
        throw fail(errno);
    temporary.keep();
    return true;
}

} // namespace graphics
