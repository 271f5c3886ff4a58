/*
 * Spawns a program found through PATH, points its stdout and stderr at /dev/null, and blocks until
 * it ends.
 */
#include "run_quiet.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int RunQuiet(const std::vector<std::string>& args)
{
    // These pointers borrow the strings in args, which outlive the spawn; the closing null marks
    // the end of the list.
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    if (started)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return started && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
