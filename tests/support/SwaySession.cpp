// SPDX-License-Identifier: GPL-3.0-or-later
#include "SwaySession.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {
// The uid and gid that setpriv gives sway below; the folder and config are handed to that user so
// sway can use them.
constexpr uid_t Nobody = 65534;
}

SwaySession::SwaySession(bool withXwayland)
{
    char folder[] = "/tmp/clipstow-sway-XXXXXX";
    if (!mkdtemp(folder))
        return;
    m_runtimeDir = folder;
    const std::string config = m_runtimeDir + "/config";
    const std::string envFile = m_runtimeDir + "/session-env";
    {
        // The inner scope closes the stream, so the config is complete on disk before it is
        // chowned and sway reads it.
        std::ofstream out(config);
        out << (withXwayland ? "xwayland enable\n" : "xwayland disable\n");
        // sway writes its environment once it runs: the sign that it is ready, and where the
        // DISPLAY of its XWayland is found.
        out << "exec env > " << envFile << ".part && mv " << envFile << ".part " << envFile << "\n";
    }
    // A failure returns with m_pid at -1; the folder, already in m_runtimeDir, is still removed by
    // the destructor.
    if (chown(folder, Nobody, Nobody) != 0 || chmod(folder, 0700) != 0
        || chown(config.c_str(), Nobody, Nobody) != 0)
        return;

    const pid_t pid = fork();
    if (pid == 0) {
        // These settings apply only in the child; the parent's environment changes later, once
        // sway is known to run.
        setenv("XDG_RUNTIME_DIR", folder, 1);
        setenv("HOME", folder, 1);
        setenv("WLR_BACKENDS", "headless", 1);
        setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
        setenv("WLR_RENDERER", "pixman", 1);
        setenv("WLR_HEADLESS_OUTPUTS", "1", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("DISPLAY");
        unsetenv("SWAYSOCK");
        // setpriv switches to uid and gid 65534 and drops supplementary groups before running
        // sway; 127 marks a failed exec.
        execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sway",
            "-c", config.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return;

    // sway gives no other sign of readiness than the file its config makes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 20 ms; a sway that exits, or writes no file within 20 seconds, is stopped and
    // reaped.
    while (!std::filesystem::exists(envFile)) {
        if (waitpid(pid, nullptr, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(envFile);
    // Each NAME=value line is split at its first '=', so values may contain '='; lines without one
    // are skipped.
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            m_environment[line.substr(0, equals)] = line.substr(equals + 1);
    }
    m_pid = pid;
    setenv("XDG_RUNTIME_DIR", folder, 1);
    // Variable gives "" for a name missing from sway's environment, so the variable is then set
    // empty.
    setenv("WAYLAND_DISPLAY", Variable("WAYLAND_DISPLAY").c_str(), 1);
    setenv("SWAYSOCK", Variable("SWAYSOCK").c_str(), 1);
}

SwaySession::~SwaySession()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SWAYSOCK");
    }
    if (!m_runtimeDir.empty())
        std::filesystem::remove_all(m_runtimeDir);
}

std::string SwaySession::Variable(const std::string &name) const
{
    const auto found = m_environment.find(name);
    return found == m_environment.end() ? std::string() : found->second;
}

bool SwaySession::Message(const std::string &command) const
{
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("swaymsg", "swaymsg", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    // True only for a normal exit with status 0; a failed fork or exec (127) gives false.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)
        && WEXITSTATUS(status) == 0;
}

std::string SwaySession::Query(const std::string &type) const
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // swaymsg's standard output goes to the pipe; both original ends are closed, leaving only
        // the duplicate.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execlp("swaymsg", "swaymsg", "-t", type.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent closes the write end, so read reaches end-of-file when swaymsg exits.
    close(out[1]);
    std::string reply;
    char buffer[4096];
    for (ssize_t got; pid > 0 && (got = read(out[0], buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    const bool answered = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)
        && WEXITSTATUS(status) == 0;
    // The output is dropped unless swaymsg exited with 0, so an error reply comes back empty.
    return answered ? reply : std::string();
}
