// A test that dies leaves nothing behind: the helpers it started and its
// scratch folders go with it, through the watcher of scratch.h. Its own
// program, so that no watcher is running before the fork below.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "scratch.h"

namespace {

// Running, not merely a zombie waiting for whoever adopted it.
bool Running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(Cleanup, ATestThatDiesLeavesNoHelperAndNoFolder)
{
    for (const int signal : {SIGABRT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        int report[2];
        ASSERT_EQ(0, pipe2(report, O_CLOEXEC));  // the helper must not hold it open
        const pid_t test = fork();
        if (test == 0) {
            // The dying test: a folder with a file in it, a helper that would
            // run for ten minutes, and no destructor ever run.
            close(report[0]);
            auto* folder = new scratch::Folder("dying-test");
            std::ofstream(*folder / "left-behind") << "x";
            const pid_t helper = scratch::StartInGroup([] {
                execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            });
            dprintf(report[1], "%d %s\n", helper, folder->path().c_str());
            kill(getpid(), signal);
            _exit(0);
        }
        ASSERT_GT(test, 0);
        close(report[1]);
        std::string said;
        char buffer[512];
        for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<std::size_t>(n));
        close(report[0]);
        int status = 0;
        ASSERT_EQ(test, waitpid(test, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);

        std::istringstream fields(said);
        pid_t helper = -1;
        std::string folder;
        fields >> helper >> folder;
        ASSERT_GT(helper, 0) << said;
        ASSERT_EQ(0u, folder.rfind(scratch::Root() + "/dying-test-", 0)) << folder;

        // The watcher works at its own pace; give it up to 20 s.
        for (int i = 0; i < 400 && (Running(helper) || std::filesystem::exists(folder)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(Running(helper)) << "helper " << helper;
        EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
        if (Running(helper))
            kill(helper, SIGKILL);
    }
}

}  // namespace
