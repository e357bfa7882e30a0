// Runs a piece of a test in a child process with a time limit, so that a call
// that waits forever (an open of a FIFO with no writer) fails the test instead
// of hanging it.
#pragma once

#include "tests/support/Wait.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// What body gave in the child, or nothing when the child had not ended within
// limit (it is killed then) or ended otherwise than by returning.
inline std::optional<std::string> InChildWithin(std::chrono::milliseconds limit,
                                                const std::function<std::string()>& body)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::close(pipe[0]);
        const std::string result = body();
        const bool sent = ::write(pipe[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    int status = 0;
    pid_t done = 0;
    if (!WaitUntil([&] { return (done = ::waitpid(child, &status, WNOHANG)) != 0; }, limit,
                   std::chrono::milliseconds(10))) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    if (done != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return result;
}
