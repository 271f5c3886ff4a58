#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Work on several ports at once, each port's job on a thread of its own:
// Find Card's search, the CLI's several ports and the window's command
// thread (one port). When the system has no thread to spare, that port's
// job runs at once on the caller's thread and the others still run in
// parallel. Nothing leaves a thread: what a job throws is kept for wait().
class PortThreads {
public:
    using Job = std::function<void(std::size_t index)>;

    PortThreads() = default;
    // Waits for every job.
    ~PortThreads();
    PortThreads(const PortThreads&) = delete;
    PortThreads& operator=(const PortThreads&) = delete;

    // Runs job(0) .. job(count - 1), each on its own thread, after the jobs
    // of the last start have ended.
    void start(std::size_t count, Job job);
    // Until job `index` has ended; what it threw, if anything.
    std::exception_ptr wait(std::size_t index);
    void waitAll();

private:
    struct Run {
        Job job;
        std::vector<std::exception_ptr> thrown;
    };
    static void runOne(Run& run, std::size_t index);

    std::unique_ptr<Run> run_;
    std::vector<std::thread> threads_;
};
