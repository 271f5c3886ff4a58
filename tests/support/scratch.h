#pragma once

// What a test leaves behind goes however the test ends. Scratch folders live
// under the build tree's test-tmp/ (never bare /tmp), and helper processes
// (ser2net, the simulator program, the CLI) run in process groups of their
// own. A watcher process outside the test's process tree learns of each
// through a pipe; should the test process end without letting them go (an
// abort, a crash, CTest killing it at its time-out) the pipe closes, and the
// watcher ends the groups and removes the folders.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#ifndef RELAYCARD_TEST_TMP
#define RELAYCARD_TEST_TMP "/tmp/relaycard-test-tmp"
#endif

namespace scratch {

// The folder every scratch folder of the tests goes under.
inline std::string Root()
{
    std::error_code ignored;
    std::filesystem::create_directories(RELAYCARD_TEST_TMP, ignored);
    return RELAYCARD_TEST_TMP;
}

// The watcher's end of the pipe, -1 until the first use starts it. Opened
// once for the whole run, so descriptor counts leave it out.
inline int watcherDescriptor = -1;

class Watcher {
public:
    static Watcher& Get()
    {
        static Watcher watcher;
        return watcher;
    }

    void watchGroup(pid_t group) { say("+g " + std::to_string(group)); }
    void forgetGroup(pid_t group) { say("-g " + std::to_string(group)); }
    void watchFolder(const std::string& path) { say("+d " + path); }
    void forgetFolder(const std::string& path) { say("-d " + path); }

private:
    // Reads "+g PGID", "-g PGID", "+d PATH", "-d PATH" lines until the pipe
    // closes; then "done" means the test let everything go itself.
    static constexpr const char* Script = R"sh(
groups=''; folders=''
while IFS= read -r line; do
  case $line in
    '+g '*) groups="$groups
${line#+g }" ;;
    '-g '*) groups=$(printf '%s\n' "$groups" | grep -vx -- "${line#-g }") ;;
    '+d '*) folders="$folders
${line#+d }" ;;
    '-d '*) folders=$(printf '%s\n' "$folders" | grep -vxF -- "${line#-d }") ;;
  esac
done
for g in $groups; do kill -TERM -"$g" 2>/dev/null; done
[ -n "$(printf '%s' "$groups" | tr -d '\n')" ] && sleep 0.3
for g in $groups; do kill -KILL -"$g" 2>/dev/null; done
printf '%s\n' "$folders" | while IFS= read -r f; do [ -n "$f" ] && rm -rf -- "$f"; done
exit 0
)sh";

    Watcher()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        // Twice forked, in a session of its own: CTest, killing the test
        // process and its children at a time-out, does not find it.
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            if (fork() == 0) {
                dup2(fds[0], STDIN_FILENO);
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, STDOUT_FILENO);
                // Nothing of the test's stays open in it (a pty master held
                // here would keep the line from ever hanging up).
                for (int fd = 3; fd < 1024; ++fd)
                    close(fd);
                execl("/bin/sh", "sh", "-c", Script, static_cast<char*>(nullptr));
            }
            _exit(0);
        }
        close(fds[0]);
        if (child > 0) {
            int status;
            waitpid(child, &status, 0);
            fd_ = fds[1];
            watcherDescriptor = fd_;
        } else {
            close(fds[1]);
        }
    }

    void say(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string text = line + "\n";
        if (fd_ >= 0 && ::write(fd_, text.data(), text.size()) < 0)
            return;  // no watcher: the test still cleans up on a normal end
    }

    std::mutex mutex_;
    int fd_ = -1;  // left open to the end: its closing is the signal
};

// Forks a helper into a process group of its own, watched. In the child only
// `exec` runs (the test process has other threads); returns the child's pid,
// which is also its group, or -1.
template <typename Exec>
pid_t StartInGroup(Exec exec)
{
    Watcher& watcher = Watcher::Get();  // started before the fork, not in the child
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        exec();
        _exit(127);
    }
    if (pid > 0) {
        setpgid(pid, pid);  // whichever of the two runs first
        watcher.watchGroup(pid);
    }
    return pid;
}

// Ends a helper of StartInGroup and its group: `signal`, then waits for it.
inline int StopGroup(pid_t pid, int signal = SIGTERM)
{
    int status = 0;
    if (pid <= 0)
        return status;
    kill(-pid, signal);
    Watcher::Get().forgetGroup(pid);
    waitpid(pid, &status, 0);
    return status;
}

// The helper has been waited for: its group id may come back for another.
inline void Reaped(pid_t pid) { Watcher::Get().forgetGroup(pid); }

// A fresh folder under Root(), removed with the object (or by the watcher).
class Folder {
public:
    explicit Folder(const std::string& name = "scratch")
    {
        std::string pattern = Root() + "/" + name + "-XXXXXX";
        if (mkdtemp(pattern.data())) {
            path_ = pattern;
            Watcher::Get().watchFolder(path_);
        }
    }
    ~Folder()
    {
        if (path_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        Watcher::Get().forgetFolder(path_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Empty when no folder could be made.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace scratch
