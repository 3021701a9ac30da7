// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace test_support {

// Runs body in a forked child whose address space may grow by at most `growth` bytes beyond what
// it has mapped, so code that would take gigabytes is refused there instead of taking them from
// the machine. Returns the body's text, or how the child ended when it did not finish.
inline std::string inAddressLimitedChild(
    std::uint64_t growth, const std::function<std::string()> &body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child < 0)
        return "no fork";
    if (child == 0) {
        close(channel[0]);
        std::uint64_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const auto pageSize = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        const rlimit limit {pages * pageSize + growth, pages * pageSize + growth};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(2);
        const std::string result = body();
        const bool written = write(channel[1], result.data(), result.size())
            == static_cast<ssize_t>(result.size());
        _exit(written ? 0 : 3);
    }
    close(channel[1]);
    std::string result;
    char buffer[256];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended with status " + std::to_string(status) + ": " + result;
    return result;
}

} // namespace test_support
