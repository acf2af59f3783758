/*
 * Runs a command in a forked child, gathers its standard output through a pipe and returns that
 * with the exit status, which the wrapper asserts is 0.
 */
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace qln::test {

RunResult run(const std::vector<std::string>& argv, const std::string& cwd)
{
    RunResult result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent's write end must go, or read never sees end of file.
    close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    // Reaped only after draining: a child blocked on a full pipe would never exit. Death by signal
    // keeps -1; a failed chdir or exec gives 127.
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

void run_ok(const std::vector<std::string>& argv, const std::string& cwd)
{
    const RunResult r = run(argv, cwd);
    std::string line;
    for (const std::string& a : argv)
        line += a + " ";
    ASSERT_EQ(r.status, 0) << "command failed: " << line << "\n" << r.output;
}

} // namespace qln::test
