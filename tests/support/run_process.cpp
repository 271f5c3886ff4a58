/*
 * Runs a program to its end and gathers its two output streams without letting either block the
 * other. Arguments and environment are laid out first, then the child is started with a pipe on
 * stdout and one on stderr. The parent polls both until they close or the deadline passes, and
 * last reaps the child for its exit status.
 */
#include "run_process.h"

#include "scratch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

ProcessResult RunProcess(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env, int timeoutSeconds)
{
    return RunProcess(args, env, timeoutSeconds, nullptr);
}

ProcessResult RunProcess(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env, int timeoutSeconds,
                         const std::function<void(int pid)>& started)
{
    ProcessResult result;
    // Everything the child needs is built before fork: the test process has
    // other threads (the simulator), so the child only calls exec.
    std::vector<std::string> envText;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        // The "=" keeps a name from matching a longer one: overriding PATH drops "PATH=/bin" but
        // not "PATHS=x".
        for (const auto& [name, value] : env)
            replaced |= text.rfind(name + "=", 0) == 0;
        if (!replaced)
            envText.push_back(text);
    }
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    // These arrays point into args and envText, so neither may change from here until the exec.
    // execve needs the null that ends each.
    std::vector<char*> argv, envp;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (auto& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    // In a group of its own, which goes with the test however that ends.
    const pid_t pid = scratch::StartInGroup([&] {
        // dup2's copy does not carry O_CLOEXEC, so descriptors 1 and 2 survive the exec while the
        // original pipe ends close by themselves.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        execve(argv[0], argv.data(), envp.data());
    });
    // The parent must drop its write ends: while it held them, the reads below would never see the
    // end of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    if (started)
        started(pid);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The negative pid signals the whole group, so the program's own children go too.
            // Output read up to now stays in the result.
            kill(-pid, SIGKILL);
            killed = true;
            break;
        }
        const int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll() skips a negative descriptor, so the other stream can go on alone; the
                // loop ends when both are closed.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    scratch::Reaped(pid);
    // A run that timed out or died of a signal keeps status -1. A program that could not be
    // executed gives 127, from StartInGroup's _exit.
    if (!killed && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}
