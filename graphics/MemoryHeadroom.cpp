// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryHeadroom.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace graphics {

namespace {

// The files read here are small; the cap only guards against a file that never ends.
std::string readText(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    while (in && text.size() < (std::size_t {1} << 20)) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

std::optional<std::uint64_t> leadingNumber(std::string_view text)
{
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    const char *first = text.data() + start;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end == first)
        return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

bool listHas(std::string_view commaList, std::string_view word)
{
    const auto words = split(commaList, ',');
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::optional<std::uint64_t> addressSpaceLeft()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // The first field of statm is the size of the address space in pages, what RLIMIT_AS counts.
    const auto pages = leadingNumber(readText("/proc/self/statm"));
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!pages || pageSize <= 0)
        return std::nullopt;
    const std::uint64_t used = *pages * static_cast<std::uint64_t>(pageSize);
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// Where the process's memory cgroup lives: the folder of its own group and the mount point above
// which no limit files exist. Version 2 keeps memory.max and memory.current; version 1, still
// used by some container hosts, memory.limit_in_bytes and memory.usage_in_bytes.
struct GroupFolder {
    std::filesystem::path own;
    std::filesystem::path mountPoint;
    const char *limitFile = "memory.max";
    const char *usageFile = "memory.current";
};

std::optional<GroupFolder> memoryGroup()
{
    const std::string groups = readText("/proc/self/cgroup");
    std::string_view v2Path, v1Path;
    bool haveV2 = false, haveV1 = false;
    for (std::string_view line : split(groups, '\n')) {
        const auto fields = split(line, ':');
        if (fields.size() < 3)
            continue;
        // The path may itself hold ':'; it is everything after the second one.
        const std::string_view path = line.substr(fields[0].size() + fields[1].size() + 2);
        if (fields[0] == "0" && fields[1].empty()) {
            v2Path = path;
            haveV2 = true;
        } else if (listHas(fields[1], "memory")) {
            v1Path = path;
            haveV1 = true;
        }
    }
    if (!haveV1 && !haveV2)
        return std::nullopt;

    const std::string mounts = readText("/proc/self/mountinfo");
    std::optional<GroupFolder> v2Group;
    for (std::string_view line : split(mounts, '\n')) {
        // id parent device root mount-point options [optional fields] - type source super-options
        const auto fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || std::distance(dash, fields.end()) < 4)
            continue;
        const std::string_view root = fields[3];
        const std::string_view mountPoint = fields[4];
        const std::string_view type = dash[1];
        const std::string_view superOptions = dash[3];
        const bool v1 = haveV1 && type == "cgroup" && listHas(superOptions, "memory");
        const bool v2 = haveV2 && type == "cgroup2";
        if (!v1 && !v2)
            continue;
        std::string_view path = v1 ? v1Path : v2Path;
        // The mount may show only a subtree (a container's own group); its root is cut off.
        if (root != "/" && path.substr(0, root.size()) == root)
            path.remove_prefix(root.size());
        GroupFolder group;
        group.mountPoint = std::filesystem::path(mountPoint);
        group.own = group.mountPoint / std::filesystem::path(path).relative_path();
        if (v1) {
            group.limitFile = "memory.limit_in_bytes";
            group.usageFile = "memory.usage_in_bytes";
            return group; // a memory controller on version 1 means the v2 tree holds none
        }
        v2Group = group;
    }
    return v2Group;
}

// A parent's limit binds its children too, so every level up to the mount point counts.
std::optional<std::uint64_t> groupLeft()
{
    const auto group = memoryGroup();
    if (!group)
        return std::nullopt;
    std::optional<std::uint64_t> tightest;
    std::filesystem::path folder = group->own;
    for (int depth = 0; depth < 64; ++depth) {
        const auto limit = ParseGroupBytes(readText(folder / group->limitFile));
        if (limit) {
            const std::uint64_t usage
                = ParseGroupBytes(readText(folder / group->usageFile)).value_or(0);
            const std::uint64_t left = *limit > usage ? *limit - usage : 0;
            tightest = std::min(tightest.value_or(left), left);
        }
        if (folder == group->mountPoint || !folder.has_relative_path())
            break;
        folder = folder.parent_path();
    }
    return tightest;
}

} // namespace

std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo)
{
    for (std::string_view line : split(meminfo, '\n')) {
        constexpr std::string_view key = "MemAvailable:";
        if (line.substr(0, key.size()) != key)
            continue;
        line.remove_prefix(key.size());
        const auto kibibytes = leadingNumber(line);
        if (!kibibytes || *kibibytes > (UINT64_MAX >> 10))
            return std::nullopt;
        return *kibibytes << 10; // the kernel writes "kB" and means KiB
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ParseGroupBytes(std::string_view text)
{
    return leadingNumber(text);
}

MemoryLimits CurrentMemoryLimits()
{
    MemoryLimits limits;
    limits.systemAvailable = ParseMemAvailable(readText("/proc/meminfo"));
    limits.addressSpaceLeft = addressSpaceLeft();
    limits.groupLeft = groupLeft();
    return limits;
}

std::uint64_t Headroom(const MemoryLimits &limits)
{
    std::uint64_t left = UINT64_MAX;
    for (const auto &bound : {limits.systemAvailable, limits.addressSpaceLeft, limits.groupLeft}) {
        if (bound)
            left = std::min(left, *bound);
    }
    return left > MemoryReserve ? left - MemoryReserve : 0;
}

bool MemoryFits(std::uint64_t bytes)
{
    return bytes < LargeAllocation || bytes <= Headroom(CurrentMemoryLimits());
}

} // namespace graphics
